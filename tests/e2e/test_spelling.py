"""Spell checking in the real client: words typed with real key presses
into an ERP field are checked, and a misspelt word is marked (the engine's
red underline, read from a screenshot) while correctly spelt ones are not.
The test runs in the C locale, where English is the language checked."""

import harness
from harness import Answer, wait_until, xwin

FIELD = (40, 40, 700, 120)  # the field, in the page's CSS pixels


def reddish(pixel) -> bool:
    r, g, b = pixel
    return r > 150 and g < 110 and b < 110


class Spelling(harness.ClientTestCase):
    start_path = "/spelling"

    @classmethod
    def prepare_fixture(cls):
        x, y, w, h = FIELD
        cls.fixture.route("/spelling", Answer.html(
            f'<textarea id="field" spellcheck="true" style="position:fixed;left:{x}px;top:{y}px;width:{w}px;'
            f'height:{h}px;font:32px sans-serif;border:0;outline:0;color:#000;background:#fff;resize:none">'
            '</textarea>'))

    def marked_pixels(self, dx: int, dy: int) -> int:
        shot = self.client.screenshot()
        x, y, w, h = FIELD
        return sum(1 for px in range(x + dx, x + dx + w, 2) for py in range(y + dy, y + dy + h)
                   if reddish(shot.pixel(px, py)))

    def test_a_misspelt_word_in_an_erp_field_is_marked_and_a_correct_one_is_not(self):
        page = self.page
        dy = self.view_offset_y()
        # A real click into the field, then real key presses.
        self.client.click(x=FIELD[0] + 20, y=FIELD[1] + dy + 20)
        wait_until(lambda: page.eval("document.activeElement.id") == "field", 10, "the click to focus the field")
        self.type("hello quotation recieve ")
        wait_until(lambda: page.eval("document.getElementById('field').value") == "hello quotation recieve ", 10,
                   "the typed text in the field (" + repr(page.eval("document.getElementById('field').value")) + ")")
        wait_until(lambda: self.marked_pixels(0, dy) > 0, 10, "a misspelt word to be marked")

        page.run("const f = document.getElementById('field'); f.value = ''; f.focus(); return null;")
        self.type("hello quotation ")
        wait_until(lambda: page.eval("document.getElementById('field').value") == "hello quotation ", 10,
                   "the typed text in the field")
        self.assertEqual(self.marked_pixels(0, dy), 0, "correctly spelt words are marked")

    def type(self, text: str) -> None:
        """Real key presses into the focused field."""
        xwin.xdotool(self.display.name, "type", "--delay", "20", text)

    def view_offset_y(self) -> int:
        """Where the page starts in the window: below the menu bar."""
        _, _, _, window_height = self.client.geometry()
        inner = self.page.eval("window.innerHeight")
        return window_height - inner


if __name__ == "__main__":
    harness.main()
