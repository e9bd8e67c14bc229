#!/usr/bin/env python3
"""A signed release: tools/dist with SIGN_PKCS12, SIGN_PASSWORD_FILE and
SIGN_GPG_KEY, run in a tree whose programs and unsigned release the
reproducibility test has built (so that only the packing runs again), with a
throwaway certificate authority, code-signing certificate and OpenPGP key:

- both Windows Installer packages, every program in the Windows zip and every
  program in each package verify against the throwaway CA (SHA-256), and not
  against another CA;
- what signing does not touch is the unsigned release's bytes: the Linux
  archive, the Debian package, the client, and every other file of the zip;
- SHA256SUMS lists every file and SHA256SUMS.asc verifies with the key;
- the password is on no command line (osslsigncode's arguments are recorded)
  and in no output; a wrong password, half of the signing variables or an
  unknown key are refused, and say so.

usage: check_signing.py SOURCE TREE WORK
  TREE: a copy of the sources whose build/ and dist/ tools/dist has made"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_reproducible import commit_time  # noqa: E402

PASSWORD = "nudge-throwaway-Pa55word"
DIST_SECONDS = 1500
LEAF_EXTENSIONS = "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = codeSigning\n"

failures = []


def expect(name: str, condition: bool, detail: str = "") -> None:
    print(f"{'ok' if condition else 'FAIL'} {name}" + ("" if condition else f": {detail}"), flush=True)
    if not condition:
        failures.append(name)


def run(*command, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, check=True, **options)


def certificate_authority(folder: pathlib.Path, name: str) -> tuple[pathlib.Path, pathlib.Path]:
    key, certificate = folder / f"{name}.key", folder / f"{name}.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(certificate),
        "-days", "2", "-subj", f"/CN=nudge throwaway {name}", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, certificate


def code_signing_pkcs12(folder: pathlib.Path, password_file: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """A PKCS#12 file with a code-signing certificate and its key, and the CA that issued it."""
    ca_key, ca = certificate_authority(folder, "ca")
    (folder / "leaf.cnf").write_text(LEAF_EXTENSIONS)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(folder / "signer.key"), "-out",
        str(folder / "signer.csr"), "-subj", "/CN=nudge throwaway signer")
    run("openssl", "x509", "-req", "-in", str(folder / "signer.csr"), "-CA", str(ca), "-CAkey", str(ca_key),
        "-CAcreateserial", "-out", str(folder / "signer.pem"), "-days", "2", "-extfile", str(folder / "leaf.cnf"))
    pkcs12 = folder / "signer.p12"
    run("openssl", "pkcs12", "-export", "-in", str(folder / "signer.pem"), "-inkey", str(folder / "signer.key"),
        "-certfile", str(ca), "-out", str(pkcs12), "-passout", f"file:{password_file}")
    return pkcs12, ca


def gpg_key(environment: dict) -> str:
    """A new signing key without a passphrase in environment's GNUPGHOME; its fingerprint."""
    run("gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
        "nudge throwaway <throwaway@nudge.example>", "ed25519", "sign", "1d", env=environment)
    listed = run("gpg", "--batch", "--with-colons", "--list-secret-keys", env=environment).stdout
    return next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))


def recording_osslsigncode(folder: pathlib.Path, log: pathlib.Path) -> pathlib.Path:
    """A folder whose osslsigncode records its arguments in log, then is the real one."""
    real = shutil.which("osslsigncode")
    shim = folder / "osslsigncode"
    shim.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\nexec "{real}" "$@"\n')
    shim.chmod(0o755)
    return folder


def verifies(path: pathlib.Path, ca: pathlib.Path) -> tuple[bool, str]:
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)], capture_output=True,
                            text=True)
    said = result.stdout + result.stderr
    return (result.returncode == 0 and "Signature verification: ok" in said
            and "Message digest algorithm: SHA256" in said), said


def main(source: pathlib.Path, tree: pathlib.Path, work: pathlib.Path) -> int:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    unsigned = tree / "dist"
    if not (unsigned / "SHA256SUMS").exists():
        print(f"FAIL {unsigned} holds no release: the reproducibility test makes it")
        return 1
    # gpg's agent socket must have a short path.
    with tempfile.TemporaryDirectory(prefix="nudge-gpg-") as gnupg_home:
        environment = dict(os.environ, GNUPGHOME=gnupg_home, SOURCE_DATE_EPOCH=commit_time(source))
        try:
            check(tree, work, unsigned, environment)
        finally:
            subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=environment)
    print(f"{len(failures)} failed" if failures else "every check passed")
    return 1 if failures else 0


