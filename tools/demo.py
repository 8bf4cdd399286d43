#!/usr/bin/env python3
"""Opens the client on a local demo ERP.

Starts the fixture ERP (HTTPS on loopback, behind the client's test proxy)
with a login page that shows what the client gives ERP pages, then runs the
client built for those origins. With no DISPLAY the client runs on a virtual
X server and a screenshot of it is written next to the build.

    tools/demo.py <build dir of the test preset>
"""
import os
import pathlib
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Answer  # noqa: E402
from harness import config as cfg  # noqa: E402
from harness.client import Display  # noqa: E402
from harness.fixture import Fixture  # noqa: E402
from harness.proxy import Proxy  # noqa: E402


def main() -> int:
    # A terminated demo ends like an interrupted one: client, servers and display stop.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "test").resolve()
    certs = build / "fixture-certs"
    config = cfg.Config(client=str(build / "src" / "shell" / "korvel-desktop"),
                        cert_file=str(certs / "server.pem"), key_file=str(certs / "server.key"),
                        ca_file=str(certs / "ca.pem"), erp_origin="https://erp.korvel.test",
                        whatsapp_origin="https://wa.fixture.test", app_id="test.korvel.erp.desktop",
                        proxy="http://127.0.0.1:18080", curl_init_fails=None)
    client = config.require_client()

    fixture = Fixture(config).start()
    proxy = Proxy(config).start()
    fixture.route("/login", Answer.html((ROOT / "tools" / "demo" / "login.html").read_text(), driver=False))
    fixture.start_at("/login")
    print(f"demo ERP at {config.erp_origin} (through the proxy {config.proxy})", flush=True)

    env = dict(os.environ)
    display = None
    if not env.get("DISPLAY"):
        display = Display().start()
        env["DISPLAY"] = display.name
        print(f"no DISPLAY: running the client on the virtual display {display.name}", flush=True)
    process = subprocess.Popen([client], env=env)
    try:
        if display is not None:
            time.sleep(8)
            shot = build / "demo.png"
            subprocess.run(["import", "-display", display.name, "-window", "root", str(shot)], check=False)
            print(f"screenshot of the client: {shot}; Ctrl+C ends the demo", flush=True)
        else:
            print("close the client's window to end the demo", flush=True)
        return process.wait()
    except KeyboardInterrupt:
        process.terminate()
        return 0
    finally:
        proxy.stop()
        fixture.stop()
        if display is not None:
            display.stop()


if __name__ == "__main__":
    sys.exit(main())
