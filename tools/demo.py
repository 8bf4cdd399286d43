#!/usr/bin/env python3
"""Opens the client on a local demo ERP.

Serves a demo ERP (HTTPS on loopback, behind the client's test proxy) with a
login page that saves logins in a keyring, and a WhatsApp workspace that
binds the pane with a demo ticket, shows the WhatsApp-like fixture chat next
to its own customer panel and drives the assistant in it. Then runs the
client built for those origins, with everything it keeps in a throw-away
home, its own D-Bus session and a throw-away keyring, on ports the system
picks.

With no DISPLAY the client runs on a virtual X server, the demo takes a
screenshot of the login page and of the workspace once each page reports
that it has drawn itself, and ends; with a display it runs until the
client's window is closed or Ctrl+C.

    tools/demo.py [<build dir of the test preset>] [--out DIR]
                  [--login FILE] [--workspace FILE]

--login and --workspace serve an ERP developer's own page in place of the
demo's login page or WhatsApp workspace (docs/erp-bridge.md); they need a
display, since the headless tour knows only the demo's own pages.
"""
import argparse
import base64
import io
import json
import math
import os
import pathlib
import queue
import secrets
import shutil
import signal
import subprocess
import sys
import threading
import time
import wave

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "tools" / "demo"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Answer  # noqa: E402
from harness import config as cfg  # noqa: E402
from harness.client import Client, ClientHome, Display  # noqa: E402
from harness.fixture import Fixture  # noqa: E402
from harness.proxy import Proxy  # noqa: E402

PAGE_TIMEOUT_S = 90  # for each page to report that it has drawn itself


class DemoFailed(Exception):
    pass


class RealDisplay:
    """The user's own display, as the harness's Display would name it."""

    def __init__(self, name: str):
        self.name = name

    def stop(self) -> None:
        pass


def tone_wav(seconds: float = 1.5, hz: float = 440.0, rate: int = 8000) -> bytes:
    """A short sine tone as a WAV file: the demo's voice message."""
    frames = bytes(int(128 + 90 * math.sin(2 * math.pi * hz * i / rate)) for i in range(int(seconds * rate)))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(frames)
    return out.getvalue()


def html(path: pathlib.Path) -> Answer:
    return Answer(200, [("Content-Type", "text/html; charset=utf-8")], path.read_bytes())


def whatsapp_page() -> Answer:
    """The fixture's WhatsApp-like page with the demo chat opened in it."""
    page = (pathlib.Path(cfg.PAGES_DIR) / "wa" / "index.html").read_text()
    voice = json.dumps(base64.b64encode(tone_wav()).decode())
    extra = ('<script src="/media/media.js"></script>\n'
             f"<script>window.demoVoiceWav = {voice};</script>\n"
             f"<script>\n{(DEMO / 'chat.js').read_text()}</script>\n")
    return Answer(200, [("Content-Type", "text/html; charset=utf-8")],
                  page.replace("</body>", extra + "</body>", 1).encode())


class Reports:
    """What the demo pages POST to /demo/ready once drawn. In the unattended
    tour the answer waits until the demo has taken its screenshot, and then
    tells the login page where to go next."""

    def __init__(self, tour: bool):
        self.tour = tour
        self.arrived: queue.Queue = queue.Queue()

    def answer(self, request) -> Answer:
        try:
            report = request.json()
        except ValueError:
            return Answer.json({}, 400)
        if not self.tour:
            return Answer.json({})
        taken = threading.Event()
        self.arrived.put((report, taken))
        taken.wait(30)
        return Answer.json({"next": "/whatsapp?tour=1" if report.get("page") == "login" else None})

    def wait(self, page: str, client: Client) -> tuple[dict, threading.Event]:
        deadline = time.monotonic() + PAGE_TIMEOUT_S
        while time.monotonic() < deadline:
            if not client.running():
                raise DemoFailed(f"the client ended (status {client.proc.returncode}) before the {page} page "
                                 f"was shown:\n{client.stderr()[-3000:]}")
            try:
                report, taken = self.arrived.get(timeout=0.2)
            except queue.Empty:
                continue
            if report.get("page") == page:
                return report, taken
            taken.set()
        raise DemoFailed(f"the {page} page did not report within {PAGE_TIMEOUT_S}s")


