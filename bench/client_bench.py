"""What the benches that drive the test client share: the fixture's
environment from a build of the test preset, the workspace's bind and first
"show", bench programs on a headless display, the memory of a program's
processes, and running a bench case."""

import json
import os
import statistics
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from harness import Answer, wait_until  # noqa: E402


def use_build(build_dir: str) -> str:
    """Points the e2e harness at the client and fixture files of a build of
    the test preset (variables already set win); answers the build's
    absolute path."""
    build = os.path.abspath(build_dir)
    env = {
        "KORVEL_E2E_CLIENT": os.path.join(build, "src", "shell", "korvel-desktop"),
        "KORVEL_E2E_CERT": os.path.join(build, "fixture-certs", "server.pem"),
        "KORVEL_E2E_KEY": os.path.join(build, "fixture-certs", "server.key"),
        "KORVEL_E2E_CA": os.path.join(build, "fixture-certs", "ca.pem"),
        "KORVEL_E2E_NO_TLS": os.path.join(build, "tests", "e2e", "no_tls.so"),
    }
    for k, v in env.items():
        os.environ.setdefault(k, v)
    return build


def bind(case: harness.ClientTestCase, page) -> None:
    """The workspace page's bind, with a lease of two minutes."""
    case.fixture.bind.answer(Answer.lease(lease_ms=120000))
    bound = page.run(f"return await H.settle(window.__KORVEL_WHATSAPP_NATIVE__.bind("
                     f"{json.dumps(harness.ticket())}));", timeout=30)
    case.assertTrue(bound["ok"], bound)


def open_pane(case: harness.ClientTestCase, page, first: dict, then: dict | None = None) -> None:
    """Binds and asks for "show" at `first`, which makes the pane; once its
    page has loaded, "show" at `then` (`first` again when None) shows it."""
    page.run("window.__loads = []; window.addEventListener('korvel-whatsapp-load', "
             "(e) => window.__loads.push(e.detail)); return null;")
    bind(case, page)
    show = "return await window.__KORVEL_WHATSAPP_NATIVE__.layout(%s);"
    case.assertIs(page.run(show % json.dumps(dict(first, action="show"))), False)
    wait_until(lambda: page.eval("window.__loads").count(True) >= 1, 30, "the pane's page")
    case.assertIs(page.run(show % json.dumps(dict(then or first, action="show"))), True)


def run_headless(program: str, *args) -> dict:
    """Runs a bench program on a display of its own; its last line of
    output, read as JSON."""
    done = subprocess.run([os.path.join(ROOT, "tests", "shell", "run-headless.sh"), program, *map(str, args)],
                          capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        sys.exit(f"{os.path.basename(program)} failed:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def run_case(case: type) -> int:
    """Runs the bench's test case; the exit status to end with."""
    suite = unittest.TestLoader().loadTestsFromTestCase(case)
    return 0 if unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful() else 1


# -- memory ----------------------------------------------------------------------------

# The roles whose memory is summed, by executable name ("ui" is the program
# itself); bwrap, xdg-dbus-proxy and the session bus are shown apart.
ROLES = (("ui", "UI process"), ("WebKitWebProcess", "web processes"),
         ("WebKitNetworkProcess", "network processes"))


def descendants(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), ()):
            found.append(child)
            stack.append(child)
    return found


def rollup_kb(pid: int) -> dict[str, int] | None:
    """Rss and Pss of a process, in kB."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line and not line.startswith(" "))
        return {k: int(fields[k].split()[0]) for k in ("Rss", "Pss")}
    except (OSError, ValueError, KeyError):
        return None


def memory(program: harness.Client, binary: str, samples: int, interval: float) -> dict:
    """Rss and Pss (MB) summed per role over the processes below the
    program's session; the median of `samples` readings `interval` apart."""
    binary = os.path.realpath(binary)
    readings = []
    for i in range(samples):
        if i:
            time.sleep(interval)
        by_role: dict[str, dict] = {}
        for pid in descendants(program.proc.pid):
            values = rollup_kb(pid)
            if values is None:
                continue
            try:
                exe = os.path.realpath(f"/proc/{pid}/exe")
            except OSError:
                continue
            role = "ui" if exe == binary else os.path.basename(exe)
            role = role if role in dict(ROLES) else "other"
            entry = by_role.setdefault(role, {"processes": 0, "rss_mb": 0.0, "pss_mb": 0.0})
            entry["processes"] += 1
            entry["rss_mb"] += values["Rss"] / 1024
            entry["pss_mb"] += values["Pss"] / 1024
        readings.append(by_role)
    out = {}
    for role in [r for r, _ in ROLES] + ["other"]:
        rows = [r.get(role, {"processes": 0, "rss_mb": 0.0, "pss_mb": 0.0}) for r in readings]
        out[role] = {k: statistics.median(row[k] for row in rows) for k in ("processes", "rss_mb", "pss_mb")}
    for k in ("rss_mb", "pss_mb"):
        out["total_" + k] = sum(out[r][k] for r, _ in ROLES)
    return out
