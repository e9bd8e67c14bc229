#!/usr/bin/python3
"""A stand-in for nudge-host that moves the pointer through the
RemoteDesktop portal (Gio, loaded by the first accepted move), to check the
Wayland suite itself: `suite.py DESKTOP --host tests/wayland/portal-standin.py
--dbus-library libgio-2.0.so.0`. It answers ping and move as the host does,
without the host's request checks beyond the envelope.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import frames  # noqa: E402

PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
REMOTE_DESKTOP = 'org.freedesktop.portal.RemoteDesktop'
POINTER = 2
CONSENT_SECONDS = 60


class Portal:
    def __init__(self):
        import gi
        gi.require_version('Gio', '2.0')
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace('.', '_')
        self.tokens = 0
        self.session = None
        self.closed = False
        self.declined = False

    def token(self):
        self.tokens += 1
        return f'nudge{os.getpid()}_{self.tokens}'

    def request(self, method, arguments, seconds):
        """Calls a portal method that answers through a Request's Response signal."""
        GLib = self.GLib
        token = self.token()
        arguments[-1]['handle_token'] = GLib.Variant('s', token)
        handle = f'/org/freedesktop/portal/desktop/request/{self.sender}/{token}'
        answer = []
        loop = GLib.MainLoop()

        def on_response(connection, sender, path, interface, signal, parameters):
            answer.append(parameters.unpack())
            loop.quit()

        subscription = self.bus.signal_subscribe(PORTAL, 'org.freedesktop.portal.Request', 'Response', handle, None,
                                                 self.Gio.DBusSignalFlags.NONE, on_response)
        try:
            self.bus.call_sync(PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method, GLib.Variant(*arguments_type(method,
                               arguments)), None, self.Gio.DBusCallFlags.NONE, seconds * 1000, None)
            GLib.timeout_add_seconds(seconds, loop.quit)
            if not answer:
                loop.run()
        finally:
            self.bus.signal_unsubscribe(subscription)
        return answer[0] if answer else None

    def open(self):
        GLib = self.GLib
        answer = self.request('CreateSession', [{'session_handle_token': GLib.Variant('s', self.token())}], 20)
        if not answer or answer[0] != 0:
            return 'the portal did not create a session'
        self.session = answer[1]['session_handle']
        self.closed = False
        self.bus.signal_subscribe(PORTAL, 'org.freedesktop.portal.Session', 'Closed', self.session, None,
                                  self.Gio.DBusSignalFlags.NONE, lambda *_: setattr(self, 'closed', True))
        self.bus.signal_subscribe('org.freedesktop.DBus', 'org.freedesktop.DBus', 'NameOwnerChanged',
                                  '/org/freedesktop/DBus', PORTAL, self.Gio.DBusSignalFlags.NONE,
                                  lambda *arguments: setattr(self, 'closed', self.closed or not arguments[5][2]))
        answer = self.request('SelectDevices', [self.session, {'types': GLib.Variant('u', POINTER)}], 20)
        if not answer or answer[0] != 0:
            return 'the portal refused the pointer'
        answer = self.request('Start', [self.session, '', {}], CONSENT_SECONDS)
        if not answer:
            return 'no answer from the desktop in time'
        if answer[0] != 0:
            self.declined = True
            return 'the desktop declined remote pointer control'
        return None

    def move(self, dx, dy):
        GLib = self.GLib
        while GLib.MainContext.default().iteration(False):
            pass  # delivers a Closed signal that came in the meantime
        if self.declined:
            return 'the desktop declined remote pointer control'
        if self.closed:
            self.session = None
            self.closed = False
            return 'the remote desktop session was lost'
        if self.session is None:
            fault = self.open()
            if fault:
                self.session = None
                return fault
        try:
            self.bus.call_sync(PORTAL, PORTAL_PATH, REMOTE_DESKTOP, 'NotifyPointerMotion',
                               GLib.Variant('(oa{sv}dd)', (self.session, {}, float(dx), float(dy))), None,
                               self.Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error as error:
            self.session = None
            return 'the remote desktop session was lost: ' + error.message
        return None


def arguments_type(method, arguments):
    signature = {'CreateSession': '(a{sv})', 'SelectDevices': '(oa{sv})', 'Start': '(osa{sv})'}[method]
    return signature, tuple(arguments)


def answer(request, portal):
    response = {'id': request.get('id', ''), 'ok': True}
    if request.get('type') == 'ping':
        response['protocol'] = 2
        return response
    dx, dy = request.get('dx'), request.get('dy')
    fault = None
    if dy > 0:
        fault = 'downward vertical movement is blocked'
    elif dy < -6:
        fault = 'upward vertical movement exceeds 6 counts'
    elif abs(dx) > 24:
        fault = 'horizontal movement exceeds 24 counts'
    elif dx or dy:
        try:
            if portal[0] is None:
                portal[0] = Portal()
            fault = portal[0].move(dx, dy)
        except Exception as error:
            fault = f'no RemoteDesktop portal: {error}'
            portal[0] = None
        if not fault:
            response['sent'] = 1
    if fault:
        response = {'id': response['id'], 'ok': False, 'error': fault}
    response.update({key: value for key, value in (('dx', dx), ('dy', dy)) if value})
    return response


def main():
    portal = [None]
    pending = b''
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            return
        pending += chunk
        bodies, pending = frames.split(pending)
        for body in bodies:
            reply = json.dumps(answer(json.loads(body), portal), separators=(',', ':')).encode()
            os.write(1, frames.frame(reply))


if __name__ == '__main__':
    main()
