"""A headless Wayland desktop of a test's own: a private D-Bus session bus
(dbus-run-session), a compositor on it with its Xwayland, the portal
activated on demand, a fullscreen pointer client, and host processes.

Every process of a desktop shares one process group, and every one of them
sees the desktop's private XDG_RUNTIME_DIR: closing the desktop kills the
group and then anything left that still names that directory, on every
path out, so that nothing outlives a test run.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'support'))
import frames  # noqa: E402

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """In a child before exec: killed when the test process ends, however it ends."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


X11_SOCKETS = '/tmp/.X11-unix'
START_SECONDS = 60  # a compositor up to its Wayland and X11 sockets, on a busy machine
CLIENT_SECONDS = 20  # the pointer client shown fullscreen
ANSWER_SECONDS = 120  # a host's answer; a first move waits up to 60 s for consent
EXIT_SECONDS = 10  # a process asked to end
QUIET_SECONDS = 0.1  # no further event of a motion: it came as one
PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'


SKIPPED = 77  # the exit status ctest reads as a skipped test


class Skip(Exception):
    """The machine cannot run this desktop; the reason says why."""


def poll(condition, seconds, interval=0.02):
    """condition()'s first true value within seconds, else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def ensure_x11_socket_directory():
    """Xwayland's socket directory, world-writable and sticky, or Skip."""
    try:
        os.makedirs(X11_SOCKETS, exist_ok=True)
        if stat.S_IMODE(os.stat(X11_SOCKETS).st_mode) != 0o1777:
            os.chmod(X11_SOCKETS, 0o1777)
    except OSError as error:
        raise Skip(f'{X11_SOCKETS} must exist with mode 1777 for Xwayland: {error}')


