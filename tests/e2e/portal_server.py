#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal's Screenshot interface on the session bus
the environment names, for the tests where no real portal can run (the
wlroots backend needs PipeWire). It speaks the portal's request protocol:
Screenshot(parent_window, options) returns the request object
/org/freedesktop/portal/desktop/request/<sender>/<handle_token>, which then
sends Response(code, results): 0 with results["uri"] pointing at a copy of
--picture, or 1 (the user cancelled) with --answer cancel. Every call's
options go to --log as one JSON line."""
import argparse
import json
import shutil

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.count = 0
        self.requests = []

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        token = str(options.get("handle_token", "t"))
        path = PATH + "/request/" + sender[1:].replace(".", "_") + "/" + token
        with open(self.args.log, "a") as f:
            f.write(json.dumps({"parent": str(parent), "token": token,
                                "interactive": bool(options.get("interactive", False))}) + "\n")
        request = Request(self.bus, path)
        self.requests.append(request)

        def answer():
            if self.args.answer == "cancel":
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
            else:
                self.count += 1
                taken = "%s/Screenshot-%d.png" % (self.args.folder, self.count)
                shutil.copyfile(self.args.picture, taken)
                request.Response(dbus.UInt32(0), dbus.Dictionary({"uri": "file://" + taken.replace(" ", "%20")},
                                                                  signature="sv"))
            return False

        GLib.timeout_add(200, answer)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--folder", required=True, help="where the portal saves its pictures")
    parser.add_argument("--answer", default="ok", choices=["ok", "cancel"])
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    portal = Portal(bus, args)
    with open(args.ready, "w") as f:
        f.write("ready\n")
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
