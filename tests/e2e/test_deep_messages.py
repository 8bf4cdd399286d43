"""Page calls whose JSON nests far too deep, sent to the real client: each is
answered with a rejection, and the client lives on to answer the next call."""

import json

import harness

TOO_DEEP = "invalid page call: the message nests deeper than 512 levels"
LEVELS = 100_000

COMMANDS = ("saved_logins", "saved_login_read", "saved_login_write", "saved_login_remove",
            "whatsapp_bind", "whatsapp_view", "whatsapp_assist")

# Posts `text` straight to the handler: the depth is judged before anything
# else, so no page is needed where the command itself is allowed.
POST = """
const deep = (open, close) => open.repeat(%d) + close.repeat(%d);
const text = %s;
return await H.settle(window.webkit.messageHandlers.korvel.postMessage(text));
"""


class DeepMessages(harness.ClientTestCase):
    start_path = "/login"

    def post(self, text_expression: str) -> dict:
        return self.page.run(POST % (LEVELS, LEVELS, text_expression), timeout=60)

    def test_every_deep_call_is_refused_and_the_client_lives_on(self):
        def call(name: str, deep: str) -> str:
            return "'{\"name\":" + json.dumps(name) + ",\"args\":' + " + deep + " + '}'"
        cases = [(f"{name}: arrays", call(name, 'deep("[", "]")')) for name in COMMANDS]
        cases += [(f"{name}: objects", call(name, 'deep(\'{"a":\', "}")'))
                  for name in ("saved_login_read", "whatsapp_assist")]
        cases += [
            ("the message itself: arrays", 'deep("[", "]")'),
            ("the message itself: objects", 'deep(\'{"a":\', "}")'),
            ("a member beside the name", '\'{"name":"saved_logins","extra":\' + deep("[", "]") + "}"'),
        ]
        for label, text in cases:
            with self.subTest(label):
                outcome = self.post(text)
                self.assertFalse(outcome["ok"], outcome)
                self.assertEqual(outcome["error"]["message"], TOO_DEEP)
        # Still the same client, and it still runs commands.
        self.assertTrue(self.page.alive())
        outcome = self.page.attempt("return await window.__KORVEL_SAVED_LOGINS__.read();")
        self.assertTrue(outcome.rejection.startswith("invalid args `email`"), outcome)
        self.client.check_running()


if __name__ == "__main__":
    harness.main()