def children(pid):
    """The process ids whose parent is pid."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def listening_x11_displays(pid):
    """The X11 displays (":N") whose sockets the process pid holds."""
    inodes = set()
    try:
        for fd in os.listdir(f'/proc/{pid}/fd'):
            try:
                target = os.readlink(f'/proc/{pid}/fd/{fd}')
            except OSError:
                continue
            if target.startswith('socket:['):
                inodes.add(target[len('socket:['):-1])
    except OSError:
        return []
    displays = []
    with open('/proc/net/unix') as table:
        for line in list(table)[1:]:
            fields = line.split()
            if len(fields) >= 8 and fields[6] in inodes:
                found = re.fullmatch(r'@?' + re.escape(X11_SOCKETS) + r'/X(\d+)', fields[7])
                if found and f':{found.group(1)}' not in displays:
                    displays.append(f':{found.group(1)}')
    return displays


def command_line(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            return [part.decode(errors='replace') for part in f.read().split(b'\0') if part]
    except OSError:
        return []


def bus_connection(address):
    """A Gio connection to the desktop's bus (python3-gi, Debian's python3 only)."""
    import gi
    gi.require_version('Gio', '2.0')
    from gi.repository import Gio
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class Desktop:
    """The bus and the runtime directory; a compositor comes and goes on it.

    Subclasses say how their compositor starts (compositor_command) and
    what the session's environment holds (desktop_environment)."""

    name = 'desktop'
    packages = ()
    programs = ()
    version_command = ()  # prints the compositor's version on its first line
    xwayland_on_demand = False  # Xwayland starts with the first X11 client

    def __init__(self, workdir, account=None):
        """account: the pwd entry of the user every process of the desktop
        runs as (the runtime directory is that user's), or None for the
        test's own."""
        self.workdir = workdir
        self.account = account
        self.runtime = tempfile.mkdtemp(prefix='nudge-wayland-', dir=workdir)
        os.chmod(self.runtime, 0o700)
        self.home = os.path.join(self.runtime, 'home')
        os.makedirs(self.home)
        if account:
            for path in (self.runtime, self.home):
                os.chown(path, account.pw_uid, account.pw_gid)
        self.socket = 'nudge-' + str(os.getpid())
        self.bus = None
        self.bus_address = None
        self.compositor = None
        self.x11_display = None
        self.xauthority = None
        self.compositor_log = None
        self.bus_log = None
        self.processes = []

    # The environment every process of the desktop starts from: nothing of
    # the caller's desktop, bus or state.
    def base_environment(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_SESSION_TYPE',
                              'XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION')}
        env.update({
            'XDG_RUNTIME_DIR': self.runtime,
            'HOME': self.home,
            'XDG_CONFIG_HOME': os.path.join(self.home, '.config'),
            'XDG_STATE_HOME': os.path.join(self.home, '.local', 'state'),
            'XDG_DATA_HOME': os.path.join(self.home, '.local', 'share'),
            'XDG_CACHE_HOME': os.path.join(self.home, '.cache'),
        })
        env.update(self.desktop_environment())
        if self.bus_address:
            env['DBUS_SESSION_BUS_ADDRESS'] = self.bus_address
        return env

    def session_environment(self):
        """What a program of the running desktop sees: its displays too."""
        env = self.base_environment()
        env['WAYLAND_DISPLAY'] = self.socket
        if self.x11_display:
            env['DISPLAY'] = self.x11_display
        if self.xauthority:
            env['XAUTHORITY'] = self.xauthority
        return env

    def desktop_environment(self):
        return {}

    def version(self):
        """The compositor's own words for its version, and the major number (0 when unknown)."""
        output = subprocess.run(self.version_command, capture_output=True, text=True, timeout=EXIT_SECONDS,
                                env=self.base_environment()).stdout.strip()
        line = output.splitlines()[0] if output else 'unknown'
        found = re.search(r'(\d+)\.\d+', line)
        return line, int(found.group(1)) if found else 0

    def compositor_command(self):
        raise NotImplementedError

    def check_programs(self):
        missing = [program for program in self.programs if not shutil.which(program)]
        try:
            import gi  # noqa: F401
        except ImportError:
            missing.append('python3-gi for ' + sys.executable)
        if missing:
            raise Skip(f'{self.name}: missing {", ".join(missing)} (Debian packages {" ".join(self.packages)})')

    def __enter__(self):
        try:
            self.check_programs()
            ensure_x11_socket_directory()
            self.start_bus()
            self.start_compositor()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def credentials(self):
        """The Popen options that run a process as the desktop's account."""
        if not self.account:
            return {}
        return {'user': self.account.pw_uid, 'group': self.account.pw_gid, 'extra_groups': []}

    def spawn(self, command, env, **options):
        """A process of the desktop, in its process group."""
        options.setdefault('stdin', subprocess.DEVNULL)
        process = subprocess.Popen(command, env=env, process_group=self.bus.pid, preexec_fn=die_with_parent,
                                   **options, **self.credentials())
        self.processes.append(process)
        return process

    def start_bus(self):
        # The holder prints the bus address and lives until its input closes;
        # dbus-run-session ends the bus when the holder ends.
        # The services it starts (the portal and its backends) write to its log.
        holder = 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'
        self.bus_log = os.path.join(self.runtime, 'bus.log')
        with open(self.bus_log, 'wb') as log:
            self.bus = subprocess.Popen(['dbus-run-session', '--', 'sh', '-c', holder], env=self.base_environment(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, process_group=0,
                                        preexec_fn=die_with_parent, **self.credentials())
        ready, _, _ = select.select([self.bus.stdout], [], [], START_SECONDS)
        line = self.bus.stdout.readline().decode().strip() if ready else ''
        if not line:
            raise Skip(f'{self.name}: dbus-run-session did not start a session bus')
        self.bus_address = line

    def start_compositor(self):
        log = open(os.path.join(self.runtime, f'compositor-{len(self.processes)}.log'), 'wb')
        self.compositor_log = log.name
        self.compositor = self.spawn(self.compositor_command(), self.base_environment(), stdout=log,
                                     stderr=subprocess.STDOUT)
        log.close()
        wayland_socket = os.path.join(self.runtime, self.socket)
        if not poll(lambda: os.path.exists(wayland_socket) or self.compositor.poll() is not None, START_SECONDS) \
                or self.compositor.poll() is not None:
            raise Skip(f'{self.name}: the compositor did not start:\n{self.log_tails()}')
        self.x11_display = poll(self.find_xwayland, START_SECONDS, 0.05)
        if not self.x11_display:
            raise Skip(f'{self.name}: the compositor started no Xwayland:\n{self.log_tails()}')
        self.update_activation_environment()

    def log_tails(self, lines=30):
        """The last lines of the compositor's and the bus services' logs."""
        tails = []
        for path in (self.compositor_log, self.bus_log):
            try:
                with open(path, errors='replace') as f:
                    tails.append(f'{os.path.basename(path)}:\n' + ''.join(f.readlines()[-lines:]))
            except (OSError, TypeError):
                pass
        return '\n'.join(tails)

    def find_xwayland(self):
        """The X11 display of the compositor's own Xwayland, once its socket
        exists; its authority file, if it has one, goes to self.xauthority.
        A compositor that starts Xwayland on demand (KWin 6) is woken by a
        connection to the X11 socket it listens on."""
        for pid in children(self.compositor.pid):
            arguments = command_line(pid)
            if arguments and os.path.basename(arguments[0]) == 'Xwayland':
                for before, argument in zip(arguments, arguments[1:]):
                    if before == '-auth':
                        self.xauthority = argument
                named = [argument for argument in arguments[1:] if re.fullmatch(r':\d+', argument)]
                # Xwayland started with listening sockets of the compositor's may name no display.
                for display in named or listening_x11_displays(self.compositor.pid) + listening_x11_displays(pid):
                    if os.path.exists(f'{X11_SOCKETS}/X{display[1:]}'):
                        return display
        if self.xwayland_on_demand:
            for display in listening_x11_displays(self.compositor.pid):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as wake:
                    try:
                        wake.connect(f'{X11_SOCKETS}/X{display[1:]}')
                    except OSError:
                        pass
        return None

    def update_activation_environment(self):
        """Services the bus starts from now on (the portal and its backends) find this desktop."""
        env = self.session_environment()
        names = ['WAYLAND_DISPLAY', 'DISPLAY', 'XDG_CURRENT_DESKTOP', 'XDG_RUNTIME_DIR'] + \
            sorted(self.desktop_environment().keys() - {'XDG_CURRENT_DESKTOP'})
        names = [name for name in names if name in env]  # a desktop without Xwayland has no DISPLAY
        subprocess.run(['dbus-update-activation-environment'] + names, env=env, check=True,
                       timeout=EXIT_SECONDS, stdout=subprocess.DEVNULL, **self.credentials())

    def start_portal(self):
        """Starts the portal as a desktop's login does, before any host asks
        it; the version of its RemoteDesktop interface, or AssertionError."""
        from gi.repository import Gio, GLib
        connection = bus_connection(self.bus_address)
        try:
            version = connection.call_sync(PORTAL, PORTAL_PATH, 'org.freedesktop.DBus.Properties', 'Get',
                                           GLib.Variant('(ss)', ('org.freedesktop.portal.RemoteDesktop', 'version')),
                                           GLib.VariantType('(v)'), Gio.DBusCallFlags.NONE, START_SECONDS * 1000, None)
            return version.unpack()[0]
        except GLib.Error as error:
            raise AssertionError(f'{self.name}: the portal offers no RemoteDesktop: {error.message}')
        finally:
            connection.close_sync(None)

    def portal_running(self):
        """Whether org.freedesktop.portal.Desktop has an owner on the bus."""
        from gi.repository import Gio, GLib
        connection = bus_connection(self.bus_address)
        try:
            return connection.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                        'NameHasOwner', GLib.Variant('(s)', (PORTAL,)), GLib.VariantType('(b)'),
                                        Gio.DBusCallFlags.NONE, START_SECONDS * 1000, None).unpack()[0]
        finally:
            connection.close_sync(None)

    def kill_compositor(self):
        """Kills the compositor with what it started, and the portal with
        its backends, as the end of a desktop session does."""
        for pid in children(self.compositor.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.compositor.kill()
        self.compositor.wait(EXIT_SECONDS)
        wayland_socket = os.path.join(self.runtime, self.socket)
        for leftover in (wayland_socket, wayland_socket + '.lock'):
            if os.path.exists(leftover):
                os.unlink(leftover)
        self.x11_display = None
        self.xauthority = None
        self.stop_portal()

    def stop_portal(self):
        """Kills the portal and its backends (a call may start them again
        through the bus) and waits until the portal has left the bus."""
        for pid in self.strays():
            if 'xdg-desktop-portal' in ' '.join(command_line(pid)):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if not poll(lambda: not self.portal_running(), START_SECONDS, 0.1):
            raise AssertionError('the portal stays on the bus after it was killed')

    def close(self):
        if self.bus:
            try:
                os.killpg(self.bus.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            for process in [self.bus] + self.processes:
                try:
                    process.wait(EXIT_SECONDS)
                except subprocess.TimeoutExpired:
                    pass
            self.bus = None
        # Services the bus started in groups of their own still name the runtime directory.
        for pid in self.strays():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # The document portal mounts a FUSE file system there that outlives it.
        # Once the portal is gone the mount point cannot even be looked at
        # (os.path.ismount says False), so the system's mount table decides.
        documents = os.path.join(self.runtime, 'doc')
        if mounted(documents):
            subprocess.run(['fusermount3', '-u', '-z', documents], stderr=subprocess.DEVNULL, timeout=EXIT_SECONDS)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def strays(self):
        marker = b'XDG_RUNTIME_DIR=' + self.runtime.encode() + b'\0'
        found = []
        for entry in os.listdir('/proc'):
            if entry.isdigit() and int(entry) != os.getpid():
                try:
                    with open(f'/proc/{entry}/environ', 'rb') as f:
                        if marker in f.read() + b'\0':
                            found.append(int(entry))
                except OSError:
                    pass
        return found


def mounted(path):
    """Whether path is a mount point, by /proc/self/mounts (which escapes
    blanks and backslashes in octal)."""
    escaped = ''.join(f'\\{ord(c):03o}' if c in ' \t\n\\' else c for c in path)
    with open('/proc/self/mounts', encoding='utf-8', errors='surrogateescape') as table:
        return any(line.split(' ')[1] == escaped for line in table)


class PointerClient:
    """The fullscreen window of nudge-pointer-client (Wayland) or of
    nudge-raw-motion-client (x11: an X11 window of Xwayland), and what it reported."""

    def __init__(self, desktop, program, x11=False):
        env = desktop.session_environment()
        env.pop('WAYLAND_DISPLAY' if x11 else 'DISPLAY', None)
        self.process = desktop.spawn([program], env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        if not self.wait_for(lambda: any(line.startswith('ready') for line in self.lines), CLIENT_SECONDS):
            raise AssertionError(f'the pointer client was not shown: {self.lines}')

    def read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode().strip())
                self.changed.notify_all()
        with self.changed:
            self.lines.append('closed')
            self.changed.notify_all()

    def wait_for(self, condition, seconds):
        with self.changed:
            return self.changed.wait_for(condition, seconds)

    def position(self):
        """The pointer's last position over the window, or None."""
        with self.changed:
            return self.position_unlocked()

    def events_since(self, count):
        with self.changed:
            return self.lines[count:]

    def count(self):
        with self.changed:
            return len(self.lines)

    def close(self):
        self.process.kill()
        self.process.wait(EXIT_SECONDS)

    def motions_since(self, count, kind, seconds):
        """The values of the `kind` lines after line count, once there is
        one, and once no more came for a moment."""
        def found():
            return [tuple(round(float(value)) for value in line.split()[1:])
                    for line in self.lines[count:] if line.split()[0] == kind]
        self.wait_for(lambda: found(), seconds)
        time.sleep(QUIET_SECONDS)
        with self.changed:
            return found()

    def relative_since(self, count, seconds):
        """The relative motions (dx, dy, unaccelerated dx, dy) reported after line count."""
        return self.motions_since(count, 'relative', seconds)

    def raw_since(self, count, seconds):
        """The XI2 raw motions (dx, dy) reported after line count."""
        return self.motions_since(count, 'raw', seconds)

    def wait_for_position(self, expected, seconds):
        """The position once it is expected, else the last one when the time is up."""
        self.wait_for(lambda: self.position_unlocked() == expected, seconds)
        return self.position()

    def position_unlocked(self):
        for line in reversed(self.lines):
            kind, *rest = line.split()
            if kind in ('enter', 'motion'):
                return tuple(round(float(value)) for value in rest)
            if kind in ('leave', 'closed'):
                return None
        return None


class Host:
    """A host process of the desktop, spoken to in frames."""

    def __init__(self, desktop, command, env):
        self.process = desktop.spawn(command, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.pending = b''

    def send(self, body):
        self.process.stdin.write(frames.frame(body.encode()))
        self.process.stdin.flush()

    def receive(self, seconds=ANSWER_SECONDS):
        """The next answer's body, or None when none came in time."""
        deadline = time.monotonic() + seconds
        while True:
            bodies, rest = frames.split(self.pending)
            if bodies:
                self.pending = self.pending[frames.headerBytes + len(bodies[0]):]
                return bodies[0].decode()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], remaining)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return None
                self.pending += chunk

    def exchange(self, body, seconds=ANSWER_SECONDS):
        self.send(body)
        return self.receive(seconds)

    def maps(self, name):
        with open(f'/proc/{self.process.pid}/maps') as f:
            return any(name in line for line in f)

    def finish(self):
        """Closes the host's input; its exit status and standard error."""
        self.process.stdin.close()
        try:
            status = self.process.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = None
        return status, self.process.stderr.read().decode(errors='replace')


class Checks:
    """A suite's record: its failures and timings, its checks run in turn."""

    def __init__(self, options):
        self.options = options
        self.failures = []
        self.timings = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print(f'FAIL: {what}', flush=True)
        return condition

    def run_checks(self, checks, desktop, skip_ends_run=False):
        """Each check in turn, on the desktop as the one before left it. An
        exception is that check's failure (a Skip too, unless skip_ends_run);
        after a failure, the desktop's logs."""
        for check in checks:
            print(f'-- {check.__name__}', flush=True)
            before = len(self.failures)
            try:
                check()
            except Exception as error:
                if skip_ends_run and isinstance(error, Skip):
                    raise
                self.failures.append(f'{check.__name__}: {traceback.format_exc()}')
                print(self.failures[-1], flush=True)
            if len(self.failures) > before and desktop:
                print(desktop.log_tails(), flush=True)

    def close_desktop(self, desktop):
        """Closes the desktop; no process of it may be left."""
        desktop.close()
        poll(lambda: not desktop.strays(), EXIT_SECONDS)
        left = desktop.strays()
        self.check(not left, f'no process of the desktop is left: {[command_line(pid) for pid in left]}')

    def report(self, name, began):
        """Prints the timings and the count of failures; the exit status."""
        for what, seconds in self.timings:
            print(f'{name} {what}: {seconds * 1000:.1f} ms')
        print(f'{name}: {len(self.failures)} failures in {time.monotonic() - began:.1f} s')
        return 1 if self.failures else 0
