"""Translation notes and translated drafts end to end: the workspace page
drives the client's own assist script in the pane, which shows the
WhatsApp-like fixture with its real Lexical composer. The user's part is real
input: clicks into the pages and key presses into the composer (xdotool).
The workspace reads the chat, places notes with its stamps and reads them
back; it offers a translation over a draft the user typed, writes it on the
user's approval, and the keyboard focus goes back to the ERP page for drafts
the user types there, only while the main window is in front."""

import re

import harness
from harness import wait_until, xwin
from test_assist import AssistCase
from test_pane import AREA_RECT

LABEL = "Maria Garcia"
KEY = "4915123456789@c.us|" + LABEL  # the fixture's default chat, classic shape
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

# The ERP page's own text field, left of the pane's area, and a point of the
# page away from it, the area and the overlay.
REPLY_FIELD = (20, 500, 180, 28)
ELSEWHERE = (100, 300)


class AssistDrafts(AssistCase):
    """The real assist script: no stand-in is configured."""

    # -- the workspace's calls ------------------------------------------------------

    def ready(self):
        """A live lease and the pane on screen with the fixture's default
        chat open, as the workspace makes sure before its calls; returns the
        pane's page."""
        super().ready()
        self.pane_page.run("fixture.set({shape: 'classic', lang: 'en'}); fixture.openChat();")
        answer = self.assist("snapshot", {"observeAudio": True})
        self.assertIsInstance(answer, dict, answer)
        self.assertEqual(answer["key"], KEY)
        return self.pane_page

    # -- the user ---------------------------------------------------------------------

    def focused(self, page) -> bool:
        return page.eval("document.hasFocus()")

    def click_page_point(self, x: int, y: int) -> None:
        self.client.click(x=self.at(x, y)[0], y=self.at(x, y)[1])

    def type_in_composer(self, text: str) -> None:
        """Clicks into WhatsApp's composer, selects the line it holds and
        types `text` over it, key by key."""
        pane = self.pane_page
        left, top, height = pane.eval(
            "(r => [r.left, r.top, r.height])(fixtureComposer.element.getBoundingClientRect())")
        self.click_page_point(int(AREA_RECT[0] + left + 24), int(AREA_RECT[1] + top + height / 2))
        wait_until(lambda: pane.eval("document.hasFocus() && document.activeElement === fixtureComposer.element"),
                   10, "the composer to have the focus", liveness=self.client.check_running)
        # Keys the editor handles itself: ctrl+a is the window's Select All
        # accelerator, and client.key would move the pointer onto the menu bar.
        display = self.client.display.name
        xwin.xdotool(display, "key", "--clearmodifiers", "End", "shift+Home")
        xwin.xdotool(display, "type", "--delay", "40", text)
        try:
            wait_until(lambda: pane.eval("fixtureComposer.text()") == text, 10, "the typed draft",
                       liveness=self.client.check_running)
        except AssertionError:
            self.assertEqual(pane.eval("fixtureComposer.text()"), text, "the composer after the key presses")

    def focus_reply_field(self) -> None:
        """A real click into the ERP page's text field."""
        x, y, w, h = REPLY_FIELD
        self.page.run(f"""
            if (!document.getElementById("reply")) {{
              const field = document.createElement("input");
              field.id = "reply";
              field.style.cssText = "position:fixed;z-index:10;left:{x}px;top:{y}px;width:{w}px;height:{h}px";
              document.body.append(field);
            }}""")
        self.click_page_point(x + w // 2, y + h // 2)
        wait_until(lambda: self.page.eval("document.hasFocus() && document.activeElement.id === 'reply'"), 10,
                   "the ERP page's field to have the focus", liveness=self.client.check_running)

    def open_popup(self) -> int:
        """A second window of the client: a page the workspace opens on a
        real click."""
        main = self.client.main_window()
        self.page.run("await H.arm('open', 'window.open(\"/drafts/popup\");')")
        self.click_page_point(*ELSEWHERE)
        self.assertTrue(self.fixture.wait_report("open")["trusted"])
        self.fixture.wait_page(path="/drafts/popup")
        return next(w for w in self.client.wait_windows(2) if w != main)

    # -- tests ------------------------------------------------------------------------

    def test_a_snapshot_reports_the_stamps_of_the_notes_annotate_placed(self):
        pane = self.ready()
        read = {"key": KEY, "observeAudio": True, "language": "zh"}
        before = self.assist("snapshot", read)
        entries = {(m["id"], m["part"]): m for m in before["messages"]}
        self.assertTrue(all("annotation" not in m for m in entries.values()), before)
        price = next(m for m in before["messages"] if m["part"] == "quote")
        hola = next(m for m in before["messages"] if m.get("body") == "Hola, ¿tienen stock?")
        items = [
            {"id": hola["id"], "text": "你好，有库存吗？", "source": hola["source"], "stamp": "s-hola"},
            {"id": price["id"], "part": "quote", "text": "是的，500 件。", "source": price["source"],
             "stamp": "s-quote"},
            # The text changed since it was translated: left alone.
            {"id": price["id"], "text": "价格？", "source": "stale", "stamp": "s-stale"},
        ]
        self.assertEqual(self.assist("annotate", {"key": KEY, "items": items, "language": "zh"}),
                         {"status": "annotated"})
        notes = pane.eval("""[...document.querySelectorAll("[data-nobrel-translation]")].map(n =>
            [n.dataset.nobrelTranslation, n.dataset.nobrelStamp, n.innerText.trim()])""")
        self.assertCountEqual(notes, [["body", "s-hola", "你好，有库存吗？"],
                                      ["quote", "s-quote", "引用译文\n是的，500 件。"]])

        after = self.assist("snapshot", read)
        stamps = {(m["id"], m["part"]): m.get("annotation") for m in after["messages"]}
        self.assertEqual(stamps, {k: None for k in entries} | {
            (hola["id"], "body"): "s-hola", (price["id"], "quote"): "s-quote"})
        # Notes of another language, and every note when media is not
        # observed, are taken away by the next snapshot.
        for data in ({"language": "en"}, {"observeAudio": False}):
            with self.subTest(**data):
                self.assist("annotate", {"key": KEY, "items": items[:2], "language": "zh"})
                answer = self.assist("snapshot", read | data)
                self.assertTrue(all("annotation" not in m for m in answer["messages"]), answer)
                self.assertEqual(pane.eval("document.querySelectorAll('[data-nobrel-translation]').length"), 0)

    def test_an_approved_translation_replaces_the_typed_draft_and_the_focus_follows_the_main_window(self):
        pane = self.ready()
        main = self.client.main_window()
        popup = self.open_popup()
        for case, (name, prefix, in_front, focus_to_erp) in enumerate([
            ("typed in the ERP page, window in front", "typing-", True, True),
            ("typed in the ERP page, another window in front", "typing-", False, False),
            ("an update, window in front", "update-", True, False),
        ]):
            with self.subTest(name):
                token = f"{prefix}t{case}"
                self.client.raise_and_focus(main)
                self.focus_reply_field()
                self.type_in_composer("my own words")
                self.assertFalse(self.focused(self.page))
                if not in_front:
                    self.client.raise_and_focus(popup)
                    wait_until(lambda: not self.focused(pane), 10, "the main window to lose the focus",
                               liveness=self.client.check_running)

                # The user's draft is not written over: an offer comes back.
                offer = self.assist("translate-draft", {"key": KEY, "id": token, "text": "Hola, amigo"})
                self.assertEqual(set(offer), {"status", "replacementId"}, offer)
                self.assertEqual(offer["status"], "draft-exists")
                self.assertRegex(offer["replacementId"], UUID)
                self.assertEqual(pane.eval("fixtureComposer.text()"), "my own words")

                approved = self.assist("translate-draft",
                                       {"key": KEY, "id": f"{token}~{offer['replacementId']}", "text": "Hola, amigo"})
                self.assertEqual(approved, {"status": "filled", "restoreFocus": prefix == "typing-"})
                self.assertEqual(pane.eval("fixtureComposer.text()"), "Hola, amigo")
                if not in_front:
                    # Nothing moved: the other window keeps the focus, and
                    # the composer has it once the main window is back.
                    self.assertEqual(self.client.focused_window(), popup)
                    self.assertFalse(self.focused(self.page))
                    self.client.raise_and_focus(main)
                wait_until(lambda: self.focused(pane) or self.focused(self.page), 10, "a focused view",
                           liveness=self.client.check_running)
                self.assertEqual(self.focused(self.page), focus_to_erp)
                self.assertEqual(self.focused(pane), not focus_to_erp)
                if focus_to_erp:
                    self.assertEqual(self.page.eval("document.activeElement.id"), "reply")


if __name__ == "__main__":
    harness.main()
