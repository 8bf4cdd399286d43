"""Running the real client: a private Xvfb display, a throw-away home with
its own XDG directories and a recording URL handler, and the client itself
inside its own D-Bus session (and, on request, an unlocked keyring)."""

import atexit
import contextlib
import glob
import os
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import uuid

from . import config as cfg
from . import xwin

KEEP = os.environ.get("KORVEL_E2E_KEEP") == "1"   # keep temporary homes for a look afterwards

# Desktop handler schemes the recorder is registered for: the client may hand
# over https and mailto, and must not hand over the others.
RECORDED_SCHEMES = ("https", "http", "mailto", "tel")


def wait_until(predicate, timeout: float, what: str, interval: float = 0.05, liveness=None):
    """Polls `predicate` until it answers something true; returns that.
    `liveness` (optional) is called in between and raises when waiting on is
    pointless (the client has ended)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if liveness is not None:
            liveness()
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def _kill_group(proc: subprocess.Popen, grace: float = 5.0) -> None:
    if proc.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(grace)


class Display:
    """An Xvfb server on a free display number (Xvfb picks it: -displayfd)."""

    def __init__(self, size: str = "1600x1000x24"):
        self.size = size
        self.name: str | None = None
        self._proc: subprocess.Popen | None = None

    def start(self) -> "Display":
        # A random high number rather than the first free one: X servers of
        # other test runs in other network namespaces do not see each
        # other's abstract sockets, and two of them on one number would fight
        # over the socket file that sandboxed engine processes connect to.
        rng = random.SystemRandom()
        for _ in range(50):
            number = rng.randrange(100, 900)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            if self._try(number):
                self.name = f":{number}"
                return self
        raise AssertionError("no free X display number for Xvfb")

    def _try(self, number: int) -> bool:
        """Starts Xvfb on `number`; False when the number was taken meanwhile."""
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        answer = b""
        deadline = time.monotonic() + 20
        try:
            # Xvfb writes the number once it accepts clients.
            while not answer.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    _kill_group(proc)
                    raise AssertionError("Xvfb did not report its display within 20s")
                chunk = os.read(read_end, 16)
                if not chunk:
                    proc.wait(5)
                    return False
                answer += chunk
        finally:
            os.close(read_end)
        self._proc = proc
        return True

    def stop(self) -> None:
        if self._proc is not None:
            _kill_group(self._proc)
            self._proc = None


_shared_display: Display | None = None


def shared_display() -> Display:
    """One display for the whole test process, stopped when it exits."""
    global _shared_display
    if _shared_display is None:
        _shared_display = Display().start()
        atexit.register(_shared_display.stop)
    return _shared_display


# A Unix socket's path has at most 107 bytes, and the client's processes make
# theirs under XDG_RUNTIME_DIR; the longest is the engine's accessibility bus
# proxy.
SOCKET_PATH_MAX = 107
LONGEST_SOCKET_NAME = len("/webkitgtk/a11y-proxy-XXXXXX")
# Where those short folders go; a test that checks none is left behind names a
# folder of its own, since other tests make theirs in /tmp at the same time.
SHORT_TMP = os.environ.get("KORVEL_E2E_SHORT_TMP", "/tmp")


class ClientHome:
    """A temporary home: HOME and the XDG directories, the download directory
    (set through user-dirs.dirs), and a desktop handler registered for
    https, http, mailto and tel that appends each URL it is given to a file.
    Two client runs with the same ClientHome share every file the client
    keeps (restart tests)."""

    def __init__(self, config: cfg.Config, keyring_password: str = "korvel-e2e", prefix: str = "korvel-e2e-"):
        self.config = config
        self.keyring_password = keyring_password
        self.root = tempfile.mkdtemp(prefix=prefix)
        # The runtime directories go beside the rest while their sockets'
        # paths fit, else into a short folder of their own under /tmp
        # (TMPDIR may be any depth).
        self.runtime_root = self.root
        if len(self.root) + len("/run-999/xdg-runtime") + LONGEST_SOCKET_NAME > SOCKET_PATH_MAX:
            self.runtime_root = tempfile.mkdtemp(prefix="kr-", dir=SHORT_TMP)
            if len(self.runtime_root) + len("/run-999/xdg-runtime") + LONGEST_SOCKET_NAME > SOCKET_PATH_MAX:
                raise AssertionError(f"{self.runtime_root} is too long for the sockets made in it "
                                     f"(a socket path has at most {SOCKET_PATH_MAX} bytes)")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.config_home = os.path.join(self.home, ".config")
        self.cache_home = os.path.join(self.home, ".cache")
        # Not the default ~/Downloads, so a client that ignores the XDG
        # setting is caught.
        self.downloads_dir = os.path.join(self.home, "Fixture Downloads")
        self.launched_file = os.path.join(self.root, "launched.txt")
        for d in (self.data_home, self.config_home, self.cache_home, self.downloads_dir,
                  os.path.join(self.data_home, "applications")):
            os.makedirs(d, exist_ok=True)
        self._write_recorder()
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fixture Downloads"\n')
        self._runs = 0
        # Called while waiting for downloads and handed-over URLs; raises
        # when the client has ended (ClientTestCase sets it).
        self.liveness = None

    def _write_recorder(self) -> None:
        recorder = os.path.join(self.root, "record-launch")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\n# Test desktop handler: records each URL it is asked to open.\n'
                    f'for url in "$@"; do printf \'%s\\n\' "$url" >> "{self.launched_file}"; done\n')
        os.chmod(recorder, 0o755)
        desktop = "korvel-e2e-recorder.desktop"
        mimes = ";".join(f"x-scheme-handler/{s}" for s in RECORDED_SCHEMES) + ";"
        with open(os.path.join(self.data_home, "applications", desktop), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Korvel e2e URL recorder\n"
                    f"Exec={recorder} %u\nMimeType={mimes}\nNoDisplay=true\nTerminal=false\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in RECORDED_SCHEMES:
                f.write(f"x-scheme-handler/{s}={desktop}\n")
            f.write("[Added Associations]\n")
            for s in RECORDED_SCHEMES:
                f.write(f"x-scheme-handler/{s}={desktop};\n")

    @property
    def app_data_dir(self) -> str:
        """The client's local data directory ($XDG_DATA_HOME/APP_ID)."""
        return os.path.join(self.data_home, self.config.app_id)

    def environment(self) -> dict[str, str]:
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        }

    def new_run_dir(self) -> str:
        self._runs += 1
        run_dir = os.path.join(self.root, f"run-{self._runs}")
        os.makedirs(run_dir)
        runtime = os.path.join(self.runtime_root, f"run-{self._runs}", "xdg-runtime")
        os.makedirs(runtime, mode=0o700)
        if runtime != os.path.join(run_dir, "xdg-runtime"):
            os.symlink(runtime, os.path.join(run_dir, "xdg-runtime"))
        return run_dir

    def runtime_dir(self, run_dir: str) -> str:
        """XDG_RUNTIME_DIR of a run made by new_run_dir."""
        return os.path.join(self.runtime_root, os.path.basename(run_dir), "xdg-runtime")

    # -- what the client left behind --------------------------------------------------

    def launched(self) -> list[str]:
        """URLs handed to the desktop's default handler, in order."""
        try:
            with open(self.launched_file) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def wait_launched(self, url: str, timeout: float = 20.0) -> list[str]:
        return wait_until(lambda: url in self.launched() and self.launched(), timeout,
                          f"{url} to reach the desktop handler (got {self.launched()})", liveness=self.liveness)

    def stored_local_storage(self, store: str | None = None) -> dict[str, str]:
        """localStorage of every origin as the engine has written it to disk
        (it writes a moment after the page's setItem): the main window's, or
        that of the child web view data store named `store`."""
        stored = {}
        root = self.app_data_dir if store is None else os.path.join(self.app_data_dir, store)
        pattern = os.path.join(root, "storage", "*", "*", "LocalStorage", "localstorage.sqlite3")
        for path in glob.glob(pattern):
            try:
                db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)
                try:
                    rows = db.execute("SELECT key, value FROM ItemTable").fetchall()
                finally:
                    db.close()
            except sqlite3.Error:
                continue
            for key, value in rows:
                stored[key] = value.decode("utf-16-le") if isinstance(value, bytes) else value
        return stored

    def stored_cookies(self, store: str | None = None) -> dict[str, str]:
        """Cookies (name: value) as written to the SQLite cookie file of the
        main window's data store, or of the child data store `store`."""
        root = self.app_data_dir if store is None else os.path.join(self.app_data_dir, store)
        try:
            db = sqlite3.connect(f"file:{os.path.join(root, 'cookies.sqlite')}?mode=ro", uri=True, timeout=1)
            try:
                return dict(db.execute("SELECT name, value FROM moz_cookies").fetchall())
            finally:
                db.close()
        except sqlite3.Error:
            return {}

    def downloads(self) -> list[str]:
        return sorted(os.listdir(self.downloads_dir))

    def read_download(self, name: str) -> bytes | None:
        try:
            with open(os.path.join(self.downloads_dir, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def wait_download(self, name: str, content: bytes, timeout: float = 20.0) -> None:
        wait_until(lambda: self.read_download(name) == content, timeout,
                   f"download {name!r} with {content!r} (directory: {self.downloads()})", liveness=self.liveness)

    def cleanup(self) -> None:
        if not KEEP:
            shutil.rmtree(self.root, ignore_errors=True)
            if self.runtime_root != self.root:
                shutil.rmtree(self.runtime_root, ignore_errors=True)


class SessionBus:
    """A D-Bus session bus with an unlocked gnome-keyring-daemon on it, for
    many client runs in a row: clients started with bus=... join it instead
    of starting a session (and a keyring) of their own, so killing a client
    leaves the keyring, and what the client stored in it, as it was.

        bus = SessionBus(home).start()
        client = Client(config, home, display, bus=bus).start()
        bus.secrets(service)          # {account: password} of the service
        bus.stop()
    """

    def __init__(self, home: ClientHome):
        self.home = home
        self.address: str | None = None
        self._proc: subprocess.Popen | None = None
        self._keyring: subprocess.Popen | None = None
        self.run_dir = home.new_run_dir()
        self.marker = uuid.uuid4().hex

    def environment(self) -> dict[str, str]:
        return {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.home.runtime_dir(self.run_dir),
            "KORVEL_E2E_RUN": self.marker,
            **self.home.environment(),
        }

    def start(self) -> "SessionBus":
        read_end, write_end = os.pipe()
        self._proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
            pass_fds=(write_end,), env=self.environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        answer = b""
        try:
            while not answer.endswith(b"\n"):
                if not select.select([read_end], [], [], 20)[0]:
                    raise AssertionError("dbus-daemon did not print its address within 20s")
                chunk = os.read(read_end, 256)
                if not chunk:
                    raise AssertionError("dbus-daemon ended before printing its address")
                answer += chunk
        finally:
            os.close(read_end)
        self.address = answer.decode().strip()
        env = {**self.environment(), "DBUS_SESSION_BUS_ADDRESS": self.address}
        log = open(os.path.join(self.run_dir, "keyring.log"), "wb")
        self._keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=log, stderr=log, start_new_session=True)
        self._keyring.stdin.write(self.home.keyring_password.encode())
        self._keyring.stdin.close()
        log.close()
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.secrets"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def secrets(self, service: str) -> dict[str, str]:
        """Every item of `service` in the keyring: account to password."""
        env = {**self.environment(), "DBUS_SESSION_BUS_ADDRESS": self.address}
        out = subprocess.run(["secret-tool", "search", "--all", "--unlock", "service", service], env=env,
                             capture_output=True, text=True, timeout=20)
        # secret-tool prints each item's label and secret on standard output
        # and its attributes on standard error, item after item in the same
        # order on both.
        secrets = [line[len("secret = "):] for line in out.stdout.splitlines() if line.startswith("secret = ")]
        accounts = [line[len("attribute.account = "):] for line in out.stderr.splitlines()
                    if line.startswith("attribute.account = ")]
        if len(secrets) != len(accounts):
            raise AssertionError(f"secret-tool search printed {len(secrets)} secrets for {len(accounts)} "
                                 f"accounts:\n{out.stdout}\n{out.stderr}")
        return dict(zip(accounts, secrets))

    def stop(self) -> None:
        for proc in (self._keyring, self._proc):
            if proc is not None:
                _kill_group(proc)
        self._proc = self._keyring = None
        needle = f"KORVEL_E2E_RUN={self.marker}".encode()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                with contextlib.suppress(OSError):
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if needle in f.read().split(b"\0"):
                            os.kill(int(entry), signal.SIGKILL)


_RUN_SCRIPT = r'''
if [ "$KORVEL_E2E_KEYRING" = 1 ]; then
  printf '%s' "$KORVEL_E2E_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$KORVEL_E2E_RUN_DIR/keyring.log" 2>&1 &
  gdbus wait --session --timeout 20 org.freedesktop.secrets || { echo "keyring did not start" >&2; exit 97; }
fi
unset KORVEL_E2E_KEYRING_PASSWORD KORVEL_E2E_KEYRING
if [ -n "$KORVEL_E2E_SESSION_BUS" ]; then export DBUS_SESSION_BUS_ADDRESS="$KORVEL_E2E_SESSION_BUS"; fi
unset KORVEL_E2E_SESSION_BUS
if [ -n "$KORVEL_E2E_PRELOAD" ]; then export LD_PRELOAD="$KORVEL_E2E_PRELOAD"; fi
unset KORVEL_E2E_PRELOAD
exec "$@"
'''


class Client:
    """One run of korvel-desktop.

        client = Client(config, home, display).start()
        client.main_window()             # waits for its window
        client.close_window()            # as the window manager's close button
        assert client.wait_exit() == 0
        client.stop()                    # always: kills what is left

    keyring=True starts gnome-keyring-daemon, unlocked, on the client's own
    session bus before the client. preload is an LD_PRELOAD library for the
    client process. session_bus replaces the address of the run's own
    session bus for the client (an unreachable one, say).
    """

    def __init__(self, config: cfg.Config, home: ClientHome, display: Display, *, keyring: bool = False,
                 preload: str | None = None, session_bus: str | None = None,
                 extra_env: dict[str, str] | None = None, bus: SessionBus | None = None):
        self.config = config
        self.binary = os.path.realpath(config.require_client())
        self.home = home
        self.display = display
        self.keyring = keyring
        self.preload = preload
        self.session_bus = session_bus
        self.extra_env = extra_env or {}
        self.bus = bus
        self.marker = uuid.uuid4().hex
        self.proc: subprocess.Popen | None = None
        self.run_dir: str | None = None
        self._ui_pid: int | None = None
        self._main_window: int | None = None

    def start(self) -> "Client":
        self.run_dir = self.home.new_run_dir()
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "DISPLAY": self.display.name,
            "GDK_BACKEND": "x11",
            "XDG_RUNTIME_DIR": self.home.runtime_dir(self.run_dir),
            "XDG_SESSION_TYPE": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GTK_USE_PORTAL": "0",
            "GIO_USE_VFS": "local",
            "KORVEL_E2E_RUN": self.marker,
            "KORVEL_E2E_RUN_DIR": self.run_dir,
            "KORVEL_E2E_KEYRING": "1" if self.keyring else "0",
            "KORVEL_E2E_KEYRING_PASSWORD": self.home.keyring_password,
            "KORVEL_E2E_PRELOAD": self.preload or "",
            "KORVEL_E2E_SESSION_BUS": self.session_bus or "",
            **self.home.environment(),
            **self.extra_env,
        }
        self._stdout = open(os.path.join(self.run_dir, "stdout.txt"), "wb")
        self._stderr = open(os.path.join(self.run_dir, "stderr.txt"), "wb")
        if self.bus is not None:
            # The shared bus and its keyring; the client is the process itself.
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
            if self.preload:
                env["LD_PRELOAD"] = self.preload
            for name in ("KORVEL_E2E_KEYRING", "KORVEL_E2E_KEYRING_PASSWORD", "KORVEL_E2E_PRELOAD", "KORVEL_E2E_SESSION_BUS"):
                env.pop(name)
            self.proc = subprocess.Popen([self.binary], env=env, cwd=self.home.home, stdin=subprocess.DEVNULL,
                                         stdout=self._stdout, stderr=self._stderr, start_new_session=True)
            self._ui_pid = self.proc.pid
            return self
        self.proc = subprocess.Popen(
            ["dbus-run-session", "--", "/bin/sh", "-c", _RUN_SCRIPT, "korvel-e2e", self.binary],
            env=env, cwd=self.home.home, stdin=subprocess.DEVNULL, stdout=self._stdout, stderr=self._stderr,
            start_new_session=True)
        return self

    # -- the client's output and processes ---------------------------------------------

    def stdout(self) -> str:
        return self._read("stdout.txt")

    def stderr(self) -> str:
        return self._read("stderr.txt")

    def _read(self, name: str) -> str:
        with open(os.path.join(self.run_dir, name), "rb") as f:
            return f.read().decode(errors="replace")

    def processes(self) -> list[int]:
        """Every live process started for this run (found by a marker in its
        environment, so processes that left the process group count too)."""
        found = []
        needle = f"KORVEL_E2E_RUN={self.marker}".encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{entry}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
            except OSError:
                continue
            found.append(int(entry))
        return found

    # The command names (cut to 15 characters in /proc) of the engine's
    # auxiliary processes. Web processes run in the engine's sandbox, so
    # their parent is a bwrap process, not the client; the network process is
    # the client's own child.
    ENGINE_PROCESSES = {"web": "WebKitWebProces", "network": "WebKitNetworkPr"}

    def engine_processes(self, kind: str) -> list[int]:
        """The live web ("web") or network ("network") processes of this run,
        oldest first. WebKit names no process id in its API, so they are
        found through /proc."""
        name = self.ENGINE_PROCESSES[kind]
        found = []
        for pid in self.processes():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            if comm == name:
                # Field 22 of stat: the start time, in clock ticks since boot.
                found.append((int(stat.rsplit(")", 1)[1].split()[19]), pid))
        return [pid for _, pid in sorted(found)]

    def wait_engine_process(self, kind: str, other_than=(), timeout: float = 20.0) -> int:
        """The newest live process of `kind` that is not in `other_than`,
        once there is one."""
        def newest():
            self.check_running()
            fresh = [pid for pid in self.engine_processes(kind) if pid not in other_than]
            return fresh[-1] if fresh else None
        return wait_until(newest, timeout, f"a new {kind} process of the client")

    def ui_pid(self, timeout: float = 20.0) -> int:
        """The process id of korvel-desktop itself."""
        if self._ui_pid is None:
            def find():
                self.check_running()
                for pid in self.processes():
                    with contextlib.suppress(OSError):
                        if os.path.realpath(f"/proc/{pid}/exe") == self.binary:
                            return pid
                return None
            self._ui_pid = wait_until(find, timeout, "the client process")
        return self._ui_pid

    def environment(self) -> dict[str, str]:
        """The environment the client process runs with: its session bus,
        display and home among it."""
        with open(f"/proc/{self.ui_pid()}/environ", "rb") as f:
            items = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
        return {name.decode(): value.decode(errors="replace") for name, value in items}

    def launch_again(self, timeout: float = 20.0) -> subprocess.CompletedProcess:
        """Starts the client binary once more in this run's session (its
        session bus, display and home), as a launcher of the same desktop
        would, and waits for that process to end. It carries the run's
        marker, so whatever it leaves running counts as the run's."""
        try:
            return subprocess.run([self.binary], env=self.environment(), cwd=self.home.home,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the second launch did not end within {timeout}s") from None

    def clients(self) -> list[int]:
        """Live korvel-desktop processes of this run."""
        found = []
        for pid in self.processes():
            with contextlib.suppress(OSError):
                if os.path.realpath(f"/proc/{pid}/exe") == self.binary:
                    found.append(pid)
        return found

    def kill(self) -> None:
        """SIGKILL for the client and every process of its run, at once, as a
        crash or a power cut would end them."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.proc.pid, signal.SIGKILL)
        for pid in self.processes():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self.proc.wait(10)

    def running(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def check_running(self) -> None:
        """Raises, with the client's stderr, when the client has ended."""
        if self.proc.poll() is not None:
            raise AssertionError(f"the client ended with status {self.proc.returncode}:\n{self.stderr()[-4000:]}")

    def wait_exit(self, timeout: float = 20.0) -> int:
        """The client's exit status (through dbus-run-session, which passes it on)."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the client did not end within {timeout}s") from None

    def stop(self) -> list[int]:
        """Ends the run: the process group, then anything of the run that left
        it. Returns the processes that were still alive after the client
        itself had ended (they are killed too)."""
        leftovers = []
        if self.proc is not None:
            _kill_group(self.proc)
            with contextlib.suppress(AssertionError):
                wait_until(lambda: not self.processes(), 5, "the run's processes to end")
            leftovers = self.processes()
            for pid in leftovers:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            self._stdout.close()
            self._stderr.close()
        return leftovers

    # -- windows and input ------------------------------------------------------------

    def windows(self) -> list[int]:
        """The client's visible top-level windows."""
        return xwin.visible_windows(self.display.name, self.ui_pid())

    def wait_windows(self, count: int, timeout: float = 20.0) -> list[int]:
        return wait_until(lambda: len(self.windows()) == count and self.windows(), timeout,
                          f"{count} visible client window(s) (have {len(self.windows())})")

    def main_window(self, timeout: float = 20.0) -> int:
        """The first window the client showed."""
        if self._main_window is None:
            def first():
                self.check_running()
                shown = self.windows()
                return shown[0] if shown else None
            self._main_window = wait_until(first, timeout, "the client's window")
        return self._main_window

    def click(self, window: int | None = None, x: int | None = None, y: int | None = None) -> None:
        xwin.click(self.display.name, window or self.main_window(), x, y)

    def key(self, keys: str, window: int | None = None) -> None:
        xwin.key(self.display.name, window or self.main_window(), keys)

    def focused_window(self) -> int | None:
        return xwin.focused_window(self.display.name)

    def raise_and_focus(self, window: int) -> None:
        xwin.raise_and_focus(self.display.name, window)

    def close_window(self, window: int | None = None) -> None:
        """Closes a window as the window manager's close button does."""
        xwin.request_close(self.display.name, window or self.main_window())

    def screenshot(self, window: int | None = None) -> xwin.Screenshot:
        return xwin.screenshot(self.display.name, window or self.main_window())

    def window_title(self, window: int | None = None) -> str:
        return xwin.window_name(self.display.name, window or self.main_window())

    def geometry(self, window: int | None = None) -> tuple[int, int, int, int]:
        return xwin.geometry(self.display.name, window or self.main_window())