def screenshot(display: str, window: int, path: pathlib.Path) -> None:
    done = subprocess.run(["import", "-display", display, "-window", str(window), str(path)],
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise DemoFailed(f"the screenshot {path} failed: {done.stderr.strip()}")


def client_environment(display: RealDisplay | Display) -> dict[str, str]:
    """What the client needs of the user's own session to reach a real
    display: its X authority (the throw-away home has none)."""
    if isinstance(display, Display):
        return {}
    env = {}
    authority = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
    if os.path.exists(authority):
        env["XAUTHORITY"] = authority
    return env


def tour(client: Client, reports: Reports, display: str, out: pathlib.Path) -> None:
    for page, name in (("login", "demo-login.png"), ("workspace", "demo-workspace.png")):
        report, taken = reports.wait(page, client)
        try:
            screenshot(display, client.main_window(), out / name)
        finally:
            taken.set()
        details = {k: v for k, v in report.items() if k != "page"}
        print(f"{page} page: {json.dumps(details, ensure_ascii=False)}", flush=True)
        print(f"screenshot of the {page} page: {out / name}", flush=True)


def main() -> int:
    # A terminated demo ends like an interrupted one: client, servers and display stop.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    parser = argparse.ArgumentParser(description="Opens the client on a local demo ERP.")
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "test"),
                        help="build directory of the test preset")
    parser.add_argument("--out", help="where the screenshots go without a display (default: the build directory)")
    parser.add_argument("--login", help="an HTML file served at /login in place of the demo's login page")
    parser.add_argument("--workspace", help="an HTML file served at /whatsapp in place of the demo's workspace")
    args = parser.parse_args()
    pages = {}
    for name, given in (("login", args.login), ("workspace", args.workspace)):
        page = pathlib.Path(given).resolve() if given else DEMO / f"{name}.html"
        if not page.is_file():
            print(f"--{name}: {given} is not a file", file=sys.stderr)
            return 2
        pages[name] = page
    if (args.login or args.workspace) and not os.environ.get("DISPLAY"):
        print("--login and --workspace need a display (DISPLAY is not set): the headless tour runs the demo's "
              "own pages only", file=sys.stderr)
        return 2
    build = pathlib.Path(args.build).resolve()
    out = pathlib.Path(args.out).resolve() if args.out else build
    certs = build / "fixture-certs"
    # Port 0 everywhere: the system picks free ports, and the client is told
    # the proxy's through the environment.
    config = cfg.Config(client=str(build / "src" / "shell" / "korvel-desktop"),
                        cert_file=str(certs / "server.pem"), key_file=str(certs / "server.key"),
                        ca_file=str(certs / "ca.pem"), erp_origin="https://erp.korvel.test",
                        whatsapp_origin="https://wa.fixture.test", app_id="test.korvel.erp.desktop",
                        proxy="http://127.0.0.1:0", no_tls=None)
    if not os.access(config.client, os.X_OK):
        print(f"no client at {config.client}: build the test preset first (./tools/run.sh does)", file=sys.stderr)
        return 1

    headless = not os.environ.get("DISPLAY")
    reports = Reports(tour=headless)
    fixture = proxy = display = client = home = None
    try:
        fixture = Fixture(config, port=0).start()
        proxy = Proxy(config, upstream_port=fixture.port).start()
        proxy_address = f"http://127.0.0.1:{proxy.port}"
        fixture.route("/login", html(pages["login"]))
        fixture.route("/whatsapp", html(pages["workspace"]))
        fixture.route("/demo/ready", reports.answer)
        fixture.route("/demo/ticket", lambda request: Answer.json({"ticket": secrets.token_hex(32)}))
        fixture.route("/", whatsapp_page(), host=config.whatsapp_host)
        fixture.start_at("/login?tour=1" if headless else "/login")
        print(f"demo ERP at {config.erp_origin} (through the proxy {proxy_address})", flush=True)

        if headless:
            display = Display().start()
            print(f"no DISPLAY: running the client on the virtual display {display.name}", flush=True)
        else:
            display = RealDisplay(os.environ["DISPLAY"])
        home = ClientHome(config, keyring_password=secrets.token_hex(8), prefix="korvel-demo-")
        client = Client(config, home, display, keyring=True,
                        extra_env={"KORVEL_TEST_PROXY": proxy_address, **client_environment(display)}).start()
        print(f"the client keeps its data in the throw-away home {home.home}; it goes when the demo ends", flush=True)
        print("started a throw-away keyring (gnome-keyring-daemon) on the demo's own D-Bus session, "
              "so saved logins work and vanish with the demo", flush=True)

        if headless:
            tour(client, reports, display.name, out)
            return 0
        print("close the client's window or press Ctrl+C to end the demo", flush=True)
        return client.proc.wait()
    except KeyboardInterrupt:
        return 0
    except (DemoFailed, AssertionError) as e:
        print(f"demo failed: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.stop()
        for part in (proxy, fixture, display):
            if part is not None:
                part.stop()
        if home is not None:
            shutil.rmtree(home.root, ignore_errors=True)
            shutil.rmtree(home.runtime_root, ignore_errors=True)  # beside it when TMPDIR is deep


if __name__ == "__main__":
    sys.exit(main())
