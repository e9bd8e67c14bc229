"""Debian's newer desktops, each in a chroot of its suite: built once with
debootstrap (minbase) and the packages below without what they only
recommend, then reused while their stamp (the suite, its script and the
package list) is unchanged. A list that grew is installed into the chroot
it has; any other change builds the chroot anew.

The chroots live in a cache folder outside the checkout (NUDGE_DESKTOPS_CACHE,
/var/cache/nudge-desktops by default). The mirror is the one this machine's
own apt sources name, read at run time.
"""

import glob
import json
import os
import shutil
import subprocess

CACHE = os.environ.get('NUDGE_DESKTOPS_CACHE', '/var/cache/nudge-desktops')
SCRIPTS = '/usr/share/debootstrap/scripts'
BUILD_SECONDS = 3600  # debootstrap, or the packages' download and install
SETUP_SECONDS = 120  # a mount or an apt configuration step

# The compositors, their portals and Xwayland; what every Plasma desktop has
# besides (kwin-common: KWin's plugins, its screencast among them;
# plasma-workspace: the session, whose applications menu KWin 6.3 needs to
# find the portal's desktop file, and the dialogs module the portal's consent
# dialog of 6.3 is made of); the session bus, the suites' Python with its
# D-Bus bindings, useradd for the account Sway and labwc run as, fusermount3
# for the document portal's mount, the X libraries the host loads for XTEST
# (it must tell Xwayland) and the raw-motion observer's.
PACKAGES = ('mutter', 'kwin-wayland', 'kwin-common', 'plasma-workspace', 'sway', 'labwc', 'xwayland',
            'xdg-desktop-portal', 'xdg-desktop-portal-gnome', 'xdg-desktop-portal-kde', 'xdg-desktop-portal-wlr',
            'qt6-wayland', 'dbus-daemon', 'dbus-bin', 'dbus', 'python3', 'python3-gi', 'passwd', 'fuse3',
            'libxcb-xtest0', 'libxcb-randr0', 'libxcb-xinput0')


class Release:
    """A Debian suite: its name, the debootstrap script that makes it (Debian
    12's debootstrap has none for testing: sid's makes any newer suite) and
    what apt inside needs."""

    def __init__(self, name, script, apt_options=()):
        self.name = name
        self.script = script
        self.apt_options = apt_options

    @property
    def root(self):
        return os.path.join(CACHE, self.name)

    @property
    def stamp_path(self):
        return os.path.join(CACHE, self.name + '.stamp')

    def stamp(self):
        return {'suite': self.name, 'script': self.script, 'apt': list(self.apt_options), 'packages': list(PACKAGES)}


# The testing suite's Release file on the mirror may be past its Valid-Until.
RELEASES = (Release('trixie', 'trixie'),
            Release('forky', 'sid', ('Acquire::Check-Valid-Until "false";',)))


def mirror():
    """The Debian mirror of this machine's apt sources (the first one that
    is not the security archive), or None."""
    found = []
    for path in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
        with open(path) as f:
            for stanza in f.read().split('\n\n'):
                fields = dict(line.split(':', 1) for line in stanza.splitlines()
                              if ':' in line and not line.startswith(('#', ' ')))
                if fields.get('Types', '').split() and 'deb' in fields['Types'].split():
                    found += [(uri, fields.get('Suites', '')) for uri in fields.get('URIs', '').split()]
    for path in ['/etc/apt/sources.list'] + sorted(glob.glob('/etc/apt/sources.list.d/*.list')):
        try:
            with open(path) as f:
                for line in f:
                    words = [word for word in line.split() if not word.startswith('[')]
                    if len(words) >= 3 and words[0] == 'deb':
                        found.append((words[1], words[2]))
        except OSError:
            pass
    for uri, suites in found:
        if 'security' not in uri and '-security' not in suites:
            return uri.rstrip('/')
    return None


def run(command, seconds=SETUP_SECONDS, **options):
    subprocess.run(command, check=True, timeout=seconds, **options)


