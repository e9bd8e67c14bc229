"""The release archives (tools/dist, and tools/arch, which packs the Linux
one): the programs, LICENSE, the install guide and examples/, in one folder,
entries in a fixed order, every time set to the release's, no owners, no
compressor's file name or time."""

import gzip
import io
import pathlib
import subprocess
import tarfile
import time
import zipfile

from packages import ROOT

# The earliest time a zip entry can hold.
ZIP_EARLIEST = 315532800


def examples() -> list[pathlib.Path]:
    """The files of examples/ that the repository tracks (all of them outside a checkout)."""
    folder = ROOT / "examples"
    if not folder.is_dir():
        return []
    files = []
    if (ROOT / ".git").exists():
        listed = subprocess.run(["git", "ls-files", "-z", "examples"], cwd=ROOT, capture_output=True).stdout
        files = [ROOT / name for name in listed.decode().split("\0") if name]
    if not files:
        files = [path for path in folder.rglob("*") if path.is_file()]
    return sorted(path for path in files if path.is_file())


def contents(programs: list[pathlib.Path], guide: str, title: str | None = None) -> list[tuple[str, bytes, bool]]:
    """(name in the archive, bytes, executable) for every file, in archive order.
    title: the guide's first line instead of its own (underlined as it is)."""
    entries = [(program.name, program.read_bytes(), True) for program in programs]
    entries.append(("LICENSE", (ROOT / "LICENSE").read_bytes(), False))
    text = (ROOT / "tools" / guide).read_bytes()
    if title:
        text = f"{title}\n{'=' * len(title)}\n".encode() + text.split(b"\n", 2)[2]
    entries.append(("INSTALL.txt", text, False))
    entries += [(path.relative_to(ROOT).as_posix(), path.read_bytes(), False) for path in examples()]
    return entries


def write_zip(path: pathlib.Path, folder: str, entries, epoch: int) -> None:
    stamp = time.gmtime(max(epoch, ZIP_EARLIEST))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are kept
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)


def write_tar_gz(path: pathlib.Path, folder: str, entries, epoch: int) -> None:
    def info(name, mode, kind=tarfile.REGTYPE, size=0):
        item = tarfile.TarInfo(name)
        item.type, item.mode, item.size, item.mtime = kind, mode, size, epoch
        item.uid = item.gid = 0
        item.uname = item.gname = ""
        return item

    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        folders = sorted({folder} | {f"{folder}/{parent}" for name, _, _ in entries
                                     for parent in map(str, pathlib.PurePosixPath(name).parents) if parent != "."})
        for name in folders:
            archive.addfile(info(name, 0o755, tarfile.DIRTYPE))
        for name, data, executable in entries:
            archive.addfile(info(f"{folder}/{name}", 0o755 if executable else 0o644, size=len(data)), io.BytesIO(data))
    with open(path, "wb") as file, gzip.GzipFile(filename="", mode="wb", fileobj=file, mtime=0,
                                                 compresslevel=9) as packed:
        packed.write(buffer.getvalue())


# The Linux archive of each processor: what its name says, and the title of
# its install guide (None: the guide's own).
LINUX_ARCHIVES = {"x86_64": ("linux-x64", None), "aarch64": ("linux-arm64", "nudge for Linux (64-bit ARM)")}


def linux_archive(out: pathlib.Path, version: str, programs: list[pathlib.Path], processor: str,
                  epoch: int) -> pathlib.Path:
    """out/nudge-VERSION-linux-x64.tar.gz (or -linux-arm64) of the programs."""
    suffix, title = LINUX_ARCHIVES[processor]
    path = out / f"nudge-{version}-{suffix}.tar.gz"
    write_tar_gz(path, f"nudge-{version}", contents(programs, "install-linux.txt", title), epoch)
    return path
