"""The main window's navigation policy in the real client: what stays in the
window, what goes to the desktop's default handler (a recording handler
registered for https, http, mailto and tel in the test home), new windows,
and downloads."""

import json
import time

import harness
from harness import Answer, wait_until
from harness.expect import HANDLER_SETTLE_S

OTHER = "https://other.korvel.test"


class Links(harness.ClientTestCase):

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/nav/redirect-away", Answer.redirect(OTHER + "/redirected"))

    def click(self, page, href: str) -> None:
        """Clicks a link in the page, then waits until the client has decided
        what to do with it."""
        page.run(f"H.link({json.dumps(href)}); await H.barrier();")

    def assert_launched_since(self, before: int, expected: list[str]) -> None:
        sentinel = f"{OTHER}/sentinel-{time.monotonic_ns()}"
        self.click(self.page, sentinel)
        self.home.wait_launched(sentinel)
        time.sleep(HANDLER_SETTLE_S)
        self.assertEqual(self.home.launched()[before:], [*expected, sentinel])

    def test_links_to_other_sites_go_to_the_desktop_handler_and_the_window_stays(self):
        page = self.navigate("/nav/links")
        before = len(self.home.launched())
        erp_host = self.config.erp_host
        cases = [  # link, what the desktop handler receives (None: nothing)
            (OTHER + "/page?q=1#part", OTHER + "/page?q=1#part"),
            ("mailto:sales@example.com?subject=Quote", "mailto:sales@example.com?subject=Quote"),
            (f"https://{erp_host}:8443/x", f"https://{erp_host}:8443/x"),
            ("/nav/redirect-away", OTHER + "/redirected"),
            (f"http://{erp_host}/x", None),
            ("tel:+4930123456", None),
            ("https://user:secret@other.korvel.test/", None),
            ("https://user@other.korvel.test/", None),
            (f"https://user:secret@{erp_host}/login", None),
            ("mailto://user:secret@example.com", None),
            ("ftp://other.korvel.test/file", None),
        ]
        expected = []
        for href, launched in cases:
            with self.subTest(link=href):
                self.click(page, href)
                if launched is not None:
                    expected.append(launched)
                    self.home.wait_launched(launched)
                self.assertTrue(page.alive(), "the page was navigated away")
                self.assertEqual(page.eval("location.href"), self.config.erp("/nav/links"))
        self.assert_launched_since(before, expected)
        self.assert_fetched_nothing_elsewhere()

    def assert_fetched_nothing_elsewhere(self) -> None:
        """The client itself requested nothing from another site. (The engine
        may open a connection to a link's host before the navigation is
        decided; nothing is sent over it.)"""
        self.assertEqual([(r.host, r.path) for r in self.fixture.requests() if r.host != self.config.erp_host], [])
        self.assertEqual([r.target for r in self.proxy.log() if r.method != "CONNECT"], [])

    def test_explicit_port_443_stays_in_the_window(self):
        before = len(self.home.launched())
        self.page.send(f'H.link("https://{self.config.erp_host}:443/nav/port-443"); return null;')
        page = self.fixture.wait_page(path="/nav/port-443")
        self.__class__.page = page
        self.assertEqual(page.href, self.config.erp("/nav/port-443"))
        self.assert_launched_since(before, [])

    def test_an_iframe_on_another_site_goes_to_the_desktop_handler(self):
        page = self.navigate("/nav/iframe")
        before = len(self.home.launched())
        page.run(f"""
            const frame = document.createElement("iframe");
            frame.src = "{OTHER}/framed";
            document.body.appendChild(frame);
        """)
        self.home.wait_launched(OTHER + "/framed")
        self.assertTrue(page.alive())
        self.assertEqual(page.eval("location.href"), self.config.erp("/nav/iframe"))
        self.assert_launched_since(before, [OTHER + "/framed"])
        self.assert_fetched_nothing_elsewhere()

    def test_window_open_elsewhere_goes_to_the_desktop_handler_and_opens_no_window(self):
        page = self.navigate("/nav/open-elsewhere")
        before = len(self.home.launched())
        page.run(f"await H.arm('open elsewhere', 'return window.open(\"{OTHER}/opened\") === null;')")
        self.client.click()
        outcome = self.fixture.wait_report("open elsewhere")
        self.assertTrue(outcome["trusted"])
        self.home.wait_launched(OTHER + "/opened")
        page.run("await H.barrier();")
        self.assertEqual(len(self.client.windows()), 1)
        self.assertTrue(outcome["value"], "window.open should answer null when no window opens")
        self.assert_launched_since(before, [OTHER + "/opened"])
        self.assert_fetched_nothing_elsewhere()


