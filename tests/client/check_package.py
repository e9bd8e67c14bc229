#!/usr/bin/env python3
"""tools/pack-client twice: the same bytes, exactly the package's files.

usage: check_package.py SOURCE WORK
"""

import pathlib
import shutil
import subprocess
import sys
import tarfile

EXPECTED = ['package/LICENSE', 'package/README.md', 'package/nudge-client.d.ts', 'package/nudge-client.js',
            'package/package.json']


def main(source: pathlib.Path, work: pathlib.Path) -> int:
    shutil.rmtree(work, ignore_errors=True)
    packed = []
    for name in ('first', 'second'):
        result = subprocess.run([str(source / 'tools' / 'pack-client'), str(work / name)], capture_output=True,
                                text=True)
        if result.returncode != 0:
            print(result.stdout + result.stderr, end='')
            return 1
        packed.append(pathlib.Path(result.stdout.strip()))
    first, second = (path.read_bytes() for path in packed)
    if first != second:
        print('two packs of the same sources differ: %s, %s' % tuple(packed))
        return 1
    with tarfile.open(packed[0]) as archive:
        names = sorted(archive.getnames())
    if names != EXPECTED:
        print('the package holds %s, not %s' % (names, EXPECTED))
        return 1
    print('%s: %d bytes, twice the same, %s' % (packed[0].name, len(first), ', '.join(names)))
    return 0


if __name__ == '__main__':
    sys.exit(main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])))
