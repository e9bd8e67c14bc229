"""Signing a release (make dist, make msi): Authenticode signatures on the
Windows programs and packages, and a detached OpenPGP signature on SHA256SUMS.

  SIGN_PKCS12         a PKCS#12 file with the code-signing certificate, its chain and key
  SIGN_PASSWORD_FILE  the file that holds the PKCS#12 file's password (may be empty)
  SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping service
  SIGN_GPG_KEY        the OpenPGP key that signs SHA256SUMS (SHA256SUMS.asc)

Without them nothing is signed and the release is what it is unsigned. The
password is handed to osslsigncode as its file's name (-readpass), never on
a command line, and nothing here prints it."""

import os
import pathlib
import subprocess
import tempfile

from packages import Refusal

# Authenticode's digest: SHA-256 (SHA-1 signatures no longer count on Windows).
DIGEST = "sha256"


class Authenticode:
    """osslsigncode with the certificate of SIGN_PKCS12."""

    def __init__(self, pkcs12: pathlib.Path, password_file: pathlib.Path, timestamp_url: str | None):
        self.pkcs12, self.password_file, self.timestamp_url = pkcs12, password_file, timestamp_url

    def sign(self, path: pathlib.Path, description: str) -> None:
        """Signs the file in place; a Refusal carries osslsigncode's words."""
        command = ["osslsigncode", "sign", "-pkcs12", str(self.pkcs12), "-readpass", str(self.password_file),
                   "-h", DIGEST, "-n", description]
        command += ["-ts", self.timestamp_url] if self.timestamp_url else []
        with tempfile.TemporaryDirectory(prefix="nudge-sign-", dir=path.parent) as scratch:
            signed = pathlib.Path(scratch) / path.name
            try:
                result = subprocess.run(command + ["-in", str(path), "-out", str(signed)], capture_output=True,
                                        text=True)
            except FileNotFoundError:
                raise Refusal("signing needs osslsigncode (Debian package osslsigncode)") from None
            if result.returncode != 0:
                said = (result.stdout + result.stderr).strip()
                raise Refusal(f"osslsigncode could not sign {path.name} with {self.pkcs12}: {said}")
            os.chmod(signed, path.stat().st_mode)
            os.replace(signed, path)


def authenticode(environment) -> Authenticode | None:
    """The signer SIGN_PKCS12 and SIGN_PASSWORD_FILE describe, checked; None without them."""
    pkcs12, password = environment.get("SIGN_PKCS12", ""), environment.get("SIGN_PASSWORD_FILE", "")
    if not pkcs12 and not password:
        return None
    if not pkcs12 or not password:
        raise Refusal("SIGN_PKCS12 and SIGN_PASSWORD_FILE go together: give both (an empty password file for a "
                      "PKCS#12 file without a password)")
    for variable, value in (("SIGN_PKCS12", pkcs12), ("SIGN_PASSWORD_FILE", password)):
        if not os.access(value, os.R_OK) or not pathlib.Path(value).is_file():
            raise Refusal(f"{variable}: '{value}' is not a file that can be read")
    return Authenticode(pathlib.Path(pkcs12).resolve(), pathlib.Path(password).resolve(),
                        environment.get("SIGN_TIMESTAMP_URL") or None)


def check_gpg_key(key: str) -> None:
    """Refuses a key gpg has no secret key for, before anything is built."""
    try:
        result = subprocess.run(["gpg", "--batch", "--list-secret-keys", key], capture_output=True, text=True)
    except FileNotFoundError:
        raise Refusal("SIGN_GPG_KEY needs gpg (Debian package gnupg)") from None
    if result.returncode != 0:
        raise Refusal(f"SIGN_GPG_KEY: gpg has no secret key '{key}': {result.stderr.strip()}")


def sign_checksums(sums: pathlib.Path, key: str) -> pathlib.Path:
    """SUMS.asc beside sums: gpg's ASCII-armoured detached signature with key."""
    signature = sums.with_name(sums.name + ".asc")
    signature.unlink(missing_ok=True)
    try:
        result = subprocess.run(["gpg", "--batch", "--yes", "--armor", "--local-user", key, "--output",
                                 str(signature), "--detach-sign", str(sums)], capture_output=True, text=True)
    except FileNotFoundError:
        raise Refusal("SIGN_GPG_KEY needs gpg (Debian package gnupg)") from None
    if result.returncode != 0:
        raise Refusal(f"gpg could not sign {sums.name} with the key {key}: {result.stderr.strip()}")
    return signature
