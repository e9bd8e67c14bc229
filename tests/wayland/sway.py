#!/usr/bin/python3
"""The host against a headless Sway, a wlroots desktop without a
RemoteDesktop portal: the host must move the compositor's pointer through
its virtual pointer (zwlr_virtual_pointer_manager_v1). The fullscreen
client of the GNOME and KDE suites reports where the pointer is, and
accepted moves must land there by exactly their offsets: without a session
bus, with one whose portal is not running (which the host must not start),
and beside xdg-desktop-portal with its wlroots backend (which offers no
RemoteDesktop). labwc runs the same checks. A compositor that dies is answered as an error and a new
one is used; a compositor without the protocol (mutter, with no portal) is
an error, never "sent".

Sway refuses to run as root: as root the test runs the desktop, the client
and the hosts as an unprivileged user of its own (made when missing), with
copies of the programs in that user's runtime directory.

usage: sway.py --host PATH --client PATH --workdir DIR
Exits 0 when every check passed, 1 when one failed, 77 when Sway cannot
start on this machine (the reason on standard error). Timings of the moves
go to standard output.
"""

import argparse
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from session import EXIT_SECONDS, SKIPPED, START_SECONDS, Checks, Desktop, Host, PointerClient, Skip, poll
from suite import Gnome, accepted, move, plus

ACCOUNT = 'nudge-test'
SCREEN = (1280, 720)
START = (640, 360)  # where the pointer is put before each check
WAYLAND_LIBRARY = '/libwayland-client.so.0'
DBUS_LIBRARY = '/libsystemd.so.0'
MOVES = ((24, -6), (-3, -2), (5, -6))
STEPS = 10  # moves of (1, 0)
FIRST_MOVE_SECONDS = 0.02  # the first move on a wlroots desktop
LAND_SECONDS = 10  # a motion on its way from the compositor to the client
LOST_SECONDS = 30  # the answer to a move after the compositor died (the host waits at most 10 s)
PORTAL = 'org.freedesktop.portal.Desktop'
PING = '{"id":"p","type":"ping"}'
PONG = '{"id":"p","ok":true,"protocol":2}'


