"""Zoom and the WhatsApp pane's proxy, in the real client with real keys:
the pane follows the ERP page's zoom on screen, the level is kept across a
restart, and a proxy chosen in the preferences window carries the pane's
connections while the ERP's keep going through the system's proxy (a test
build's stand-in for it is the fixture proxy)."""

import dataclasses
import json
import os

import harness
from harness import wait_until
from harness.proxy import Proxy
from test_desktop import COUNT, AccessibleClient, accessible_texts, press, type_text
from test_pane import OVERLAY, PANE, PaneCase

PAGE = "#ffffff"
# Points of the workspace's area (and of the ERP overlay over it) that stay
# inside the view at 110 %, and one that the area leaves when it grows.
AREA_POINTS = [(560, 420), (720, 672), (1150, 100)]
COVER_POINTS = [(900, 200), (1000, 280)]
LEFT_OF_AREA_AT_110 = (250, 400)   # a window point: in the area at 100 %, left of it at 110 %


def settings_file(home) -> str:
    return os.path.join(home.config_home, home.config.app_id, "settings.json")


def read_settings(home) -> dict | None:
    try:
        with open(settings_file(home)) as f:
            return json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return None


class Zoom(PaneCase):
    def screen_at(self, zoom: float) -> dict:
        """Window points (relative to the view) and the colour each shows
        with the page at `zoom`."""
        expected = {(round(x * zoom), round(y * zoom)): PANE for x, y in AREA_POINTS}
        expected |= {(round(x * zoom), round(y * zoom)): OVERLAY for x, y in COVER_POINTS}
        expected[LEFT_OF_AREA_AT_110] = PANE if zoom == 1 else PAGE
        return expected

    def test_the_pane_follows_the_zoom_and_the_level_is_kept_across_a_restart(self):
        self.open_pane()
        self.offset()  # measured at 100 %
        width = self.page.eval("window.innerWidth")
        self.wait_screen(self.screen_at(1))

        self.client.key("ctrl+plus")
        self.wait_screen(self.screen_at(1.1))
        self.assertEqual(self.page.eval("window.innerWidth"), round(width / 1.1))
        wait_until(lambda: (read_settings(self.home) or {}).get("zoom_level") == 1.1, 10, "the level in the file")

        for keys, level in (("ctrl+minus", 1.0), ("ctrl+minus", 0.9), ("ctrl+0", 1.0), ("ctrl+equal", 1.1)):
            self.client.key(keys)
            # The engine rounds the page's width either way.
            wait_until(lambda: abs(self.page.eval("window.innerWidth") - width / level) < 1, 10,
                       f"the page at {level} after {keys}")
        self.wait_screen(self.screen_at(1.1))
        wait_until(lambda: (read_settings(self.home) or {}).get("zoom_level") == 1.1, 10, "the level in the file")

        self.client.close_window()
        self.assertEqual(self.client.wait_exit(), 0)
        again = self.launch(home=self.home)
        page = self.fixture.wait_page(path="/whatsapp", timeout=30)
        self.assertEqual(page.eval("window.innerWidth"), round(width / 1.1))
        again.key("ctrl+0")
        wait_until(lambda: page.eval("window.innerWidth") == width, 10, "the page at 100 %")
        wait_until(lambda: (read_settings(self.home) or {}).get("zoom_level") == 1.0, 10, "the level in the file")


class PaneProxy(AccessibleClient, PaneCase):
    autostart = False

    def setUp(self):
        self.chosen = Proxy(dataclasses.replace(self.config, proxy="http://127.0.0.1:0")).start()
        self.addCleanup(self.chosen.stop)
        # Each test starts without settings.
        self.home = self.new_home()
        client, self.bus = self.start_accessible(home=self.home)
        type(self).client = client
        type(self).page = self.fixture.wait_page(path="/whatsapp", timeout=30)

    def open_preferences(self) -> int:
        main = self.client.main_window()
        self.client.key("ctrl+comma")
        window = wait_until(lambda: [w for w in self.client.windows() if w != main], 20, "the preferences")[0]
        self.client.raise_and_focus(window)
        return window

    def test_a_chosen_proxy_carries_the_pane_and_only_the_pane(self):
        self.assertIsNone(read_settings(self.home))
        main = self.client.main_window()
        window = self.open_preferences()
        self.assertEqual(self.client.window_title(window), "首选项")
        press(self.client, "alt+c")   # "使用以下代理(_C)："
        for typed, message in (("ftp://127.0.0.1:21", "只支持 http://、https:// 和 socks5:// 代理。"),
                               ("http://user:secret@127.0.0.1:3128", "代理地址中不能包含用户名或密码。"),
                               ("127.0.0.1:3128", None)):
            press(self.client, "ctrl+a")
            type_text(self.client, typed)
            press(self.client, "Return")
            shown = self.wait_text(self.client, self.bus,
                                   lambda t: t["role"] == "label" and (t["text"] == message if message
                                                                        else t["text"].startswith("这不是有效的代理地址")),
                                   f"the message for {typed}")
            self.assertTrue(shown)
            # Refused: the window stays open and nothing is saved.
            self.assertIn(window, self.client.windows())
            self.assertIsNone(read_settings(self.home))
        press(self.client, "ctrl+a")
        type_text(self.client, f"HTTP://127.0.0.1:{self.chosen.port}/")
        press(self.client, "Return")
        wait_until(lambda: self.client.windows() == [main], 20, "the preferences to close")
        wait_until(lambda: read_settings(self.home), 10, "the settings file")
        self.assertEqual(read_settings(self.home)["whatsapp_proxy"],
                         {"mode": "custom", "address": f"http://127.0.0.1:{self.chosen.port}"})

        self.open_pane()
        wa, erp = self.config.whatsapp_host, self.config.erp_host
        self.assertTrue(self.chosen.log(wa), "the pane's page came through the chosen proxy")
        self.assertEqual([r.host for r in self.chosen.log() if r.host != wa], [],
                         "nothing but the pane's page went through the chosen proxy")
        self.assertEqual(self.proxy.log(wa), [], "the pane's page did not go through the system's proxy")
        # The ERP keeps the system's proxy, before and after the pane.
        self.navigate("/whatsapp")
        self.assertTrue(self.proxy.log(erp))
        self.assertEqual(self.chosen.log(erp), [])

        # Reopened, the window shows what is saved.
        window = self.open_preferences()
        names = {t["text"] for t in accessible_texts(self.client, self.bus) if t["role"] in ("text", "entry")}
        self.assertIn(f"http://127.0.0.1:{self.chosen.port}", names)
        press(self.client, "Escape")
        wait_until(lambda: self.client.windows() == [main], 20, "the preferences to close")

    def test_find_searches_the_pane_when_it_has_the_focus(self):
        pane = self.open_pane()
        # A real click into the pane gives it the keyboard focus.
        x, y = self.at(560, 420)
        self.client.click(x=x, y=y)
        wait_until(lambda: pane.eval("document.hasFocus()"), 10, "the pane to have the focus")
        self.client.key("ctrl+f")
        type_text(self.client, "window")
        shown = self.wait_text(self.client, self.bus, lambda t: t["role"] == "label" and COUNT.match(t["text"]),
                               "the find bar's count")
        self.assertEqual(shown["text"], "第 1 项，共 1 项")
        self.assertEqual(pane.eval("getSelection().toString()").lower(), "window")
        self.assertEqual(self.page.eval("getSelection().toString()"), "")
        press(self.client, "Escape")


if __name__ == "__main__":
    harness.main()
