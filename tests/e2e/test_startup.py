"""Start-up, the main window, and how the client ends: the real client under
Xvfb against the loopback fixture ERP."""

import harness
from harness import Answer, wait_until

VERSION = "0.1.21"
PRODUCT_NAME = "岚舟外贸工具"
SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: "

# Reads what the page bridge gave the page while the page's first script runs.
FIRST_PAGE = """<script>
const d = Object.getOwnPropertyDescriptor(window, "__KORVEL_DESKTOP_VERSION__");
korvelHarness.report("while parsing", {
  version: window.__KORVEL_DESKTOP_VERSION__,
  descriptor: d && {writable: d.writable, enumerable: d.enumerable, configurable: d.configurable},
});
</script>"""


class FirstPage(harness.ClientTestCase):
    """The start address "/" is the first page the client loads."""

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/", Answer.html(FIRST_PAGE))

    def test_version_is_readable_as_soon_as_the_first_page_loads(self):
        self.assertEqual(self.fixture.wait_report("while parsing"), {
            "version": VERSION,
            "descriptor": {"writable": False, "enumerable": False, "configurable": False},
        })
        self.assertEqual(self.page.eval("window.__KORVEL_DESKTOP_VERSION__"), VERSION)
        self.assertEqual(self.page.href, self.config.erp("/"))

    def test_one_window_titled_with_the_product_name_at_its_initial_size(self):
        self.assertEqual(len(self.client.windows()), 1)
        self.assertEqual(self.client.window_title(), PRODUCT_NAME)
        self.assertEqual(self.page.eval("[window.innerWidth, window.innerHeight]"), [1320, 860])


class Lifecycle(harness.ClientTestCase):
    """Each test runs its own client."""

    autostart = False

    def assert_nothing_left(self, client):
        wait_until(lambda: not client.processes(), 10,
                   f"every process of the run to end (left: {client.processes()})")

    def test_closing_the_window_ends_the_client_with_status_0(self):
        client = self.launch(home=self.new_home())
        self.fixture.wait_page(path="/")
        client.close_window()
        self.assertEqual(client.wait_exit(), 0, client.stderr())
        self.assert_nothing_left(client)

    def test_closing_the_main_window_ends_the_client_while_a_separate_window_is_open(self):
        client = self.launch(home=self.new_home())
        page = self.fixture.wait_page(path="/")
        page.run("await H.arm('open', 'window.open(\"/lifecycle/popup\");')")
        client.click()
        self.assertTrue(self.fixture.wait_report("open")["trusted"])
        self.fixture.wait_page(path="/lifecycle/popup")
        client.wait_windows(2)
        client.close_window(client.main_window())
        self.assertEqual(client.wait_exit(), 0, client.stderr())
        self.assert_nothing_left(client)

    def test_cookies_and_local_storage_survive_a_restart_with_the_same_home(self):
        home = self.new_home()
        first = self.launch(home=home)
        page = self.fixture.wait_page(path="/")
        page.run("""
            document.cookie = "kept=yes; Max-Age=86400; Path=/; Secure";
            localStorage.setItem("kept", "also yes");
        """)
        # The cookie store has the cookie once a request carries it.
        page.run("await fetch('/lifecycle/cookie-check', {cache: 'no-store'});")
        self.assertEqual(self.fixture.wait_request("/lifecycle/cookie-check").header("Cookie"), "kept=yes")
        # The engine writes localStorage to disk a moment after setItem; a
        # close within that moment can lose the value (a limit of the engine).
        wait_until(lambda: home.stored_local_storage().get("kept") == "also yes", 20,
                   "the engine to store the localStorage value")
        first.key("ctrl+w")
        self.assertEqual(first.wait_exit(), 0, first.stderr())
        self.assert_nothing_left(first)

        requests_before = len(self.fixture.requests("/"))
        self.launch(home=home)
        page = self.fixture.wait_page(path="/")
        start_request = self.fixture.requests("/")[requests_before]
        self.assertEqual(start_request.header("Cookie"), "kept=yes")
        self.assertEqual(page.eval("[document.cookie, localStorage.getItem('kept')]"), ["kept=yes", "also yes"])

    def test_start_up_failure_of_the_pane_ends_the_client_with_status_101_and_no_window(self):
        if not self.config.no_tls:
            self.skipTest("the no-TLS shim was not built")
        requests_before, proxy_before = len(self.fixture.requests()), len(self.proxy.log())
        client = self.launch(home=self.new_home(), preload=self.config.no_tls)
        status = client.wait_exit(30)
        stderr = client.stderr()
        self.assertEqual(status, 101, stderr)
        lines = [line for line in stderr.splitlines() if line.startswith(SETUP_FAILURE)]
        self.assertEqual(len(lines), 1, f"one setup failure line expected on stderr:\n{stderr}")
        self.assertNotEqual(lines[0][len(SETUP_FAILURE):].strip(), "", "the error's own text is missing")
        # No main window: its start page was never asked for.
        self.assertEqual(self.fixture.requests()[requests_before:], [])
        self.assertEqual(self.proxy.log()[proxy_before:], [])
        self.assert_nothing_left(client)


if __name__ == "__main__":
    harness.main()
