"""The test's own hands on a headless mutter: a session of mutter's
org.gnome.Mutter.RemoteDesktop API, separate from the one the portal opens
for the host. It presses keys (to answer the portal's consent dialog) and
moves the pointer (to put it at a known place before the host moves it).

Mutter ties a session to the connection that created it, so one connection
carries every call.
"""

import time

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

from session import bus_connection  # noqa: E402

SERVICE = 'org.gnome.Mutter.RemoteDesktop'
PATH = '/org/gnome/Mutter/RemoteDesktop'
SESSION = 'org.gnome.Mutter.RemoteDesktop.Session'
CALL_MILLISECONDS = 20000

KEYSYMS = {'Shift': 0xffe1, 'Tab': 0xff09, 'space': 0x20, 'Alt': 0xffe9, 's': 0x73, 'i': 0x69, 'Escape': 0xff1b}
# GNOME 43's remote desktop dialog: Tab to the device choice, space to tick
# it, Alt+s for "Share"; Escape cancels it. GNOME 48 and later: Alt+i ticks
# "Allow Remote Interaction", Alt+s shares ("Remember This Selection" is
# ticked already). The dialog takes a moment to update its buttons after
# each key (keys sent back to back are lost), so the keys come at a
# person's pace and "Share" is pressed until the dialog closes.
GRANT_KEYS = {43: (('Tab',), ('space',)), 48: (('Alt', 'i'),)}
KEY_GAP_SECONDS = 1.0
SHARE_TRIES = 4
SHARE_SECONDS = 5  # the dialog closed after "Share"
FAR_AWAY = 100000  # a relative motion that pins the pointer to the screen's edge


class MutterInput:
    def __init__(self, bus_address, version):
        """version: mutter's major version, which says the dialog's keys."""
        self.grant_keys = GRANT_KEYS[max(known for known in GRANT_KEYS if known <= version)]
        self.connection = bus_connection(bus_address)
        self.session = self.call(PATH, SERVICE, 'CreateSession', None, '(o)')[0]
        self.call(self.session, SESSION, 'Start')

    def call(self, path, interface, method, parameters=None, reply=None):
        result = self.connection.call_sync(SERVICE, path, interface, method, parameters,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NONE, CALL_MILLISECONDS, None)
        return result.unpack() if result else None

    def key(self, name, pressed):
        self.call(self.session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (KEYSYMS[name], pressed)))

    def chord(self, names):
        """Presses the keys in order and releases them in reverse."""
        for name in names:
            self.key(name, True)
        for name in reversed(names):
            self.key(name, False)

    def grant(self, closed):
        """Answers the consent dialog with "Share"; closed(seconds) says
        whether the dialog closed within seconds."""
        for names in self.grant_keys:
            self.chord(names)
            time.sleep(KEY_GAP_SECONDS)
        for _ in range(SHARE_TRIES):
            self.chord(('Alt', 's'))
            if closed(SHARE_SECONDS):
                return True
        return False

    def decline(self, closed):
        self.chord(('Escape',))
        return closed(SHARE_SECONDS)

    def wake_keyboard(self):
        """Mutter adds the session's keyboard to the seat with its first key."""
        self.chord(('Shift',))

    def move(self, dx, dy):
        self.call(self.session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (dx, dy)))

    def place(self, x, y):
        """Puts the pointer at x, y from the top left corner of the screen."""
        self.move(-FAR_AWAY, -FAR_AWAY)
        self.move(x, y)

    def close(self):
        try:
            self.call(self.session, SESSION, 'Stop')
            self.connection.close_sync(None)
        except GLib.Error:
            pass  # the compositor or the bus is gone, and the session with it
