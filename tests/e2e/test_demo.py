"""The demo as a new user runs it without a display: tools/demo.py with the
ports it used to need taken, a fresh HOME and its own TMPDIR, a path so long
that a socket made under it would not fit in the 107 bytes a socket path has. It must end by
itself, save a login in a keyring of its own, show the pane with the chat,
leave two screenshots that show something, and leave no process and no file
behind."""

import contextlib
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import uuid

import harness

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "tools" / "demo.py"
TAKEN_PORTS = (18080, 18443)   # what the demo once listened on


def occupy(port: int) -> socket.socket | None:
    """A listener on 127.0.0.1:port; None when someone else holds it already."""
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        s.listen()
        return s
    except OSError:
        s.close()
        return None


def files_under(path: pathlib.Path) -> list[str]:
    return sorted(str(p.relative_to(path)) for p in path.rglob("*"))


def processes_of(marker: str, root: str) -> list[int]:
    """Live processes that carry `marker` in their environment, or whose
    environment or working directory points into `root` (the client's
    processes get an environment of their own, with a home under root)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if (f"KORVEL_DEMO_TEST={marker}".encode() in env or cwd.startswith(root)
                or any(item.partition(b"=")[2].startswith(root.encode()) for item in env)):
            found.append(int(entry))
    return found


def end_processes(marker: str, root: str) -> None:
    for pid in processes_of(marker, root):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def colours(png: pathlib.Path) -> int:
    done = subprocess.run(["identify", "-format", "%k", str(png)], capture_output=True, text=True, check=True)
    return int(done.stdout)


class HeadlessDemo(unittest.TestCase):
    def test_runs_the_tour_and_leaves_nothing_behind(self):
        config = harness.load_config()
        build = pathlib.Path(config.require_client()).resolve().parents[2]
        root = pathlib.Path(tempfile.mkdtemp(prefix="korvel-demo-test-"))
        self.addCleanup(shutil.rmtree, root, True)
        home, tmp, out = root / "home", root / ("tmp-" + "d" * 40) / ("nested-" + "e" * 40) / "tmp", root / "out"
        for d in (home, tmp, out):
            d.mkdir(parents=True)
        self.assertGreater(len(str(tmp)), 107 - len("/xdg-runtime/webkitgtk/bus-proxy-XXXXXX"))
        held = [s for s in map(occupy, TAKEN_PORTS) if s is not None]
        self.addCleanup(lambda: [s.close() for s in held])

        # The demo's short runtime folders go into a folder of this test's
        # own: other tests make theirs in /tmp meanwhile.
        short_tmp = pathlib.Path(tempfile.mkdtemp(prefix="kd", dir="/tmp"))
        self.addCleanup(shutil.rmtree, short_tmp, True)
        marker = uuid.uuid4().hex
        self.addCleanup(end_processes, marker, str(root))  # so that a failed run leaves nothing either
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env.update(HOME=str(home), TMPDIR=str(tmp), KORVEL_DEMO_TEST=marker, KORVEL_E2E_SHORT_TMP=str(short_tmp))
        demo = subprocess.Popen([sys.executable, str(DEMO), str(build), "--out", str(out)], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
        try:
            output, _ = demo.communicate(timeout=180)
        except subprocess.TimeoutExpired:
            os.killpg(demo.pid, signal.SIGKILL)
            output, _ = demo.communicate()
            self.fail(f"the demo did not end by itself:\n{output}")
        self.assertEqual(demo.returncode, 0, output)

        reports = {line.split(" page: ", 1)[0]: json.loads(line.split(" page: ", 1)[1])
                   for line in output.splitlines() if line.startswith(("login page: {", "workspace page: {"))}
        self.assertEqual(reports["login"]["saved"], "answered null", output)
        self.assertIn("demo@example.com", reports["login"]["accounts"], output)
        steps = reports["workspace"]["steps"]
        self.assertEqual((steps["bind"], steps["show"], steps["login-status"]), ("bound", "true", "signed-in"), output)
        self.assertTrue(steps["snapshot"].startswith("active"), output)
        # The voice message was read back before the picture was taken.
        self.assertEqual(steps["audio"], "ready", output)

        shots = [out / "demo-login.png", out / "demo-workspace.png"]
        for shot in shots:
            self.assertTrue(shot.is_file(), output)
            self.assertGreater(colours(shot), 32, f"{shot.name} looks blank")
        self.assertNotEqual(shots[0].read_bytes(), shots[1].read_bytes())

        with self.assertRaises(ProcessLookupError):
            os.killpg(demo.pid, 0)
        # The demo stops everything it started before it exits.
        self.assertEqual(processes_of(marker, str(root)), [])
        self.assertEqual(files_under(home), [])
        self.assertEqual(files_under(tmp), [])
        # Nor the short runtime folder it made outside TMPDIR for the sockets.
        self.assertEqual(sorted(short_tmp.iterdir()), [])


if __name__ == "__main__":
    harness.main()
