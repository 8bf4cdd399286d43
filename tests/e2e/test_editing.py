"""The Edit menu's shortcuts reach the focused page: real clicks and key
presses in the real client, in a page's text fields."""

import harness
from harness import Answer, wait_until

FIELDS = """<input id="from" value="copied text"> <input id="to" value="">
<textarea id="draft"></textarea>"""


class EditShortcuts(harness.ClientTestCase):
    start_path = "/form"

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/form", Answer.html(FIELDS))

    def value(self, element_id: str) -> str:
        return self.page.eval(f"document.getElementById({element_id!r}).value")

    def click_into(self, element_id: str) -> None:
        """A real click in the middle of the field (the menu bar sits above the page)."""
        x, y = self.page.eval(
            f"(() => {{ const r = document.getElementById({element_id!r}).getBoundingClientRect();"
            " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()")
        _, _, _, height = self.client.geometry()
        menu_bar = height - self.page.eval("window.innerHeight")
        self.client.click(x=x, y=y + menu_bar)
        wait_until(lambda: self.page.eval("document.activeElement.id") == element_id, 10,
                   f"the click to focus #{element_id}")

    def test_select_all_copy_and_paste_between_fields(self):
        self.click_into("from")
        self.client.key("ctrl+a")
        self.client.key("ctrl+c")
        self.click_into("to")
        self.client.key("ctrl+v")
        wait_until(lambda: self.value("to") == "copied text", 10,
                   f"the pasted text in the second field (it holds {self.value('to')!r})")
        self.assertEqual(self.value("from"), "copied text")

    def test_undo_and_redo_of_a_paste(self):
        self.click_into("from")
        self.client.key("ctrl+a")
        self.client.key("ctrl+c")
        self.click_into("draft")
        self.client.key("ctrl+v")
        wait_until(lambda: self.value("draft") == "copied text", 10,
                   f"the pasted text (the field holds {self.value('draft')!r})")
        self.client.key("ctrl+z")
        wait_until(lambda: self.value("draft") == "", 10,
                   f"the paste undone (the field holds {self.value('draft')!r})")
        self.client.key("ctrl+shift+z")
        wait_until(lambda: self.value("draft") == "copied text", 10,
                   f"the paste redone (the field holds {self.value('draft')!r})")

if __name__ == "__main__":
    harness.main()
