#!/usr/bin/python3
"""The host against a headless Wayland desktop: GNOME (mutter) or KDE Plasma
(KWin), each with its RemoteDesktop portal. The pointer the user sees is the
compositor's: a fullscreen native Wayland client of the test's own reports
where it is, and accepted moves must land there by exactly their offsets.

GNOME asks for consent on every portal session; the test answers the
dialog with key presses through mutter's own RemoteDesktop API, and puts
the pointer at a known place the same way. KDE 5.27 starts the session of
a program that is not a desktop-file app without asking; its pointer
appears with the portal backend's virtual device, and the client's enter
event says where.

usage: suite.py gnome|kde --host PATH --client PATH --workdir DIR
Exits 0 when every check passed, 1 when one failed, 77 when the desktop
cannot start on this machine (the reason on standard error). Timings of the
moves go to standard output.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import time

from session import SKIPPED, Checks, Desktop, Host, PointerClient, Skip

DBUS_LIBRARY = '/libsystemd.so.0'  # sd-bus, which the host loads for the portal
SCREEN = (1024, 768)
GNOME_START = (200, 560)  # away from the edges and from the dialog in the middle
MOVES = ((24, -6), (-3, -2), (5, -6))
PLACE_TRIES = 3
LAND_SECONDS = 10  # a motion on its way from the portal to the client
DIALOG_SECONDS = 30  # the consent dialog shown, on a busy machine
KNOWN_ANSWER_SECONDS = 30  # a move the host answers without asking the desktop


class Gnome(Desktop):
    name = 'GNOME'
    packages = ('mutter', 'xwayland', 'xdg-desktop-portal', 'xdg-desktop-portal-gnome', 'dbus-daemon', 'python3-gi')
    programs = ('mutter', 'Xwayland', 'dbus-run-session', 'dbus-update-activation-environment',
                '/usr/libexec/xdg-desktop-portal', '/usr/libexec/xdg-desktop-portal-gnome')

    def desktop_environment(self):
        return {'XDG_CURRENT_DESKTOP': 'GNOME'}

    def compositor_command(self):
        return ['mutter', '--headless', '--wayland', '--wayland-display', self.socket, '--virtual-monitor',
                f'{SCREEN[0]}x{SCREEN[1]}']


class Kde(Desktop):
    name = 'KDE'
    packages = ('kwin-wayland', 'xdg-desktop-portal-kde', 'xwayland', 'qtwayland5', 'dbus-daemon', 'python3-gi')
    programs = ('kwin_wayland', 'Xwayland', 'dbus-run-session', 'dbus-update-activation-environment',
                '/usr/libexec/xdg-desktop-portal', '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde')

    def desktop_environment(self):
        return {'XDG_CURRENT_DESKTOP': 'KDE', 'QT_QPA_PLATFORM': 'wayland'}

    def compositor_command(self):
        # Debian's kwin_wayland carries a cap_sys_resource file capability,
        # which a container may refuse to grant ("Operation not permitted");
        # a copy has none.
        copy = os.path.join(self.workdir, 'kwin_wayland')
        if not os.path.exists(copy):
            shutil.copy(shutil.which('kwin_wayland'), copy)
        return [copy, '--virtual', '--width', str(SCREEN[0]), '--height', str(SCREEN[1]), '--socket', self.socket,
                '--xwayland']


def move(id, dx, dy):
    return json.dumps({'id': id, 'type': 'move', 'dx': dx, 'dy': dy}, separators=(',', ':'))


def accepted(id, dx, dy):
    offsets = ''.join(f',"{key}":{value}' for key, value in (('dx', dx), ('dy', dy)) if value)
    return f'{{"id":"{id}","ok":true,"sent":1{offsets}}}'


def plus(position, dx, dy):
    return (position[0] + dx, position[1] + dy)


class Suite(Checks):
    def __init__(self, options):
        super().__init__(options)
        self.answerer = None

    # The desktop and what the test puts on it.

    def open_desktop(self):
        self.desktop = {'gnome': Gnome, 'kde': Kde}[self.options.desktop](self.options.workdir)
        self.desktop.__enter__()
        began = time.monotonic()
        version = self.desktop.start_portal()
        print(f'{self.desktop.name}: RemoteDesktop portal version {version}, started in '
              f'{time.monotonic() - began:.1f} s', flush=True)
        self.show_client()

    def show_client(self):
        self.client = PointerClient(self.desktop, self.options.client)
        if isinstance(self.desktop, Kde):
            self.check(self.client.wait_for(lambda: self.client.position_unlocked(), LAND_SECONDS),
                       f'the pointer is over the window: {self.client.lines}')
        else:
            from mutter_input import MutterInput
            self.answerer = MutterInput(self.desktop.bus_address)
            # The test's own virtual keyboard gives the window the focus that
            # a consent dialog takes away.
            self.answerer.wake_keyboard()
            self.check(self.client.wait_for(lambda: 'focus' in self.client.lines, DIALOG_SECONDS),
                       'the pointer client gets the keyboard focus')
            # The first motions of a new virtual pointer may go astray on a busy machine.
            for _ in range(PLACE_TRIES):
                self.answerer.place(*GNOME_START)
                if self.client.wait_for_position(GNOME_START, LAND_SECONDS / PLACE_TRIES) == GNOME_START:
                    break
            self.check(self.client.position() == GNOME_START,
                       f'the pointer is placed at {GNOME_START}: {self.client.position()}')

    def close_answerer(self):
        if self.answerer:
            self.answerer.close()
            self.answerer = None

    def host(self, env=None):
        command = [self.options.host]
        return Host(self.desktop, command, env if env is not None else self.desktop.session_environment())

    def consent(self, host, body, grant=True, label='first move'):
        """Sends a move that opens a portal session, grants or declines it in
        the dialog (GNOME) and returns the answer; the time of the move
        without the dialog's goes to the timings."""
        mark = self.client.count()
        sent = time.monotonic()
        host.send(body)
        if not self.answerer:
            answer = host.receive()
            self.timings.append((f'{label} (no dialog)', time.monotonic() - sent))
            return answer
        shown = self.client.wait_for(lambda: 'unfocus' in self.client.lines[mark:], DIALOG_SECONDS)
        if not self.check(shown, f'a consent dialog is shown for {body}'):
            return host.receive()
        dialog = time.monotonic()
        shown = self.client.count()
        respond = self.answerer.grant if grant else self.answerer.decline
        closed = respond(lambda seconds: self.client.wait_for(lambda: 'focus' in self.client.lines[shown:], seconds))
        self.check(closed, f'the dialog closed after the keys of {respond.__name__}')
        answered = time.monotonic()
        answer = host.receive()
        self.timings.append((f'{label}, without the dialog', (dialog - sent) + (time.monotonic() - answered)))
        return answer

    def timed(self, host, body):
        sent = time.monotonic()
        answer = host.exchange(body)
        self.timings.append(('later move', time.monotonic() - sent))
        return answer

    def expect_moves(self, host, start, moves, label='first move'):
        """Each move answered as accepted and the pointer at start plus the offsets so far."""
        at = start
        for index, (dx, dy) in enumerate(moves):
            id = f'm{index}'
            if index == 0:
                answer = self.consent(host, move(id, dx, dy), label=label)
            else:
                answer = self.timed(host, move(id, dx, dy))
            self.check(answer == accepted(id, dx, dy), f'move ({dx}, {dy}) is accepted: {answer}')
            at = plus(at, dx, dy)
            landed = self.client.wait_for_position(at, LAND_SECONDS)
            self.check(landed == at, f'move ({dx}, {dy}) lands at {at}: the client saw {landed}')
        return at

    # The checks, each on the desktop as the one before left it.

    def accepted_moves_land_exactly_and_load_dbus_lazily(self):
        start = self.client.position()
        host = self.host()
        library = DBUS_LIBRARY
        self.check(host.exchange('{"id":"p","type":"ping"}') == '{"id":"p","ok":true,"protocol":2}', 'ping')
        self.check(host.exchange(move('r', 1, 1)) ==
                   '{"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1}',
                   'a downward move is refused')
        self.check(host.exchange(move('z', 0, 0)) == '{"id":"z","ok":true}', 'a zero move is answered')
        self.check(not host.maps(library), f'{library} is not mapped before the first accepted move')
        self.expect_moves(host, start, MOVES)
        self.check(host.maps(library), f'{library} is mapped after the first accepted move')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def xwayland_without_a_portal_is_an_error(self):
        """XTEST on the compositor's Xwayland does not reach its pointer:
        without a usable portal every move is an error, never sent."""
        mark = self.client.count()
        base = self.desktop.session_environment()
        # Without a Wayland session the host takes XTEST and must see Xwayland
        # for what it is; in one it takes the portal, which is not there.
        for session_type, reason in ((None, 'Xwayland'), ('wayland', 'RemoteDesktop portal')):
            env = {key: value for key, value in base.items() if key != 'WAYLAND_DISPLAY'}
            # A bus that is not there (and no fallback to one started for the display).
            env['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + os.path.join(self.desktop.runtime, 'no-bus')
            if session_type:
                env['XDG_SESSION_TYPE'] = session_type
            host = self.host(env)
            for id in ('x1', 'x2'):
                answer = json.loads(host.exchange(move(id, 24, -6)) or 'null')
                what = f'XDG_SESSION_TYPE={session_type}, DISPLAY={env["DISPLAY"]}, no bus: {answer}'
                self.check(answer and answer['ok'] is False and reason in answer.get('error', '') and
                           'sent' not in answer, f'a move is an error that names {reason}: {what}')
            print(f'{self.desktop.name} Xwayland, XDG_SESSION_TYPE={session_type}: {answer}', flush=True)
            self.check(host.finish()[0] == 0, 'the host ends with status 0')
        moved = [line for line in self.client.events_since(mark) if line.startswith(('motion', 'enter'))]
        self.check(not moved, f'the pointer did not move: {moved}')

    def declined_consent_is_an_error_and_the_host_goes_on(self):
        start = self.client.position()
        host = self.host()
        answer = json.loads(self.consent(host, move('d', 24, -6), grant=False) or 'null')
        self.timings.pop()
        print(f'GNOME declined: {answer}', flush=True)
        declined = 'the desktop declined remote pointer control'
        self.check(answer and answer['ok'] is False and answer.get('error') == declined and 'sent' not in answer,
                   f'a declined move is answered with "{declined}": {answer}')
        self.check(host.exchange('{"id":"p","type":"ping"}') == '{"id":"p","ok":true,"protocol":2}',
                   'the host goes on after the refusal')
        mark = self.client.count()
        again = json.loads(host.exchange(move('e', 1, -1), KNOWN_ANSWER_SECONDS) or 'null')
        self.check(again and again['ok'] is False and again.get('error') == declined and 'sent' not in again,
                   f'the next move is answered as declined: {again}')
        self.check('unfocus' not in self.client.events_since(mark), 'the host does not ask again')
        self.check(self.client.position() == start, f'the pointer stayed at {start}: {self.client.position()}')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def a_lost_compositor_is_answered_and_a_new_one_used(self):
        start = self.client.position()
        host = self.host()
        self.expect_moves(host, start, MOVES[:1], 'first move of a second host')
        self.close_answerer()
        # The compositor alone is not enough: xdg-desktop-portal 1.16 keeps
        # a session whose compositor died (its backend leaves the bus, no
        # Session.Closed comes) and takes moves for it without complaint.
        self.desktop.kill_compositor()
        lost = json.loads(host.exchange(move('l', 1, -1)) or 'null')
        print(f'{self.desktop.name} compositor lost: {lost}', flush=True)
        self.check(lost and lost['ok'] is False and 'sent' not in lost, f'the move after the loss is an error: {lost}')
        # The move's call may have started a portal for no compositor: a new
        # desktop session starts its own.
        self.desktop.stop_portal()
        self.desktop.start_compositor()
        self.desktop.start_portal()
        self.show_client()
        start = self.client.position()
        self.expect_moves(host, start, MOVES, 'first move after the compositor restarted')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')

    def run(self):
        checks = [self.accepted_moves_land_exactly_and_load_dbus_lazily, self.xwayland_without_a_portal_is_an_error]
        if self.options.desktop == 'gnome':
            checks += [self.declined_consent_is_an_error_and_the_host_goes_on,
                       self.a_lost_compositor_is_answered_and_a_new_one_used]
        began = time.monotonic()
        try:
            self.open_desktop()
            print(f'{self.desktop.name} up in {time.monotonic() - began:.1f} s', flush=True)
            self.run_checks(checks, self.desktop)
        except Skip as reason:
            print(f'skipped: {reason}', file=sys.stderr, flush=True)
            return SKIPPED
        finally:
            self.close_answerer()
            if getattr(self, 'desktop', None):
                self.close_desktop(self.desktop)
        return self.report(self.options.desktop, began)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('desktop', choices=('gnome', 'kde'))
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