def account():
    """The user the desktop runs as: None when the test is not root (it
    runs as the test's own), else ACCOUNT, made when missing."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(ACCOUNT)
    except KeyError:
        pass
    if not shutil.which('useradd'):
        raise Skip(f'Sway refuses root, and there is no useradd to make the user {ACCOUNT}')
    subprocess.run(['useradd', '--system', '--user-group', '--no-create-home', '--home-dir', '/nonexistent',
                    '--shell', '/usr/sbin/nologin', ACCOUNT], check=True, timeout=START_SECONDS)
    return pwd.getpwnam(ACCOUNT)


class Sway(Desktop):
    name = 'Sway'
    packages = ('sway', 'xdg-desktop-portal', 'xdg-desktop-portal-wlr', 'dbus-daemon', 'dbus-bin', 'python3-gi')
    programs = ('sway', 'swaymsg', 'dbus-run-session', 'dbus-send', 'dbus-update-activation-environment',
                '/usr/libexec/xdg-desktop-portal', '/usr/libexec/xdg-desktop-portal-wlr')
    version_command = ('sway', '--version')

    def desktop_environment(self):
        return {'XDG_CURRENT_DESKTOP': 'sway', 'XDG_SESSION_TYPE': 'wayland'}

    def compositor_command(self):
        config = os.path.join(self.runtime, 'sway.conf')
        with open(config, 'w') as f:
            f.write(f'output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]}\nxwayland disable\n')
        return ['sway', '-c', config]

    def install(self, program):
        """A copy of a program in the runtime directory, which the account
        can run wherever the build tree is."""
        copy = os.path.join(self.runtime, os.path.basename(program))
        shutil.copy(program, copy)
        if self.account:
            os.chown(copy, self.account.pw_uid, self.account.pw_gid)
        return copy

    def start_compositor(self):
        env = self.base_environment()
        env.update({'WLR_BACKENDS': 'headless', 'WLR_LIBINPUT_NO_DEVICES': '1', 'WLR_RENDERER': 'pixman'})
        log = open(os.path.join(self.runtime, f'compositor-{len(self.processes)}.log'), 'wb')
        self.compositor_log = log.name
        self.compositor = self.spawn(self.compositor_command(), env, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        # Sway names its socket itself: the first free wayland-N.
        found = poll(lambda: self.compositor.poll() is not None or self.sockets('wayland'), START_SECONDS)
        if self.compositor.poll() is not None or not found:
            raise Skip(f'{self.name}: the compositor did not start:\n{self.log_tails()}')
        self.socket = os.path.basename(found[0])
        self.update_activation_environment()

    def sockets(self, kind):
        """The compositor's Wayland (wayland-N) or IPC sockets in the runtime directory."""
        pattern = r'wayland-\d+' if kind == 'wayland' else r'sway-ipc\..*\.sock'
        return [os.path.join(self.runtime, name) for name in sorted(os.listdir(self.runtime))
                if re.fullmatch(pattern, name)]

    def place(self, x, y):
        """Puts the pointer at x, y; whether it could."""
        self.command('seat', 'seat0', 'cursor', 'set', str(x), str(y))
        return True

    def command(self, *words):
        """A Sway command through its IPC socket, as the account."""
        env = self.session_environment()
        env['SWAYSOCK'] = self.sockets('ipc')[0]
        subprocess.run(['swaymsg', *words], env=env, check=True, timeout=START_SECONDS, stdout=subprocess.DEVNULL,
                       **self.credentials())

    def bus_call(self, *arguments):
        """dbus-send on the desktop's bus, as the account (a session bus
        takes only its own user); the reply's text."""
        return subprocess.run(['dbus-send', f'--bus={self.bus_address}', '--print-reply', *arguments],
                              env=self.base_environment(), check=True, timeout=START_SECONDS * 2,
                              capture_output=True, text=True, **self.credentials()).stdout

    def start_portal(self):
        """xdg-desktop-portal, with the wlroots backend the session's
        XDG_CURRENT_DESKTOP picks; whether it owns its name."""
        self.bus_call('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.StartServiceByName',
                      f'string:{PORTAL}', 'uint32:0')
        return self.portal_running()

    def portal_running(self):
        return 'boolean true' in self.bus_call('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
                                               'org.freedesktop.DBus.NameHasOwner', f'string:{PORTAL}')

    def kill_compositor(self):
        self.compositor.kill()
        self.compositor.wait(EXIT_SECONDS)
        for path in self.sockets('wayland') + self.sockets('ipc'):
            for leftover in (path, path + '.lock'):
                if os.path.exists(leftover):
                    os.unlink(leftover)


class Labwc(Sway):
    """labwc: a wlroots desktop without an IPC of Sway's; its headless output
    is 1280x720 and the pointer starts in its middle."""
    name = 'labwc'
    packages = ('labwc', 'xdg-desktop-portal', 'xdg-desktop-portal-wlr', 'dbus-daemon', 'dbus-bin', 'python3-gi')
    programs = ('labwc', 'dbus-run-session', 'dbus-send', 'dbus-update-activation-environment',
                '/usr/libexec/xdg-desktop-portal', '/usr/libexec/xdg-desktop-portal-wlr')
    version_command = ('labwc', '--version')

    def desktop_environment(self):
        return {'XDG_CURRENT_DESKTOP': 'labwc:wlroots', 'XDG_SESSION_TYPE': 'wayland'}

    def compositor_command(self):
        return ['labwc']

    def place(self, x, y):
        return False

    def sockets(self, kind):
        return super().sockets(kind) if kind == 'wayland' else []


