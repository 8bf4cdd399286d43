"""Reads the accessibility tree that a program exposes over AT-SPI, run by
the system's python3 (python3-pyatspi): every node of the application
named NAME, depth first, as JSON (role, name, text, child count), with the
names of every application on the accessibility bus.

    atspi_probe.py NAME [MAX_NODES]
"""

import json
import sys

import pyatspi


def text_of(node) -> str:
    try:
        text = node.queryText()
        return text.getText(0, min(text.characterCount, 200))
    except Exception:
        return ""


def walk(node, depth, out, limit):
    if len(out) >= limit:
        return
    try:
        out.append({"depth": depth, "role": node.getRoleName(), "name": node.name or "", "text": text_of(node),
                    "children": node.childCount})
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out, limit)
    except Exception as error:
        out.append({"depth": depth, "error": str(error)})


def main() -> None:
    name = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    apps = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        apps.append(app.name)
        if app.name == name:
            walk(app, 0, out, limit)
    print(json.dumps({"applications": apps, "nodes": out}, ensure_ascii=False))


if __name__ == "__main__":
    main()