def check(tree: pathlib.Path, work: pathlib.Path, unsigned: pathlib.Path, environment: dict) -> None:
    keys = work / "keys"
    keys.mkdir()
    password_file = keys / "password"
    password_file.write_text(PASSWORD + "\n")
    pkcs12, ca = code_signing_pkcs12(keys, password_file)
    _, other_ca = certificate_authority(keys, "other-ca")
    key = gpg_key(environment)
    log = work / "osslsigncode-arguments"
    shims = work / "bin"
    shims.mkdir()
    environment["PATH"] = f"{recording_osslsigncode(shims, log)}{os.pathsep}{environment['PATH']}"
    signing = {"SIGN_PKCS12": str(pkcs12), "SIGN_PASSWORD_FILE": str(password_file), "SIGN_GPG_KEY": key}

    def dist(out: pathlib.Path, **variables) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(tree / "tools" / "dist"), "--out", str(out)], cwd=tree,
                              env=environment | variables, capture_output=True, text=True, timeout=DIST_SECONDS)

    # Refusals first: each stops before anything is packed.
    wrong_password = keys / "wrong-password"
    wrong_password.write_text("not the password\n")
    for name, variables, said in [
        ("half of the signing variables", {"SIGN_PKCS12": str(pkcs12)}, "SIGN_PKCS12 and SIGN_PASSWORD_FILE go"),
        ("a password file that is not there", {**signing, "SIGN_PASSWORD_FILE": str(keys / "none")},
         "SIGN_PASSWORD_FILE: '"),
        ("an unknown OpenPGP key", {"SIGN_GPG_KEY": "nobody@nudge.example"}, "SIGN_GPG_KEY: gpg has no secret key"),
        ("a wrong password", {**signing, "SIGN_PASSWORD_FILE": str(wrong_password)}, "osslsigncode could not sign"),
    ]:
        result = dist(work / "refused", **variables)
        expect(f"refused: {name}", result.returncode == 2 and said in result.stderr
               and not list((work / "refused").glob("*.zip")), f"status {result.returncode}: {result.stderr[-2000:]}")

    out = work / "dist"
    log.unlink(missing_ok=True)
    result = dist(out, **signing)
    said = result.stdout + result.stderr
    expect("a signed release is built", result.returncode == 0, said[-3000:])
    if result.returncode != 0:
        return
    calls = log.read_text().splitlines()
    expect("the password is on no command line, and osslsigncode reads its file, SHA-256",
           calls and all(PASSWORD not in call and "-readpass" in call and "-h sha256" in call for call in calls),
           "\n".join(calls))
    expect("the password is in no output", PASSWORD not in said)

    version = next(unsigned.glob("*-windows-x64.zip")).name.removeprefix("nudge-").removesuffix("-windows-x64.zip")
    for package in sorted(out.glob("*.msi")):
        ok, text = verifies(package, ca)
        expect(f"{package.name} verifies against the CA", ok, text)
        expect(f"{package.name} does not verify against another CA", not verifies(package, other_ca)[0])
        extracted = work / "extracted" / package.stem
        extracted.mkdir(parents=True)
        run("msiextract", "-C", str(extracted), str(package))
        programs = sorted(extracted.rglob("*.exe"))
        expect(f"{package.name} holds the three programs", len(programs) == 3, str(programs))
        for program in programs:
            ok, text = verifies(program, ca)
            expect(f"{package.name}: {program.name} verifies against the CA", ok, text)
    expect("both packages are signed", len(list(out.glob("*.msi"))) == 2, str(list(out.glob("*.msi"))))

    zip_name = f"nudge-{version}-windows-x64.zip"
    with zipfile.ZipFile(out / zip_name) as signed_zip, zipfile.ZipFile(unsigned / zip_name) as plain_zip:
        signed_files = {info.filename: signed_zip.read(info) for info in signed_zip.infolist()}
        plain_files = {info.filename: plain_zip.read(info) for info in plain_zip.infolist()}
    expect("the signed zip holds the unsigned one's files", signed_files.keys() == plain_files.keys())
    for name, data in sorted(signed_files.items()):
        if not name.endswith(".exe"):
            expect(f"{name}: as unsigned", data == plain_files.get(name))
            continue
        program = work / "zip" / pathlib.PurePosixPath(name).name
        program.parent.mkdir(exist_ok=True)
        program.write_bytes(data)
        ok, text = verifies(program, ca)
        expect(f"{zip_name}: {program.name} verifies against the CA", ok, text)
    for path in sorted(unsigned.iterdir()):
        if path.suffix in (".zip", ".msi") or path.name.startswith("SHA256SUMS"):
            continue
        expect(f"{path.name}: signing leaves it as unsigned", path.read_bytes() == (out / path.name).read_bytes())

    listed = {line.split("  ")[1]: line.split("  ")[0] for line in (out / "SHA256SUMS").read_text().splitlines()}
    present = {path.name for path in out.iterdir()} - {"SHA256SUMS", "SHA256SUMS.asc"}
    expect("SHA256SUMS lists every file with its digest", listed.keys() == present and all(
        hashlib.sha256((out / name).read_bytes()).hexdigest() == digest for name, digest in listed.items()),
        str(listed))
    verified = subprocess.run(["gpg", "--batch", "--verify", str(out / "SHA256SUMS.asc"), str(out / "SHA256SUMS")],
                              capture_output=True, text=True, env=environment)
    expect("SHA256SUMS.asc verifies with the key", verified.returncode == 0 and "Good signature" in verified.stderr,
           verified.stderr)
    (work / "tampered").write_text((out / "SHA256SUMS").read_text() + "0" * 64 + "  extra\n")
    tampered = subprocess.run(["gpg", "--batch", "--verify", str(out / "SHA256SUMS.asc"), str(work / "tampered")],
                              capture_output=True, text=True, env=environment)
    expect("SHA256SUMS.asc does not verify a changed list", tampered.returncode != 0, tampered.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*map(pathlib.Path, sys.argv[1:])))
