"""Spell checking in the real client: words typed with real key presses
into an ERP field and into the WhatsApp pane's composer are checked, and a
misspelt word is marked (the engine's red underline, read from a
screenshot) while correctly spelt ones are not. English is checked in the
C locale and in a Chinese one (where no Chinese dictionary exists)."""

import json
import os
import subprocess

import harness
from harness import Answer, wait_until, xwin
from harness.desktop import SYSTEM_PYTHON
from test_pane import AREA_RECT, PaneCase

FIELD = (40, 40, 700, 120)  # the field, in the page's CSS pixels
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "atspi_probe.py")


def reddish(pixel) -> bool:
    r, g, b = pixel
    return r > 150 and g < 110 and b < 110


class Spelling(harness.ClientTestCase):
    start_path = "/spelling"
    autostart = False
    locale = "C.UTF-8"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The accessibility bridge on, so the context menu can be read.
        cls.bus = harness.SessionBus(cls.home).start()
        cls.addClassCleanup(cls.bus.stop)
        cls.client = cls.start_client(bus=cls.bus, extra_env={"NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi",
                                                              "LANG": cls.locale})
        cls.page = cls.fixture.wait_page(path="/spelling", timeout=30)

    @classmethod
    def prepare_fixture(cls):
        x, y, w, h = FIELD
        cls.fixture.route("/spelling", Answer.html(
            f'<textarea id="field" spellcheck="true" style="position:fixed;left:{x}px;top:{y}px;width:{w}px;'
            f'height:{h}px;font:32px sans-serif;border:0;outline:0;color:#000;background:#fff;resize:none">'
            '</textarea>'))

    def marked(self, dx: int, dy: int) -> list[tuple[int, int]]:
        """The reddish points of the field, in window coordinates."""
        shot = self.client.screenshot()
        x, y, w, h = FIELD
        return [(px, py) for px in range(x + dx, x + dx + w, 2) for py in range(y + dy, y + dy + h)
                if reddish(shot.pixel(px, py))]

    def marked_pixels(self, dx: int, dy: int) -> int:
        return len(self.marked(dx, dy))

    def menu_items(self) -> list[str]:
        env = {**self.bus.environment(), "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        out = subprocess.run([SYSTEM_PYTHON, PROBE, self.config.app_id], env=env, capture_output=True, text=True,
                             timeout=60, check=True)
        return [n["name"] for n in json.loads(out.stdout)["nodes"] if n.get("role") == "menu item"]

    def test_a_misspelt_word_in_an_erp_field_is_marked_and_a_correct_one_is_not(self):
        page = self.page
        dy = self.view_offset_y()
        # A real click into the field, then real key presses.
        self.client.click(x=FIELD[0] + 20, y=FIELD[1] + dy + 20)
        wait_until(lambda: page.eval("document.activeElement.id") == "field", 10, "the click to focus the field")
        self.type("hello quotation recieve ")
        wait_until(lambda: page.eval("document.getElementById('field').value") == "hello quotation recieve ", 10,
                   "the typed text in the field (" + repr(page.eval("document.getElementById('field').value")) + ")")
        marks = wait_until(lambda: self.marked(0, dy), 10, "a misspelt word to be marked")
        # A right click on the marked word offers the dictionary's suggestion.
        x = sum(p[0] for p in marks) // len(marks)
        y = min(p[1] for p in marks) - 12
        xwin.xdotool(self.display.name, "mousemove", "--window", str(self.client.main_window()), str(x), str(y))
        xwin.xdotool(self.display.name, "click", "3")
        items = wait_until(lambda: (lambda names: "receive" in names and names)(self.menu_items()), 10,
                           "the suggestion in the context menu")
        self.assertIn("receive", items)
        xwin.xdotool(self.display.name, "key", "Escape")

        wait_until(lambda: "receive" not in self.menu_items(), 10, "the context menu to close")
        page.run("document.getElementById('field').value = ''; return null;")
        self.client.click(x=FIELD[0] + 20, y=FIELD[1] + dy + 20)
        wait_until(lambda: page.eval("document.activeElement.id") == "field", 10, "the click to focus the field")
        self.type("hello quotation ")
        wait_until(lambda: page.eval("document.getElementById('field').value") == "hello quotation ", 10,
                   "the retyped text in the field")
        self.assertEqual(self.marked_pixels(0, dy), 0, "correctly spelt words are marked")

    def type(self, text: str) -> None:
        """Real key presses into the focused field."""
        xwin.xdotool(self.display.name, "type", "--delay", "20", text)

    def view_offset_y(self) -> int:
        """Where the page starts in the window: below the menu bar."""
        _, _, _, window_height = self.client.geometry()
        inner = self.page.eval("window.innerHeight")
        return window_height - inner


class SpellingInAChineseLocale(Spelling):
    locale = "zh_CN.UTF-8"


class SpellingInThePane(PaneCase):

    def marked_pixels(self, rect) -> int:
        """Reddish pixels inside `rect` (the pane's own CSS pixels)."""
        shot = self.client.screenshot()
        x, y, w, h = rect
        left, top = self.at(AREA_RECT[0] + x, AREA_RECT[1] + y)
        return sum(1 for px in range(left, left + w, 2) for py in range(top, top + h)
                   if reddish(shot.pixel(px, py)))

    def test_a_misspelt_word_in_the_composer_is_marked(self):
        pane = self.open_pane()
        pane.run("fixture.openChat(); return null;")
        rect = wait_until(lambda: pane.eval(
            "(() => { const e = document.querySelector('footer [contenteditable=\"true\"]');"
            " if (!e) return null; const r = e.getBoundingClientRect();"
            " return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; })()"),
            10, "the composer")
        self.click_pane(rect[0] + 10, rect[1] + rect[2] // 100 + rect[3] // 2)
        wait_until(lambda: pane.eval("document.activeElement && document.activeElement.isContentEditable"), 10,
                   "the click to focus the composer")
        xwin.xdotool(self.display.name, "type", "--delay", "20", "Dear customer, we recieve ")
        wait_until(lambda: "we recieve" in (pane.eval("document.activeElement.textContent") or ""), 10,
                   "the typed text in the composer")
        wait_until(lambda: self.marked_pixels(rect) > 0, 10, "the misspelt word to be marked")


if __name__ == "__main__":
    harness.main()
