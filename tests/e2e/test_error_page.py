"""What the main window shows when the ERP cannot be reached: the client's
own page with a retry link instead of the engine's one line, for top-level
loads only; a refused certificate stays refused. The real client under Xvfb
with the fixture server stopped, a connection dropped, or a server with a
certificate the client does not trust."""

import os
import socket
import ssl
import subprocess
import tempfile
import threading

import harness
from harness import Answer, wait_until
from test_pane import IN_AREA, IN_COVER, PaneCase

# The error page's retry link, a button of this colour on a page of the
# other (main/error_page.cpp).
RETRY_COLOUR = (0x15, 0x65, 0xC0)
PAGE_COLOUR = (0xF4, 0xF6, 0xF8)


def find_colour(shot, colour, step: int = 3):
    """The centre of the area of `colour` in the screenshot, or None."""
    xs, ys = [], []
    for y in range(0, shot.height, step):
        for x in range(0, shot.width, step):
            if shot.pixel(x, y) == colour:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


class UntrustedServer:
    """A TLS server for the ERP's name with a certificate of its own, which
    the client does not trust. It counts the HTTP requests that reach it."""

    def __init__(self, host: str):
        self.dir = tempfile.TemporaryDirectory(prefix="korvel-untrusted-")
        cert, key = os.path.join(self.dir.name, "cert.pem"), os.path.join(self.dir.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-nodes", "-newkey", "rsa:2048", "-days", "2",
                        "-subj", f"/CN={host}", "-addext", f"subjectAltName=DNS:{host}",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.requests = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            try:
                with self.context.wrap_socket(conn, server_side=True) as tls:
                    tls.settimeout(5)
                    if tls.recv(65536):
                        self.requests += 1
                        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno")
            except (OSError, ssl.SSLError):
                pass

    def stop(self):
        self.listener.close()
        self.dir.cleanup()


class Unreachable(harness.ClientTestCase):
    """Each test starts its own client, with the ERP out of reach."""

    autostart = False

    def wait_error_page(self, client):
        """The retry link's position in the main window once the error page is on the screen."""
        def shown():
            shot = client.screenshot()
            found = find_colour(shot, RETRY_COLOUR)
            return found if found and shot.pixel(10, shot.height - 10) == PAGE_COLOUR else None
        return wait_until(shown, 30, "the error page on the screen", liveness=client.check_running)

    def test_the_start_page_of_a_stopped_server_shows_the_error_page_and_its_link_retries(self):
        self.fixture.stop()
        client = self.launch(home=self.new_home())
        retry = self.wait_error_page(client)

        fixture = harness.Fixture(self.config).start()
        self.addCleanup(fixture.stop)
        fixture.liveness = client.check_running
        client.click(x=retry[0], y=retry[1])
        page = fixture.wait_page(path="/")
        self.assertEqual(page.href, self.config.erp("/"))
        # The ERP page has the page bridge as ever.
        self.assertEqual(page.eval("window.__KORVEL_DESKTOP_VERSION__"), "0.1.21")
        self.assertIsNone(find_colour(client.screenshot(), RETRY_COLOUR))

    def test_a_certificate_the_client_does_not_trust_stays_refused(self):
        untrusted = UntrustedServer(self.config.erp_host)
        self.addCleanup(untrusted.stop)
        # New tunnels lead to the untrusted server; the fixture's own
        # connections end with it.
        self.fixture.stop()
        self.proxy.upstream_port = untrusted.port
        self.addCleanup(setattr, self.proxy, "upstream_port", harness.config.FIXTURE_PORT)
        client = self.launch(home=self.new_home())
        retry = self.wait_error_page(client)
        tunnels = len(self.proxy.log(self.config.erp_host))
        client.click(x=retry[0], y=retry[1])
        # The retry meets the same certificate and the same refusal.
        wait_until(lambda: len(self.proxy.log(self.config.erp_host)) > tunnels, 20, "the retry's tunnel")
        self.wait_error_page(client)
        self.assertEqual(untrusted.requests, 0, "a request went out over the untrusted connection")


class FailedLoads(harness.ClientTestCase):
    """One client on a working ERP whose "/gone" drops every connection."""

    @classmethod
    def prepare_fixture(cls):
        cls.gone = cls.fixture.route("/gone", Answer(drop=True))

    def test_a_frame_that_fails_leaves_its_page_alone_and_a_top_level_load_that_fails_shows_the_error_page(self):
        self.page.run("""
            const frame = document.createElement("iframe");
            frame.src = "/gone?in=frame";
            document.body.append(frame);
        """)
        self.fixture.wait_request("/gone")
        # The engine reports no end of a failed frame to the page; the page
        # is watched for a while after the frame's connection was dropped.
        for _ in range(10):
            self.assertTrue(self.page.alive())
            self.assertIsNone(find_colour(self.client.screenshot(), RETRY_COLOUR))

        self.page.send("location.assign('/gone?in=top'); return null;")
        retry = wait_until(lambda: find_colour(self.client.screenshot(), RETRY_COLOUR), 30,
                           "the error page on the screen", liveness=self.client.check_running)
        self.gone.answer(Answer.html("<p>back</p>"))
        self.client.click(x=retry[0], y=retry[1])
        page = self.fixture.wait_page(path="/gone", query="in=top")
        self.assertEqual(page.href, self.config.erp("/gone?in=top"))


class WorkspaceGone(PaneCase):
    """The workspace page with the pane on the screen, then its reload fails."""

    def test_the_error_page_in_place_of_the_workspace_releases_the_pane(self):
        self.open_pane()
        self.fixture.route("/whatsapp", Answer(drop=True))
        self.page.send("location.reload(); return null;")
        # The error page everywhere the pane and the workspace were, and the
        # lease given back.
        self.wait_screen(dict.fromkeys(IN_AREA + IN_COVER, "#%02x%02x%02x" % PAGE_COLOUR), timeout=30)
        self.assertIsNotNone(find_colour(self.client.screenshot(), RETRY_COLOUR))


if __name__ == "__main__":
    harness.main()