class SeparateWindow(harness.ClientTestCase):
    """window.open of an ERP page: a plain window of its own."""

    def test_window_open_to_the_erp_opens_a_separate_window_without_the_command_table(self):
        before = len(self.home.launched())
        self.page.run("await H.arm('open erp', 'window.open(\"/nav/popup\");')")
        self.client.click()
        self.assertTrue(self.fixture.wait_report("open erp")["trusted"])
        popup = self.fixture.wait_page(path="/nav/popup")
        windows = self.client.wait_windows(2)
        self.assertIn(self.client.main_window(), windows)
        self.assertEqual(self.home.launched()[before:], [])
        # No way to the command table from there. Where a handler shows up,
        # the answer to a call through it shows whose call it was taken for.
        handler = popup.run("""
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel;
            if (!handler) return null;
            return H.settle(handler.postMessage(JSON.stringify({name: "whatsapp_view", args: {}})));
        """)
        self.assertIsNone(handler, "window.webkit.messageHandlers.korvel is defined in the separate window; "
                                   f"a whatsapp_view call through it was answered {handler}")

        # The separate window is not the main window: a page of another
        # origin loads there, and gets neither the globals nor the handler.
        popup.send(f'location.assign("{self.config.whatsapp("/elsewhere")}"); return null;')
        elsewhere = self.fixture.wait_page(path="/elsewhere", host=self.config.whatsapp_host)
        self.assertEqual(elsewhere.run("""
            const names = ["__KORVEL_DESKTOP_VERSION__", "__KORVEL_SAVED_LOGINS__", "__KORVEL_WHATSAPP_NATIVE__"];
            return names.filter((n) => n in window)
                .concat(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel
                        ? ["korvel handler"] : []);
        """), [])
        # The main window still shows its page.
        self.assertTrue(self.page.alive())


class Downloads(harness.ClientTestCase):

    def blob_download(self, page, name: str, text: str) -> None:
        page.run(f"""
            const url = URL.createObjectURL(new Blob([{json.dumps(text)}], {{type: "text/plain"}}));
            H.link(url, {{download: {json.dumps(name)}}});
            await H.barrier();
        """)

    def assert_only(self, names: set[str]) -> None:
        """Nothing but these files (no other download, no partial file)."""
        self.assertEqual(set(self.home.downloads()), names)

    def test_downloads_from_the_erp_are_saved_without_overwriting(self):
        page = self.navigate("/downloads/erp")
        had = set(self.home.downloads())
        self.blob_download(page, "blob-report.txt", "made by the page")
        self.home.wait_download("blob-report.txt", b"made by the page")

        page.run('H.link("/__harness/attachment/invoice.csv?body=first"); await H.barrier();')
        self.home.wait_download("invoice.csv", b"first")
        page.run('H.link("/__harness/attachment/invoice.csv?body=second"); await H.barrier();')
        self.home.wait_download("invoice (1).csv", b"second")
        self.assertEqual(self.home.read_download("invoice.csv"), b"first")

        page.run('H.link("/__harness/file/notes.txt?body=linked", {download: "notes.txt"}); await H.barrier();')
        self.home.wait_download("notes.txt", b"linked")

        self.assertTrue(page.alive(), "a download replaced the page")
        expected = had | {"blob-report.txt", "invoice.csv", "invoice (1).csv", "notes.txt"}
        wait_until(lambda: set(self.home.downloads()) == expected, 10,
                   f"the download directory to hold exactly {sorted(expected)}")

    def test_downloads_from_elsewhere_are_refused_without_a_word(self):
        page = self.navigate("/downloads/elsewhere")
        had = set(self.home.downloads())
        launched_before = len(self.home.launched())
        page.run("""
            H.link("data:text/plain,from%20a%20data%20URL", {download: "data.txt"});
            await H.barrier();
        """)
        page.run(f"""
            H.link("{OTHER}/__harness/file/other.txt?body=elsewhere", {{download: "other.txt"}});
            await H.barrier();
        """)
        # Downloads are decided in order: once a later one is saved, the
        # refused ones have been decided.
        self.blob_download(page, "after-the-refusals.txt", "saved")
        self.home.wait_download("after-the-refusals.txt", b"saved")
        self.assert_only(had | {"after-the-refusals.txt"})
        sentinel = f"{OTHER}/sentinel-{time.monotonic_ns()}"
        page.run(f"H.link({json.dumps(sentinel)}); await H.barrier();")
        self.home.wait_launched(sentinel)
        time.sleep(HANDLER_SETTLE_S)
        self.assertEqual(self.home.launched()[launched_before:], [sentinel])
        self.assertEqual(self.fixture.requests(host="other.korvel.test"), [])
        self.assertTrue(page.alive())


if __name__ == "__main__":
    harness.main()
