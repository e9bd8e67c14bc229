#!/usr/bin/python3
"""The host against a headless Wayland desktop: GNOME (mutter) or KDE Plasma
(KWin), each with its RemoteDesktop portal. The pointer the user sees is the
compositor's: a fullscreen native Wayland client of the test's own reports
where it is, and accepted moves must land there by exactly their offsets.

GNOME asks for consent (43 on every portal session, 48 and later once,
keeping the grant for a restore token); the test answers the dialog with
key presses through mutter's own RemoteDesktop API, and puts the pointer
at a known place the same way. Plasma 6 asks as GNOME 48 does; the test
presses its dialog's keys and places the pointer through KWin's fake input
(nudge-kwin-input-client). KDE 5.27 starts the session of a program that
is not a desktop-file app without asking; its pointer appears with the
portal backend's virtual device, and the client's enter event says where.

usage: suite.py gnome|kde --host PATH --client PATH --raw-client PATH
                [--input-client PATH] --workdir DIR
Exits 0 when every check passed, 1 when one failed, 77 when the desktop
cannot start on this machine (the reason on standard error). Timings of the
moves go to standard output.
"""

import argparse
import json
import os
import select
import shutil
import signal
import sys
import tempfile
import time

import kwin_input
from session import ANSWER_SECONDS, SKIPPED, Checks, Desktop, Host, PointerClient, Skip

DBUS_LIBRARY = '/libsystemd.so.0'  # sd-bus, which the host loads for the portal
SCREEN = (1024, 768)
GNOME_START = (200, 560)  # away from the edges and from the dialog in the middle
MOVES = ((24, -6), (-3, -2), (5, -6))
PLACE_TRIES = 3
LAND_SECONDS = 10  # a motion on its way from the portal to the client
DIALOG_SECONDS = 30  # the consent dialog shown, on a busy machine
KNOWN_ANSWER_SECONDS = 30  # a move the host answers without asking the desktop
POLL_SECONDS = 0.1  # a look at each host's answer while two wait
KEPT_FIRST_MOVE_SECONDS = 0.1  # a later host's first move where the desktop kept the grant
FIRST_REMEMBERING_GNOME = 48  # the first GNOME proven to keep a grant (43 asks on every Start)
FIRST_ASKING_PLASMA = 6  # Plasma 5.27 never asked


class Gnome(Desktop):
    name = 'GNOME'
    packages = ('mutter', 'xwayland', 'xdg-desktop-portal', 'xdg-desktop-portal-gnome', 'dbus-daemon', 'python3-gi')
    programs = ('mutter', 'Xwayland', 'dbus-run-session', 'dbus-update-activation-environment',
                '/usr/libexec/xdg-desktop-portal', '/usr/libexec/xdg-desktop-portal-gnome')
    version_command = ('mutter', '--version')

    def desktop_environment(self):
        # GNOME 48's portal backend offers only its settings where the session type is not named.
        return {'XDG_CURRENT_DESKTOP': 'GNOME', 'XDG_SESSION_TYPE': 'wayland'}

    def compositor_command(self):
        return ['mutter', '--headless', '--wayland', '--wayland-display', self.socket, '--virtual-monitor',
                f'{SCREEN[0]}x{SCREEN[1]}']


