"""The assist command with the client's own assist script, from the
workspace page: sign-in status, the sign-out sequence and the open chat's
key on both page shapes of the fixture's WhatsApp, and no chat while the
pane reloads. The fixture's WhatsApp state is chosen from inside the pane
through its `fixture` object."""

import harness
from harness import wait_until
from test_assist import AssistCase

# The default chat of the fixture's WhatsApp page.
LABEL = "Maria Garcia"
JID = "4915123456789@c.us"


class AssistScript(AssistCase):
    def fixture_state(self, code: str):
        """Runs `code` against the pane page's `fixture` object."""
        return self.pane_page.run(f"return (() => {{ {code} }})() ?? null;")

    def test_login_status_follows_the_page(self):
        self.ready()
        for name, code, status in [
            ("before any screen", "fixture.set({state: 'loading'});", "checking"),
            ("QR screen", "fixture.showQr();", "signed-out"),
            ("phone-number link", "fixture.set({state: 'phone-link'});", "signed-out"),
            ("chat list", "fixture.signIn();", "signed-in"),
            ("open chat, 2026 shape, Chinese", "fixture.set({shape: '2026', lang: 'zh-Hans'}); fixture.openChat();",
             "signed-in"),
        ]:
            with self.subTest(name):
                self.fixture_state(code)
                self.assertEqual(self.assist("login-status"), {"status": status})
        self.fixture_state("fixture.set({shape: 'classic', lang: 'en', state: 'loading'});")

    def test_sign_out_opens_the_menu_and_asks_for_the_log_out(self):
        self.ready()
        self.fixture_state("fixture.set({state: 'chats', logout: 'menu', dialog: false}); fixture.log.length = 0;")
        self.assertEqual(self.assist("logout"), {"status": "opening"})
        wait_until(lambda: self.assist("logout-status") != {"status": "opening"}, 5, "the sign-out sequence",
                   liveness=self.client.check_running)
        self.assertEqual(self.assist("logout-status"), {"status": "requested"})
        state = self.fixture_state("return fixture.state();")
        self.assertEqual(state["log"], ["menu", "log-out"])
        self.assertIs(state["dialog"], True)
        self.fixture_state("fixture.set({state: 'loading', dialog: false});")

    def test_a_snapshot_reports_the_open_chats_key_on_both_page_shapes(self):
        self.ready()
        for shape, jid in [("classic", JID), ("2026", "")]:
            with self.subTest(shape):
                self.fixture_state(f"fixture.set({{shape: '{shape}', lang: 'en'}}); fixture.openChat();")
                answer = self.assist("snapshot")
                self.assertEqual(answer["status"], "active", answer)
                self.assertEqual((answer["key"], answer["jid"], answer["label"]), (f"{jid}|{LABEL}", jid, LABEL))
                bodies = [m["body"] for m in answer["messages"] if m["part"] == "body"]
                self.assertIn("Yes, 500 pieces.", bodies)
                self.assertIn("Sent without an id", bodies)
                # The reported key is the one the chat's actions accept.
                self.assertEqual(self.assist("annotate", {"key": answer["key"]})["status"], "annotated")
                self.assertEqual(self.assist("annotate", {"key": "0@c.us|" + LABEL})["status"], "chat-changed")
        self.fixture_state("fixture.set({shape: 'classic', state: 'loading', contactInfo: null});")

    def test_no_chat_while_the_pane_reloads(self):
        self.ready()
        type(self).wa_delay = 3.0
        try:
            self.forget_loads()
            self.assertIs(self.layout({"action": "reload"}), False)
            for action in ("login-status", "snapshot"):
                self.assertEqual(self.assist(action), {"status": "no-chat"}, action)
        finally:
            type(self).wa_delay = 0.0
        self.fixture.claim_pages()
        wait_until(lambda: True in self.page.eval("workspace.loads"), 20, "the reloaded page",
                   liveness=self.client.check_running)
        type(self).pane_page = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        self.assertIs(self.show(), True)
        self.fixture_state("fixture.signIn();")
        self.assertEqual(self.assist("login-status"), {"status": "signed-in"})


if __name__ == "__main__":
    harness.main()
