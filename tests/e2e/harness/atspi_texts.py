"""Prints, as JSON, the texts in the accessibility tree of one process:
[{"role": ..., "name": ..., "text": ...}, ...] for every node with a name
or a text. Run with the system's Python (it needs the Atspi bindings) on the
client's session bus: python3 atspi_texts.py PID"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        text = ""
        try:
            iface = node.get_text_iface()
            if iface is not None:
                text = Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface)) or ""
        except Exception:
            pass
        if name or text:
            out.append({"role": role, "name": name, "text": text})
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), out, depth + 1)
    except Exception:
        return


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, out)
        except Exception:
            continue
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