class Kde(Desktop):
    name = 'KDE'
    packages = ('kwin-wayland', 'xdg-desktop-portal-kde', 'xwayland', 'qtwayland5', 'dbus-daemon', 'python3-gi')
    programs = ('kwin_wayland', 'Xwayland', 'dbus-run-session', 'dbus-update-activation-environment',
                '/usr/libexec/xdg-desktop-portal', '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde')
    xwayland_on_demand = True  # KWin 6; 5.27 starts it at once

    def desktop_environment(self):
        # Plasma's session names its applications menu (plasma-workspace's),
        # through which KWin 6.3 finds a program's desktop file and with it
        # the restricted protocols the program may bind: without it KWin
        # offers the portal no zkde_screencast_unstable_v1, and the portal
        # refuses every RemoteDesktop session.
        return {'XDG_CURRENT_DESKTOP': 'KDE', 'XDG_SESSION_TYPE': 'wayland', 'QT_QPA_PLATFORM': 'wayland',
                'XDG_MENU_PREFIX': 'plasma-'}

    def kwin(self):
        """Debian's kwin_wayland carries a file capability (cap_sys_resource,
        cap_sys_nice in 6), which a container may refuse to grant
        ("Operation not permitted"); a copy has none. KWin 6 knows itself by
        the name kwin_wayland."""
        copy = os.path.join(self.workdir, 'kwin_wayland')
        if not os.path.exists(copy):
            shutil.copy(shutil.which('kwin_wayland'), copy)
        return copy

    @property
    def version_command(self):
        return (self.kwin(), '--version')

    def compositor_command(self):
        return [self.kwin(), '--virtual', '--width', str(SCREEN[0]), '--height', str(SCREEN[1]), '--socket', self.socket,
                '--xwayland']

    def start_portal(self):
        # KWin 6.3 has the bus start the portal before the session's
        # environment reaches the bus, and xdg-desktop-portal-kde, started
        # without a display, aborts: a portal started that early is started again.
        if self.portal_running():
            self.stop_portal()
        return super().start_portal()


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
        self.preauthorised = False  # Plasma lets every program without an app id in

    # The desktop and what the test puts on it.

    def open_desktop(self):
        self.desktop = {'gnome': Gnome, 'kde': Kde}[self.options.desktop](self.options.workdir)
        if self.options.input_client and isinstance(self.desktop, Kde):
            kwin_input.trust(self.desktop, self.options.input_client)
        self.desktop.__enter__()
        # Modules of python3-gi, which the desktop has found.
        global MutterInput, permissions
        from mutter_input import MutterInput
        import permissions
        self.version, self.major = self.desktop.version()
        began = time.monotonic()
        portal = self.desktop.start_portal()
        print(f'{self.desktop.name}: {self.version}, RemoteDesktop portal version {portal}, started in '
              f'{time.monotonic() - began:.1f} s', flush=True)
        # GNOME 43 asks on every Start; GNOME 48 and later keep a grant for a
        # restore token. Plasma 6 asks for a program it does not know and
        # keeps the grant as GNOME 48 does; 5.27 never asks.
        self.gnome = isinstance(self.desktop, Gnome)
        self.plasma_asks = not self.gnome and self.major >= FIRST_ASKING_PLASMA
        self.asks_user = self.gnome or self.plasma_asks
        self.remembers = (self.gnome and self.major >= FIRST_REMEMBERING_GNOME) or self.plasma_asks
        if self.plasma_asks and not self.options.input_client:
            raise AssertionError(f'Plasma {self.version} asks: its dialog is answered through --input-client '
                                 '(nudge-kwin-input-client, built where plasma-wayland-protocols is installed)')
        self.show_client()

    def show_client(self):
        self.client = PointerClient(self.desktop, self.options.client)
        if not self.asks_user:
            self.check(self.client.wait_for(lambda: self.client.position_unlocked(), LAND_SECONDS),
                       f'the pointer is over the window: {self.client.lines}')
            return
        if self.gnome:
            self.answerer = MutterInput(self.desktop.bus_address, self.major)
        else:
            self.answerer = kwin_input.KwinInput(self.desktop, self.options.input_client)
        # The test's own virtual keyboard gives the window the focus that
        # a consent dialog takes away.
        self.answerer.wake_keyboard()
        self.check(self.client.wait_for(lambda: 'focus' in self.client.lines, DIALOG_SECONDS),
                   'the pointer client gets the keyboard focus')
        self.place(self.client)

    def place(self, client):
        """Puts the pointer at GNOME_START, where client must see it. The
        first motions of a new virtual pointer may go astray on a busy machine."""
        for _ in range(PLACE_TRIES):
            self.answerer.place(*GNOME_START)
            if client.wait_for_position(GNOME_START, LAND_SECONDS / PLACE_TRIES) == GNOME_START:
                break
        self.check(client.position() == GNOME_START, f'the pointer is placed at {GNOME_START}: {client.position()}')

    def close_answerer(self):
        if self.answerer:
            self.answerer.close()
            self.answerer = None

    def state_folder(self):
        """A state folder of its own, with no restore token: hosts there are new to the desktop."""
        return tempfile.mkdtemp(prefix='state-', dir=self.desktop.home)

    def host(self, env=None, state=None):
        """A host of the desktop's session; state: its XDG_STATE_HOME, else the session's."""
        env = dict(env if env is not None else self.desktop.session_environment())
        if state:
            env['XDG_STATE_HOME'] = state
        host = Host(self.desktop, [self.options.host], env)
        host.state = env['XDG_STATE_HOME']
        return host

    def token(self, host):
        try:
            with open(os.path.join(host.state, 'nudge', 'restore-token')) as f:
                return f.read()
        except OSError:
            return None

    def asks(self, host):
        """Whether the desktop asks the user for this host's first move."""
        if not self.asks_user or self.preauthorised:
            return False
        return not self.remembers or self.token(host) is None

    def first_move(self, host, body, grant=True, label='first move'):
        """Sends a move that opens a portal session and returns the answer;
        where the desktop asks, the dialog is answered (GNOME). The time of
        the move without the dialog's goes to the timings."""
        mark = self.client.count()
        sent = time.monotonic()
        host.send(body)
        if not self.asks(host):
            answer = host.receive()
            self.timings.append((f'{label} (no dialog)', time.monotonic() - sent))
            if self.answerer:
                self.check('unfocus' not in self.client.events_since(mark), f'no dialog is shown for {label}')
            return answer
        dialog = self.wait_for_dialog(mark, body)
        if dialog is None:
            return host.receive()
        answered = time.monotonic()
        answer = host.receive()
        self.timings.append((f'{label}, without the dialog', (dialog - sent) + (time.monotonic() - answered)))
        return answer

    def wait_for_dialog(self, mark, what, grant=True):
        """Waits for a dialog shown after mark and answers it; when it was
        shown, or None."""
        shown = self.client.wait_for(lambda: 'unfocus' in self.client.lines[mark:], DIALOG_SECONDS)
        if not self.check(shown, f'a consent dialog is shown for {what}'):
            return None
        dialog = time.monotonic()
        after = self.client.count()
        respond = self.answerer.grant if grant else self.answerer.decline
        closed = respond(lambda seconds: self.client.wait_for(lambda: 'focus' in self.client.lines[after:], seconds))
        self.check(closed, f'the dialog closed after the keys of {respond.__name__}')
        return dialog

    def expect_relative_motions(self, mark, count, dx, dy, what):
        """count relative motions of (dx, dy) reach the client after mark (a
        portal may deliver a motion after its answer: the test waits for it
        before it moves the pointer itself)."""
        self.client.wait_for(lambda: sum(line.startswith('relative ') for line in self.client.lines[mark:]) >= count,
                             LAND_SECONDS)
        relative = self.client.relative_since(mark, LAND_SECONDS)
        self.check(relative == [(dx, dy, dx, dy)] * count, f'{what}: {count} relative motions of ({dx}, {dy}): {relative}')

    def timed(self, host, body):
        sent = time.monotonic()
        answer = host.exchange(body)
        self.timings.append(('later move', time.monotonic() - sent))
        return answer

    def expect_motion(self, client, mark, at, dx, dy, what):
        """The pointer lands at `at` (where it was known before the move),
        and the client heard the move as one relative motion of exactly
        (dx, dy), unaccelerated and accelerated; where the pointer landed."""
        if at is None:
            # The pointer enters where it was before the motion: its place once the motion came.
            relative = client.relative_since(mark, LAND_SECONDS)
            at = client.position()
            self.check(at, f'{what}: the pointer appears over the window')
        else:
            landed = client.wait_for_position(at, LAND_SECONDS)
            self.check(landed == at, f'{what} lands at {at}: the client saw {landed}')
            relative = client.relative_since(mark, LAND_SECONDS)
        self.check(relative == [(dx, dy, dx, dy)], f'{what} is one relative motion of ({dx}, {dy}): {relative}')
        return at

    def expect_moves(self, host, start, moves, label='first move', grant=True):
        """Each move answered as accepted and the pointer at start plus the offsets so far."""
        at = start
        for index, (dx, dy) in enumerate(moves):
            id = f'm{index}'
            mark = self.client.count()
            if index == 0:
                answer = self.first_move(host, move(id, dx, dy), label=label)
            else:
                answer = self.timed(host, move(id, dx, dy))
            self.check(answer == accepted(id, dx, dy), f'move ({dx}, {dy}) is accepted: {answer}')
            at = self.expect_motion(self.client, mark, at and plus(at, dx, dy), dx, dy, f'move ({dx}, {dy})')
        return at

    def expect_kept(self, host, before, what, new=True):
        """The host's token file holds the token of a grant the portal keeps:
        where the grant is new (new), the one kept since `before` (the
        grants kept then); else one kept before, which the portal handed
        back again."""
        after = permissions.kept_grants(self.desktop.bus_address)
        token = self.token(host)
        added = sorted(set(after) - set(before))
        if new:
            self.check(added == [token], f'{what}: the token file holds the new grant\'s token: {token!r}, new {added}')
        else:
            self.check(token in after and token in before and not added,
                       f'{what}: the token file holds the kept grant\'s token: {token!r}, kept {after}')

    # The checks, each on the desktop as the one before left it.

    def accepted_moves_land_exactly_and_load_dbus_lazily(self):
        start = self.client.position()
        host = self.host()
        library = DBUS_LIBRARY
        before = permissions.kept_grants(self.desktop.bus_address) if self.remembers else []
        self.check(host.exchange('{"id":"p","type":"ping"}') == '{"id":"p","ok":true,"protocol":2}', 'ping')
        self.check(host.exchange(move('r', 1, 1)) ==
                   '{"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1}',
                   'a downward move is refused')
        self.check(host.exchange(move('z', 0, 0)) == '{"id":"z","ok":true}', 'a zero move is answered')
        self.check(not host.maps(library), f'{library} is not mapped before the first accepted move')
        self.expect_moves(host, start, MOVES)
        self.check(host.maps(library), f'{library} is mapped after the first accepted move')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')
        if self.remembers:
            self.expect_kept(host, before, 'after the first grant')

    def a_kept_grant_asks_no_more(self):
        """Two more hosts in turn: no dialog, and each leaves the token of its own Start."""
        at = self.client.position()
        for index in (2, 3):
            host = self.host()
            before = permissions.kept_grants(self.desktop.bus_address)
            at = self.expect_moves(host, at, MOVES[:2], f'first move of host {index}')
            self.check(host.finish()[0] == 0, 'the host ends with status 0')
            self.expect_kept(host, before, f'host {index}', new=False)
            first = self.timings[-2][1]
            self.check(first < KEPT_FIRST_MOVE_SECONDS, f'host {index}\'s first move within '
                       f'{KEPT_FIRST_MOVE_SECONDS * 1000:.0f} ms: {first * 1000:.1f} ms')

    def two_hosts_at_once(self, state, label):
        """Two hosts of one state folder whose first moves come together:
        both accepted, one dialog where the desktop asks and none where it
        keeps the grant; the token file holds a grant the portal keeps."""
        hosts = [self.host(state=state), self.host(state=state)]
        asks = self.asks(hosts[0])
        before = permissions.kept_grants(self.desktop.bus_address) if self.remembers else []
        mark = self.client.count()
        sent = time.monotonic()
        for index, host in enumerate(hosts):
            host.send(move(f't{index}', 1, -1))
        answers = [None, None]
        answered = [None, None]
        dialogs = 0
        deadline = time.monotonic() + ANSWER_SECONDS
        while None in answers and time.monotonic() < deadline:
            waiting = [index for index, answer in enumerate(answers) if answer is None]
            ready, _, _ = select.select([hosts[index].process.stdout for index in waiting], [], [], POLL_SECONDS)
            for index in waiting:
                if hosts[index].process.stdout in ready:
                    answers[index] = hosts[index].receive(POLL_SECONDS)
                    answered[index] = time.monotonic() - sent
            shown = self.client.events_since(mark).count('unfocus')
            if self.answerer and shown > dialogs:
                # Each dialog is answered, the one that is due and any other.
                dialogs = shown
                after = self.client.count()
                self.answerer.grant(lambda seconds: self.client.wait_for(
                    lambda: 'focus' in self.client.lines[after:] or 'unfocus' in self.client.lines[after:], seconds))
        expected = 1 if asks else 0
        self.check(dialogs == expected, f'{label}: {expected} dialogs for two hosts at once, not {dialogs}')
        for index, answer in enumerate(answers):
            self.check(answer == accepted(f't{index}', 1, -1), f'{label}: host {index} is accepted: {answer}')
            if answered[index] is None:
                continue
            self.timings.append((f'first move of host {index + 1} of two at once ({label}'
                                 f'{", the dialog included" if asks else ""})', answered[index]))
            if not asks:
                self.check(answered[index] < KEPT_FIRST_MOVE_SECONDS, f'{label}: host {index + 1}\'s first move '
                           f'within {KEPT_FIRST_MOVE_SECONDS * 1000:.0f} ms: {answered[index] * 1000:.1f} ms')
        for host in hosts:
            self.check(host.finish()[0] == 0, 'the host ends with status 0')
        self.expect_relative_motions(mark, len(hosts), 1, -1, f'{label}: the two hosts\' moves')
        if self.remembers:
            token = self.token(hosts[0])
            after = permissions.kept_grants(self.desktop.bus_address)
            self.check(token in after and (token not in before) == asks,
                       f'{label}: the token file holds {"a new" if asks else "the kept"} grant\'s token: {token!r}')
        if self.answerer:
            self.place(self.client)

    def two_hosts_at_once_with_a_kept_grant_ask_nothing(self):
        self.two_hosts_at_once(None, 'kept grant')

    def two_new_hosts_at_once_ask_once(self):
        self.two_hosts_at_once(self.state_folder(), 'no grant')

    def a_removed_grant_is_asked_for_again(self):
        host = self.host()
        old = self.token(host)
        permissions.remove(self.desktop.bus_address, permissions.GRANTS, old)
        before = permissions.kept_grants(self.desktop.bus_address)
        # The token file still holds the removed token: the portal knows it no more and asks.
        mark = self.client.count()
        host.send(move('g', 1, -1))
        self.wait_for_dialog(mark, 'a host whose grant was removed')
        answer = host.receive()
        self.check(answer == accepted('g', 1, -1), f'the move after the dialog is accepted: {answer}')
        self.check(host.finish()[0] == 0, 'the host ends with status 0')
        self.expect_relative_motions(mark, 1, 1, -1, 'the move after the dialog')
        self.expect_kept(host, before, 'after the grant was removed')
        self.check(self.token(host) != old, f'a new token: {self.token(host)!r}, was {old!r}')
        self.place(self.client)

    def xwayland_without_a_portal_is_an_error(self):
        """XTEST on the compositor's Xwayland does not reach its pointer:
        without a usable portal every move is an error, never sent."""
        mark = self.client.count()
        base = self.desktop.session_environment()
        # Without a Wayland session the host takes XTEST and must see Xwayland
        # for what it is; in one it takes the portal, which is not there.
        for session_type, reason in ((None, 'Xwayland'), ('wayland', 'RemoteDesktop portal')):
            env = {key: value for key, value in base.items() if key not in ('WAYLAND_DISPLAY', 'XDG_SESSION_TYPE')}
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

    def xwayland_raw_motion_matches_each_move(self):
        """Under an X11 window of Xwayland, each move is one XI2 raw motion
        of exactly its offsets, and the X11 pointer lands where it should."""
        start = self.client.position()
        host = self.host()
        self.expect_moves(host, start, MOVES[:1], 'first move before an X11 window')
        raw = PointerClient(self.desktop, self.options.raw_client, x11=True)
        try:
            self.check(raw.wait_for(lambda: 'shown' in raw.lines, LAND_SECONDS), 'the X11 window is shown')
            self.place(raw)
            at = raw.position()
            for index, (dx, dy) in enumerate(MOVES):
                mark = raw.count()
                answer = self.timed(host, move(f'x{index}', dx, dy))
                self.check(answer == accepted(f'x{index}', dx, dy), f'move ({dx}, {dy}) is accepted: {answer}')
                at = plus(at, dx, dy)
                landed = raw.wait_for_position(at, LAND_SECONDS)
                self.check(landed == at, f'under Xwayland move ({dx}, {dy}) lands at {at}: {landed}')
                motions = raw.raw_since(mark, LAND_SECONDS)
                self.check(motions == [(dx, dy)], f'move ({dx}, {dy}) is one XI2 raw motion of it: {motions}')
        finally:
            raw.close()
        self.check(host.finish()[0] == 0, 'the host ends with status 0')
        self.place(self.client)

    def declined_consent_is_an_error_and_the_host_goes_on(self):
        start = self.client.position()
        host = self.host(state=self.state_folder())
        mark = self.client.count()
        host.send(move('d', 24, -6))
        self.wait_for_dialog(mark, 'a new host', grant=False)
        answer = json.loads(host.receive() or 'null')
        print(f'{self.desktop.name} declined: {answer}', flush=True)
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
        if self.remembers:
            self.check(self.token(host) is None, f'a declined host keeps no token: {self.token(host)!r}')

    def plasma_lets_a_pre_authorised_program_in(self):
        """An administrator's entry in the permission store (kde-authorized,
        remote-desktop, app "") lets every program that is no desktop-file
        app in without a dialog: a host new to the desktop moves at once."""
        permissions.allow(self.desktop.bus_address, 'kde-authorized', 'remote-desktop')
        self.preauthorised = True
        host = self.host(state=self.state_folder())
        self.expect_moves(host, self.client.position(), MOVES[:2], 'first move of a pre-authorised new host')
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
        began = time.monotonic()
        try:
            self.open_desktop()
            print(f'{self.desktop.name} up in {time.monotonic() - began:.1f} s', flush=True)
            checks = [self.accepted_moves_land_exactly_and_load_dbus_lazily]
            if self.remembers:
                checks += [self.a_kept_grant_asks_no_more, self.two_hosts_at_once_with_a_kept_grant_ask_nothing,
                           self.two_new_hosts_at_once_ask_once, self.a_removed_grant_is_asked_for_again]
            checks += [self.xwayland_without_a_portal_is_an_error]
            if self.asks_user:
                checks += [self.xwayland_raw_motion_matches_each_move,
                           self.declined_consent_is_an_error_and_the_host_goes_on]
            if self.plasma_asks:
                checks += [self.plasma_lets_a_pre_authorised_program_in]
            if self.asks_user:
                checks += [self.a_lost_compositor_is_answered_and_a_new_one_used]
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
    parser.add_argument('--input-client', help='nudge-kwin-input-client, which answers the dialog of Plasma 6')
    parser.add_argument('--workdir', required=True)
    options = parser.parse_args()
    # A timeout's SIGTERM ends the run through its cleanup.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.makedirs(options.workdir, exist_ok=True)
    return Suite(options).run()


if __name__ == '__main__':
    sys.exit(main())
