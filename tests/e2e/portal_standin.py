#!/usr/bin/python3
"""A stand-in for the desktop portal's suspend guard on the test's private session bus: it
owns org.freedesktop.portal.Desktop, answers Inhibit with a request handle of its own, and
prints "ready <its unique name>" once it owns the name, then one line for each thing a
caller does, as it happens:

    inhibit <flags> <handle>     a caller asked not to suspend
    close <handle>               the caller let go (Request.Close)
    gone <handle>                the caller left the bus while holding it (the portal lets go)

Run with Debian's /usr/bin/python3 (GLib's D-Bus through python3-gi)."""

import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg type="s" name="window" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>"""
REQUEST_XML = """
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>"""

held = {}  # handle -> (caller, registration id)
count = [0]


def say(line):
    print(line)
    sys.stdout.flush()


def release(connection, handle, how):
    caller, registration = held.pop(handle)
    connection.unregister_object(registration)
    say("%s %s" % (how, handle))


def request_call(connection, sender, path, interface, method, params, invocation):
    if path in held and held[path][0] == sender:
        release(connection, path, "close")
    invocation.return_value(None)


def portal_call(connection, sender, path, interface, method, params, invocation):
    window, flags, options = params.unpack()
    count[0] += 1
    handle = "/org/freedesktop/portal/desktop/request/%s/t%d" % (sender[1:].replace(".", "_"), count[0])
    registration = connection.register_object(handle, Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0],
                                              request_call, None, None)
    held[handle] = (sender, registration)
    say("inhibit %d %s" % (flags, handle))
    invocation.return_value(GLib.Variant("(o)", (handle,)))


def owner_changed(connection, sender, path, interface, signal, params):
    name, old, new = params.unpack()
    if new == "":
        for handle in [h for h, (caller, _) in held.items() if caller == name]:
            release(connection, handle, "gone")


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/portal/desktop", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                        portal_call, None, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)

    def acquired(*_):
        say("ready " + bus.get_unique_name())

    def lost(*_):
        say("name lost")
        loop.quit()
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lost)
    loop.run()


if __name__ == "__main__":
    main()