class Mounts:
    """The kernel's file systems bound into a chroot, and folders of the
    host; everything bound is unbound on leaving. Needs a private mount
    namespace (the caller's), so that nothing leaks to the machine's."""

    def __init__(self, root, binds=()):
        self.root = root
        self.binds = binds
        self.mounted = []

    def bind(self, source, target, read_only=False):
        path = os.path.join(self.root, target.lstrip('/'))
        os.makedirs(path, exist_ok=True)
        run(['mount', '--bind', source, path])
        self.mounted.append(path)
        if read_only:
            run(['mount', '-o', 'remount,bind,ro', path])

    def __enter__(self):
        try:
            proc = os.path.join(self.root, 'proc')
            os.makedirs(proc, exist_ok=True)
            run(['mount', '-t', 'proc', 'proc', proc])
            self.mounted.append(proc)
            for path in ('/sys', '/dev', '/dev/pts', '/dev/shm'):
                self.bind(path, path)
            for source, target, read_only in self.binds:
                self.bind(source, target, read_only)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for path in reversed(self.mounted):
            subprocess.run(['umount', '-l', path], timeout=SETUP_SECONDS)
        self.mounted = []


def chroot_run(root, command, log, seconds=SETUP_SECONDS):
    env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'DEBIAN_FRONTEND': 'noninteractive', 'LANG': 'C.UTF-8'}
    run(['chroot', root] + command, seconds, env=env, stdout=log, stderr=subprocess.STDOUT)


def install(release, root, packages, log):
    with Mounts(root):
        chroot_run(root, ['apt-get', 'update'], log, BUILD_SECONDS)
        chroot_run(root, ['apt-get', 'install', '-y', '--no-install-recommends'] + list(packages), log, BUILD_SECONDS)
        chroot_run(root, ['apt-get', 'clean'], log)


def read_stamp(release):
    try:
        with open(release.stamp_path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def ensure(release, log):
    """The chroot of release, built or brought up to the package list; its
    root. log(text) tells what was done; the tools' own output goes to
    SUITE.log in the cache."""
    stamp = read_stamp(release)
    wanted = release.stamp()
    if stamp == wanted and os.path.isdir(release.root):
        log(f'{release.name}: reusing {release.root}')
        return release.root
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, release.name + '.log'), 'w') as output:
        build(release, stamp, wanted, log, output)
    with open(release.stamp_path, 'w') as f:
        json.dump(wanted, f)
    return release.root


def build(release, stamp, wanted, log, output):
    grown = stamp and os.path.isdir(release.root) and {**stamp, 'packages': wanted['packages']} == wanted and \
        set(stamp['packages']) <= set(PACKAGES)
    if grown:
        log(f'{release.name}: adding {" ".join(sorted(set(PACKAGES) - set(stamp["packages"])))}')
        install(release, release.root, PACKAGES, output)
    else:
        source = mirror()
        if not source:
            raise RuntimeError('no Debian mirror in /etc/apt/sources.list or /etc/apt/sources.list.d')
        log(f'{release.name}: building {release.root} with debootstrap')
        building = release.root + '.new'
        for path in (building, release.root):
            if os.path.lexists(path):
                shutil.rmtree(path)
        if os.path.exists(release.stamp_path):
            os.unlink(release.stamp_path)
        run(['debootstrap', '--variant=minbase', '--components=main', release.name, building, source,
             os.path.join(SCRIPTS, release.script)], BUILD_SECONDS, stdout=output, stderr=subprocess.STDOUT)
        if release.apt_options:
            with open(os.path.join(building, 'etc/apt/apt.conf.d/90nudge'), 'w') as f:
                f.write(''.join(option + '\n' for option in release.apt_options))
        install(release, building, PACKAGES, output)
        os.rename(building, release.root)


def versions(root, packages):
    """The installed version of each package in the chroot."""
    output = subprocess.run(['chroot', root, 'dpkg-query', '-W', '-f', '${Package} ${Version}\\n', *packages],
                            capture_output=True, text=True, timeout=SETUP_SECONDS).stdout
    return dict(line.split(' ', 1) for line in output.splitlines() if ' ' in line)
