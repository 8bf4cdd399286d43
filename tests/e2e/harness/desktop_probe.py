"""The desktop side of a test's session bus, run by the system's python3
(which has python3-gi and python3-dbusmock): reads what the mock
notification service was asked, makes it emit its signals, and listens for
the launcher entry's Update signals.

    desktop_probe.py calls                      JSON list of Notify calls
    desktop_probe.py closed                     JSON list of the ids closed
    desktop_probe.py emit SIGNAL SIGNATURE JSON-ARGS
    desktop_probe.py listen                     one JSON line per Update
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def plain(value):
    """A GVariant's unpacked value as JSON can hold it."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return list(value)
    return value


def main() -> None:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    command = sys.argv[1]
    if command == "calls":
        reply = bus.call_sync(NAME, PATH, MOCK, "GetMethodCalls", GLib.Variant("(s)", ("Notify",)),
                              GLib.VariantType("(a(tav))"), Gio.DBusCallFlags.NONE, 10000, None)
        calls = []
        for _, args in reply.unpack()[0]:
            app, replaces, icon, summary, body, actions, hints, timeout = [plain(a) for a in args]
            calls.append({"app_name": app, "replaces_id": replaces, "app_icon": icon, "summary": summary,
                          "body": body, "actions": actions, "hints": hints, "timeout": timeout})
        print(json.dumps(calls))
    elif command == "closed":
        reply = bus.call_sync(NAME, PATH, MOCK, "GetMethodCalls", GLib.Variant("(s)", ("CloseNotification",)),
                              GLib.VariantType("(a(tav))"), Gio.DBusCallFlags.NONE, 10000, None)
        print(json.dumps([plain(args[0]) for _, args in reply.unpack()[0]]))
    elif command == "emit":
        signal, signature, args = sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
        variants = [GLib.Variant(t, a) for t, a in zip(signature, args)]
        bus.call_sync(NAME, PATH, MOCK, "EmitSignal", GLib.Variant("(sssav)", (NAME, signal, signature, variants)),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
    elif command == "listen":
        def on_update(connection, sender, path, interface, signal, parameters):
            uri, properties = parameters.unpack()
            print(json.dumps({"sender": sender, "path": path, "uri": uri, "properties": plain(properties)}),
                  flush=True)
        bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                             Gio.DBusSignalFlags.NONE, on_update)
        print(json.dumps({"listening": True}), flush=True)
        GLib.MainLoop().run()
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
