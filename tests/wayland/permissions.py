"""The portal's permission store (org.freedesktop.impl.portal.PermissionStore)
on a desktop's bus, as a user's tools (flatpak permission-set) change it:
where xdg-desktop-portal keeps RemoteDesktop grants (the table
"remote-desktop", one entry per restore token) and Plasma its
pre-authorisations (the table "kde-authorized", entry "remote-desktop").
"""

from gi.repository import Gio, GLib

from session import bus_connection

SERVICE = 'org.freedesktop.impl.portal.PermissionStore'
PATH = '/org/freedesktop/impl/portal/PermissionStore'
CALL_MILLISECONDS = 20000
GRANTS = 'remote-desktop'  # xdg-desktop-portal's table of kept RemoteDesktop grants


def call(bus_address, method, parameters, reply=None):
    connection = bus_connection(bus_address)
    try:
        result = connection.call_sync(SERVICE, PATH, SERVICE, method, parameters,
                                      GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                                      CALL_MILLISECONDS, None)
        return result.unpack() if result else None
    finally:
        connection.close_sync(None)


def entries(bus_address, table):
    """The ids of a table's entries; none when the table does not exist."""
    try:
        return call(bus_address, 'List', GLib.Variant('(s)', (table,)), '(as)')[0]
    except GLib.Error as error:
        if 'NotFound' in error.message or 'not found' in error.message.lower():
            return []
        raise


def kept_grants(bus_address):
    """The restore tokens whose grants the portal keeps."""
    return sorted(entries(bus_address, GRANTS))


def remove(bus_address, table, id):
    call(bus_address, 'Delete', GLib.Variant('(ss)', (table, id)))


def allow(bus_address, table, id, app=''):
    """Sets app's permission of the entry to "yes" (app '' is every program that is no desktop-file app)."""
    call(bus_address, 'SetPermission', GLib.Variant('(sbssas)', (table, True, id, app, ['yes'])))