class Suite(Checks):
    def __init__(self, options):
        super().__init__(options)
        self.keeper = None

    def show_client(self):
        """The fullscreen client, a pointer on the seat and the pointer at START.

        The seat has no pointer until a virtual one appears, and a client
        learns of it only after that: a host of the test's own (the keeper)
        keeps one for the whole compositor, so that the client has its
        pointer before the host under test makes its own."""
        self.client = PointerClient(self.desktop, self.client_program)
        self.keeper = Host(self.desktop, [self.host_program], self.environment(bus=False))
        answer = self.keeper.exchange(move('k', 0, -1))
        self.check(answer == accepted('k', 0, -1), f'the keeper\'s move is accepted: {answer}')
        if self.desktop.place(*START):
            placed = self.client.wait_for_position(START, LAND_SECONDS)
            self.check(placed == START, f'the pointer is placed at {START}: {placed}')
        else:
            self.check(self.client.wait_for(lambda: self.client.position_unlocked(), LAND_SECONDS),
                       f'the pointer is over the window: {self.client.lines}')

    def environment(self, bus):
        """The session's environment, with its bus or with one that is not there."""
        env = self.desktop.session_environment()
        if not bus:
            env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(self.desktop.runtime, 'no-bus')
        return env

    def host(self, bus):
        return Host(self.desktop, [self.host_program], self.environment(bus))

    def expect_moves(self, host, moves, label):
        """Each move answered as accepted and the pointer at the start plus the offsets so far."""
        at = self.client.position()
        for index, (dx, dy) in enumerate(moves):
            id = f'm{index}'
            mark = self.client.count()
            sent = time.monotonic()
            answer = host.exchange(move(id, dx, dy))
            self.timings.append((label if index == 0 else 'later move', time.monotonic() - sent))
            self.check(answer == accepted(id, dx, dy), f'move ({dx}, {dy}) is accepted: {answer}')
            at = plus(at, dx, dy)
            if (dx, dy) != (1, 0) or index == len(moves) - 1:
                landed = self.client.wait_for_position(at, LAND_SECONDS)
                self.check(landed == at, f'move {index} ({dx}, {dy}) lands at {at}: the client saw {landed}')
            # Every move, so that a late event is not taken for the next move's.
            relative = self.client.relative_since(mark, LAND_SECONDS)
            self.check(relative == [(dx, dy, dx, dy)], f'move {index} ({dx}, {dy}) is one relative motion of it: {relative}')

    # The checks, each on the desktop as the one before left it.

    def moves_land_exactly_and_load_wayland_lazily(self):
        host = self.host(bus=False)
        self.check(host.exchange(PING) == PONG, 'ping')
        self.check(host.exchange(move('r', 1, 1)) ==
                   '{"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1}',
                   'a downward move is refused')
        self.check(host.exchange(move('z', 0, 0)) == '{"id":"z","ok":true}', 'a zero move is answered')
        self.check(not host.maps(WAYLAND_LIBRARY), f'{WAYLAND_LIBRARY} is not mapped before the first accepted move')
        self.expect_moves(host, MOVES + ((1, 0),) * STEPS, 'first move, no session bus')
        self.check(host.maps(WAYLAND_LIBRARY), f'{WAYLAND_LIBRARY} is mapped after the first accepted move')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def the_first_move_starts_no_portal(self):
        """With a session bus whose portal is not running, the first move
        comes at once, without starting xdg-desktop-portal (and every
        backend installed) only to learn that none offers RemoteDesktop."""
        self.check(not self.desktop.portal_running(), 'xdg-desktop-portal is not running yet')
        host = self.host(bus=True)
        self.expect_moves(host, MOVES, 'first move, portal not running')
        first = self.timings[-len(MOVES)][1]
        self.check(first < FIRST_MOVE_SECONDS,
                   f'the first move within {FIRST_MOVE_SECONDS * 1000:.0f} ms: {first * 1000:.1f} ms')
        self.check(not self.desktop.portal_running(), 'the host started no portal')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def moves_land_beside_a_portal_without_remote_desktop(self):
        self.check(self.desktop.start_portal(), 'xdg-desktop-portal runs on the session bus')
        host = self.host(bus=True)
        self.expect_moves(host, MOVES + ((1, 0),) * STEPS, 'first move, portal without RemoteDesktop')
        self.check(not host.maps(DBUS_LIBRARY), 'the host did not ask the session bus: the compositor has a pointer')
        self.check(self.desktop.portal_running(), 'xdg-desktop-portal still runs')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def a_lost_compositor_is_answered_and_a_new_one_used(self):
        host = self.host(bus=False)
        self.expect_moves(host, MOVES[:1], 'first move of a second host')
        self.keeper.finish()
        self.desktop.kill_compositor()
        sent = time.monotonic()
        lost = json.loads(host.exchange(move('l', 1, -1), LOST_SECONDS) or 'null')
        print(f'{self.desktop.name} lost after {(time.monotonic() - sent) * 1000:.1f} ms: {lost}', flush=True)
        self.check(lost and lost['ok'] is False and 'sent' not in lost,
                   f'the move after the loss is an error within {LOST_SECONDS} s: {lost}')
        self.desktop.start_compositor()
        self.show_client()
        self.expect_moves(host, MOVES, 'first move after the compositor restarted')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def without_the_protocol_a_move_is_an_error(self):
        """mutter offers no virtual pointer; with no bus, no portal either."""
        with Gnome(self.options.workdir) as gnome:
            env = gnome.session_environment()
            env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(gnome.runtime, 'no-bus')
            host = Host(gnome, [self.options.host], env)
            for id in ('x1', 'x2'):
                answer = json.loads(host.exchange(move(id, 24, -6)) or 'null')
                self.check(answer and answer['ok'] is False and 'sent' not in answer and
                           'does not offer zwlr_virtual_pointer_manager_v1' in answer.get('error', ''),
                           f'under mutter a move is an error that names the protocol: {answer}')
                self.check(host.exchange(PING) == PONG, 'a ping after the error is answered')
            print(f'mutter: {answer}', flush=True)
            self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def run(self):
        began = time.monotonic()
        self.desktop = None
        try:
            # The runtime directory, and the programs' copies, where the account reaches them.
            self.desktop = {'sway': Sway, 'labwc': Labwc}[self.options.desktop](tempfile.gettempdir(), account())
            self.desktop.__enter__()
            print(f'{self.desktop.name}: {self.desktop.version()[0]}', flush=True)
            self.host_program = self.desktop.install(self.options.host)
            self.client_program = self.desktop.install(self.options.client)
            self.show_client()
            print(f'{self.desktop.name} up in {time.monotonic() - began:.1f} s', flush=True)
            self.run_checks([self.moves_land_exactly_and_load_wayland_lazily, self.the_first_move_starts_no_portal,
                             self.moves_land_beside_a_portal_without_remote_desktop,
                             self.a_lost_compositor_is_answered_and_a_new_one_used], self.desktop, skip_ends_run=True)
        except Skip as reason:
            print(f'skipped: {reason}', file=sys.stderr, flush=True)
            return SKIPPED
        finally:
            if self.desktop:
                self.close_desktop(self.desktop)
        try:
            self.run_checks([self.without_the_protocol_a_move_is_an_error], None, skip_ends_run=True)
        except Skip as reason:
            # Sway ran: only this check is left out.
            print(f'mutter cannot start here, its check is left out: {reason}', flush=True)
        return self.report(self.options.desktop, began)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('desktop', nargs='?', choices=('sway', 'labwc'), default='sway')
    parser.add_argument('--host', required=True)
    parser.add_argument('--client', required=True)
    parser.add_argument('--raw-client', required=True)
    parser.add_argument('--workdir', required=True)
    options = parser.parse_args()
    # A timeout's SIGTERM ends the run through its cleanup.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.makedirs(options.workdir, exist_ok=True)
    return Suite(options).run()


if __name__ == '__main__':
    sys.exit(main())
