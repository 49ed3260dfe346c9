#!/usr/bin/python3
"""A desktop notification server for the tests, on the session bus the
environment names (a private dbus-daemon of the test's own).

It records every Notify call as one JSON line in --log and offers the
test's own interface org.ferrovox.TestNotifications on the same object:
Invoke(id, key) sends ActionInvoked for a notification as a click would,
Close(id) sends NotificationClosed. With --no-actions it does not announce
the "actions" capability, as servers that draw no buttons do."""
import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
TEST_IFACE = "org.ferrovox.TestNotifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log, actions):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.actions = actions
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "icon-static"] + (["actions"] if self.actions else [])

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fv-test-notifications", "ferrovox", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        nid = self.next_id
        self.next_id += 1
        record = {"id": nid, "app_name": str(app_name), "app_icon": str(app_icon), "summary": str(summary),
                  "body": str(body), "actions": [str(a) for a in actions],
                  "hints": {str(k): str(v) for k, v in hints.items()}, "timeout": int(timeout)}
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method(TEST_IFACE, in_signature="us", out_signature="")
    def Invoke(self, nid, key):
        self.ActionInvoked(dbus.UInt32(nid), key)

    @dbus.service.method(TEST_IFACE, in_signature="u", out_signature="")
    def Close(self, nid):
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--no-actions", action="store_true")
    parser.add_argument("--ready", required=True, help="a file written once the name is owned")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    server = Server(bus, args.log, not args.no_actions)
    with open(args.ready, "w") as f:
        f.write("ready\n")
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
