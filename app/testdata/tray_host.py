#!/usr/bin/python3
"""A tray host for tests, on the session bus.

  tray_host.py watch FILE       be the StatusNotifier watcher; each item that registers is
                                written to FILE as "<bus name> <object path>" (one line,
                                replaced atomically); FILE.ready appears once the name is owned
  tray_host.py labels FILE      print the menu's top-level labels, one per line, in order
  tray_host.py click FILE LABEL activate the menu item with that label, as a host's click does
  tray_host.py notifications FILE
                                be the desktop's notification server; each notification is
                                appended to FILE as "<summary>\t<body>"; FILE.ready as above
"""
import os
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def own(name, xml, path, on_call, on_get, ready_file):
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE,
                     lambda conn, n: conn.register_object(path, info, on_call, on_get, None),
                     lambda conn, n: write_atomically(ready_file, ""),
                     lambda *a: sys.exit(1))
    GLib.MainLoop().run()


def watch(record):
    items = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            # Items pass either their object path (then the sender is the bus name) or a name.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(service + obj)
            write_atomically(record, service + " " + obj + "\n")
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + obj,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    own("org.kde.StatusNotifierWatcher", WATCHER_XML, "/StatusNotifierWatcher", on_call, on_get,
        record + ".ready")


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def notifications(record):
    count = [0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            args = params.unpack()
            with open(record, "a") as f:
                f.write(args[3] + "\t" + args[4] + "\n")
            count[0] += 1
            invocation.return_value(GLib.Variant("(u)", (count[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "vorn", "1", "1.2")))
        else:
            invocation.return_value(None)

    own("org.freedesktop.Notifications", NOTIFICATIONS_XML, "/org/freedesktop/Notifications",
        on_call, None, record + ".ready")


def menu(record):
    service, obj = open(record).read().split()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu_path = bus.call_sync(service, obj, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                              None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    layout = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, ["label"])),
                           None, Gio.DBusCallFlags.NONE, 5000, None).unpack()
    children = layout[1][2]
    entries = [(c[0], c[1].get("label", "")) for c in children]
    return bus, service, menu_path, entries


def main():
    command, record = sys.argv[1], sys.argv[2]
    if command == "watch":
        watch(record)
    elif command == "notifications":
        notifications(record)
    elif command == "labels":
        for _, label in menu(record)[3]:
            print(label)
    elif command == "click":
        bus, service, menu_path, entries = menu(record)
        ids = [i for i, label in entries if label == sys.argv[3]]
        if not ids:
            sys.exit("no menu item " + sys.argv[3])
        bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
