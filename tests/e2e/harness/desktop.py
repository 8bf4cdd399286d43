"""The desktop's services on a test's own session bus: a notification
service (python-dbusmock's notification_daemon template) and a listener for
the launcher entry's Update signals (the badge and progress that docks and
panels read). Both run under the system's python3, where Debian's
python3-dbusmock and python3-gi are installed.

    services = DesktopServices(bus).start()     # bus: a started SessionBus
    services.wait_notification(lambda n: n["summary"] == "...")
    services.invoke(1, "default")               # as a click on notice 1
    services.wait_launcher(lambda p: p.get("count") == 3)
"""

import contextlib
import json
import os
import subprocess

from .client import SessionBus, _kill_group, wait_until

SYSTEM_PYTHON = "/usr/bin/python3"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_probe.py")


class DesktopServices:
    def __init__(self, bus: SessionBus):
        self.bus = bus
        self._mock: subprocess.Popen | None = None
        self._listener: subprocess.Popen | None = None
        self._updates_file = os.path.join(bus.run_dir, "launcher-updates.jsonl")
        self.liveness = None

    def environment(self) -> dict[str, str]:
        return {**self.bus.environment(), "DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    def start(self) -> "DesktopServices":
        env = self.environment()
        log = open(os.path.join(self.bus.run_dir, "notification-service.log"), "wb")
        self._mock = subprocess.Popen([SYSTEM_PYTHON, "-m", "dbusmock", "--template", "notification_daemon"],
                                      env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                      start_new_session=True)
        log.close()
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.Notifications"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = open(self._updates_file, "wb")
        self._listener = subprocess.Popen([SYSTEM_PYTHON, PROBE, "listen"], env=env, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=subprocess.DEVNULL, start_new_session=True)
        out.close()
        wait_until(lambda: os.path.getsize(self._updates_file) > 0, 20, "the launcher listener to start")
        return self

    def _probe(self, *args: str) -> str:
        return subprocess.run([SYSTEM_PYTHON, PROBE, *args], env=self.environment(), check=True,
                              capture_output=True, text=True, timeout=30).stdout

    # -- notifications ----------------------------------------------------------------

    def notifications(self) -> list[dict]:
        """Every Notify call so far, in order, with the id the mock answered
        (it counts from 1): app_name, app_icon, summary, body, actions
        (key, label, key, label...), hints."""
        calls = json.loads(self._probe("calls"))
        for number, call in enumerate(calls, start=1):
            call["id"] = call["replaces_id"] or number
        return calls

    def wait_notification(self, predicate, timeout: float = 20.0, what: str = "a notification") -> dict:
        seen = []

        def find():
            nonlocal seen
            seen = self.notifications()
            return next((n for n in seen if predicate(n)), None)
        try:
            return wait_until(find, timeout, what, interval=0.2, liveness=self.liveness)
        except AssertionError as error:
            raise AssertionError(f"{error}; notifications: {seen}") from None

    def closed(self) -> list[int]:
        """The ids of the notices the client took off the screen, in order."""
        return json.loads(self._probe("closed"))

    def invoke(self, notification_id: int, key: str = "default", token: str | None = None) -> None:
        """What the service sends when the user clicks the notice (key
        "default") or one of its buttons; with `token`, the activation token
        it hands over first."""
        if token is not None:
            self._probe("emit", "ActivationToken", "us", json.dumps([notification_id, token]))
        self._probe("emit", "ActionInvoked", "us", json.dumps([notification_id, key]))

    # -- the launcher entry -----------------------------------------------------------

    def launcher_updates(self) -> list[dict]:
        """Every Update signal so far: sender, path, uri, properties."""
        with open(self._updates_file) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [line for line in lines if "listening" not in line]

    def wait_launcher(self, predicate, timeout: float = 20.0, what: str = "a launcher update") -> dict:
        def find():
            return next((u for u in self.launcher_updates() if predicate(u["properties"])), None)
        try:
            return wait_until(find, timeout, what, interval=0.1, liveness=self.liveness)
        except AssertionError as error:
            raise AssertionError(f"{error}; updates: {self.launcher_updates()}") from None

    def stop(self) -> None:
        for proc in (self._listener, self._mock):
            if proc is not None:
                with contextlib.suppress(Exception):
                    _kill_group(proc)
        self._listener = self._mock = None
