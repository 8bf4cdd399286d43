"""One client per session: a second launch brings the running client's main
window to the front and ends, and a client without a session bus still
starts. The real client under Xvfb, each run on a session bus of its own."""

import os
import socket

import harness
from harness import Answer, wait_until, xwin

MAIN_COLOUR = "#1e88e5"
POPUP_COLOUR = "#43a047"


def coloured(colour: str) -> Answer:
    return Answer.html(f"<style>html, body {{ margin: 0; height: 100%; background: {colour}; }}</style>")


class SecondLaunch(harness.ClientTestCase):
    """The class's client has its main window and a separate window open,
    the separate one in front with the keyboard focus."""

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/", coloured(MAIN_COLOUR))
        cls.fixture.route("/single/popup", coloured(POPUP_COLOUR))

    def main_page_focused(self) -> bool:
        return self.page.eval("document.hasFocus()")

    def test_a_second_launch_presents_the_main_window_and_ends_with_status_0(self):
        client = self.client
        main = client.main_window()
        self.page.run("await H.arm('open', 'window.open(\"/single/popup\");')")
        client.click()
        self.assertTrue(self.fixture.wait_report("open")["trusted"])
        self.fixture.wait_page(path="/single/popup")
        popup = next(w for w in client.wait_windows(2) if w != main)
        client.raise_and_focus(popup)
        wait_until(lambda: not self.main_page_focused(), 10, "the main page to lose the focus")
        wait_until(lambda: client.screenshot(main).colour(400, 400) == POPUP_COLOUR, 10,
                   "the separate window to cover the main window")
        ui_pid = client.ui_pid()

        second = client.launch_again()
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))

        wait_until(self.main_page_focused, 10, "the main page to get the focus")
        self.assertEqual(client.focused_window(), main)
        wait_until(lambda: client.screenshot(main).colour(400, 400) == MAIN_COLOUR, 10,
                   "the main window to be in front")
        # Still the one client, with the windows it had; the second launch
        # left nothing running.
        self.assertEqual(client.clients(), [ui_pid])
        self.assertEqual(sorted(client.windows()), sorted([main, popup]))

    def test_the_main_window_names_the_application_for_window_lists(self):
        # A desktop entry's StartupWMClass is matched against this.
        self.assertIn(self.client.main_window(), xwin.windows_of_class(
            self.client.display.name, self.config.app_id))


class Sessions(harness.ClientTestCase):
    autostart = False

    def test_clients_of_different_sessions_each_start(self):
        # Every test run has a session bus of its own, so tests running side
        # by side never meet as one client.
        first = self.launch(home=self.new_home())
        self.fixture.wait_page(path="/")
        second = self.launch(home=self.new_home())
        self.fixture.wait_page(path="/")
        self.assertEqual(len(first.clients()), 1)
        self.assertEqual(len(second.clients()), 1)
        self.assertNotEqual(first.environment()["DBUS_SESSION_BUS_ADDRESS"],
                            second.environment()["DBUS_SESSION_BUS_ADDRESS"])
        self.assertEqual(len(first.wait_windows(1)), 1)
        self.assertEqual(len(second.wait_windows(1)), 1)

    def test_a_client_whose_session_bus_is_gone_starts_and_shows_the_erp(self):
        home = self.new_home()
        # What a session bus that has ended leaves behind: its socket file,
        # with nothing listening on it.
        # (beside the runtime folders, whose paths are kept short enough for a socket).
        stale = os.path.join(home.runtime_root, "ended-bus")
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(stale)
        client = self.launch(home=home, session_bus=f"unix:path={stale}")
        page = self.fixture.wait_page(path="/", timeout=30)
        self.assertEqual(page.eval("window.__KORVEL_DESKTOP_VERSION__"), "0.1.21")
        self.assertEqual(len(client.wait_windows(1)), 1)


if __name__ == "__main__":
    harness.main()
