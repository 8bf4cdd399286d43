"""Web data set just before the user quits is kept: the ERP page and the
WhatsApp pane each write localStorage (which the engine puts on disk only a
moment later), the user closes the main window or chooses Quit at once, and
both values are on disk when the client has ended and back in the page after
a restart."""

import json
import uuid

import harness
from harness import Answer

PROFILE = "0123456789abcdef0123456789abcdef"
STORE = f"{PROFILE[:8]}-{PROFILE[8:12]}-{PROFILE[12:16]}-{PROFILE[16:20]}-{PROFILE[20:]}"

WAYS_TO_QUIT = [
    ("the window manager's close button", lambda client: client.close_window()),
    ("Quit (Ctrl+Q)", lambda client: client.key("ctrl+q")),
]


class QuittingKeepsWebData(harness.ClientTestCase):
    start_path = "/whatsapp"
    autostart = False

    def start(self, home):
        client = self.launch(home)
        page = self.fixture.wait_page(path="/whatsapp", timeout=30)
        return client, page

    def open_pane(self, page):
        """Binds and shows the pane as the workspace does; its page."""
        self.fixture.bind.answer(Answer.lease(profile=PROFILE, lease_ms=120000))
        bound = page.run("return await H.settle(window.__KORVEL_WHATSAPP_NATIVE__.bind(%s));"
                         % json.dumps(harness.ticket()), timeout=30)
        self.assertTrue(bound["ok"], bound)
        self.assertIs(page.run("return await workspace.show({});", timeout=30), False)
        return self.fixture.wait_page(host=self.config.whatsapp_host, path="/", timeout=30)

    def test_a_value_set_at_once_before_quitting_is_kept_in_both_sessions(self):
        for name, quit_now in WAYS_TO_QUIT:
            with self.subTest(name):
                home = self.new_home()
                client, page = self.start(home)
                pane = self.open_pane(page)
                value = uuid.uuid4().hex
                pane.run(f"waFixture.mark({json.dumps(value)}); return null;")
                page.run(f"localStorage.setItem('quit_mark', {json.dumps(value)}); return null;")
                quit_now(client)
                self.assertEqual(client.wait_exit(), 0)
                self.assertEqual(home.stored_local_storage().get("quit_mark"), value)
                self.assertEqual(home.stored_local_storage(STORE).get("wa_mark"), value)
                self.stop_client(client)

                client, page = self.start(home)
                self.assertEqual(page.eval("localStorage.getItem('quit_mark')"), value)
                self.stop_client(client)


if __name__ == "__main__":
    harness.main()
