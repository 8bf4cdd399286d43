"""The client as a desktop application people work in all day, in the real
client with real key presses and mouse buttons: reload, back and forward,
find in page with its match count, the print dialog, the shortcuts window,
zoom (remembered across restarts, the WhatsApp pane following), the
desktop's texts in the locale's language, light and dark after the desktop,
and the WhatsApp pane's own proxy chosen in the preferences window.

The texts of the client's own widgets (the find bar's count, the menus, a
refused proxy address) are read from its accessibility tree over AT-SPI,
with the system's Python and its Atspi bindings."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import Answer, wait_until, xwin
from harness.client import SessionBus

HERE = os.path.dirname(os.path.abspath(__file__))
ATSPI_TEXTS = os.path.join(HERE, "harness", "atspi_texts.py")
SYSTEM_PYTHON = "/usr/bin/python3"   # the one with the Atspi and D-Bus bindings
ACCESSIBLE = {"GTK_A11Y": "atspi", "NO_AT_BRIDGE": "0"}

FRUIT = "<p>apple pear</p><p>Apple plum</p><p>an APPLE a day</p><p>cherry</p>"
COUNT = re.compile(r"^(第 \d+ 项，共 \d+ 项|无匹配)$")


def accessible_texts(client, bus) -> list[dict]:
    """{role, name, text} of every named node of the client's widgets."""
    env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": bus.address}
    done = subprocess.run([SYSTEM_PYTHON, ATSPI_TEXTS, str(client.ui_pid())], env=env, capture_output=True,
                          text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"reading the accessibility tree failed: {done.stderr}")
    return json.loads(done.stdout)


def type_text(client, text: str) -> None:
    """Real key presses into the window that has the focus."""
    xwin.xdotool(client.display.name, "type", "--delay", "30", text)


def press(client, keys: str) -> None:
    """Keys into the window that has the focus (client.key focuses the main window)."""
    xwin.xdotool(client.display.name, "key", "--clearmodifiers", keys)


class AccessibleClient:
    """A client on a session bus of the test's own with its accessibility
    tree on."""

    def start_accessible(self, home=None, extra_env=None):
        home = home or self.home
        bus = SessionBus(home).start()
        self.addCleanup(bus.stop)
        client = self.launch(home=home, bus=bus, extra_env={**ACCESSIBLE, **(extra_env or {})})
        return client, bus

    def wait_text(self, client, bus, predicate, what: str):
        """The first accessible text that `predicate` takes, once there is one."""
        found = []

        def look():
            found[:] = [t for t in accessible_texts(client, bus) if predicate(t)]
            return found
        wait_until(look, 20, what, interval=0.2, liveness=client.check_running)
        return found[0]


class Commands(AccessibleClient, harness.ClientTestCase):
    autostart = False

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/fruit", Answer.html(FRUIT))

    def setUp(self):
        self.client, self.bus = self.start_accessible()
        type(self).page = self.fixture.wait_page(path="/", timeout=30)

    def count_shown(self) -> str:
        return self.wait_text(self.client, self.bus, lambda t: t["role"] == "label" and COUNT.match(t["text"]),
                              "the find bar's count")["text"]

    def wait_count(self, expected: str) -> None:
        shown = []
        try:
            wait_until(lambda: shown.append(self.count_shown()) or shown[-1] == expected, 20,
                       f"the find bar to show {expected!r}", interval=0.2)
        except AssertionError:
            self.assertEqual(shown[-1], expected)

    def test_find_in_page_counts_and_steps_through_the_matches(self):
        page = self.navigate("/fruit")
        self.client.key("ctrl+f")
        type_text(self.client, "apple")
        self.wait_count("第 1 项，共 3 项")
        press(self.client, "Return")
        self.wait_count("第 2 项，共 3 项")
        press(self.client, "ctrl+g")
        self.wait_count("第 3 项，共 3 项")
        press(self.client, "Return")
        self.wait_count("第 1 项，共 3 项")
        press(self.client, "shift+Return")
        self.wait_count("第 3 项，共 3 项")
        # The highlighted match is the page's selection.
        self.assertEqual(page.eval("getSelection().toString()"), "APPLE")
        type_text(self.client, "s")
        self.wait_count("无匹配")
        # Escape closes the bar; Ctrl+F opens it again with its text.
        press(self.client, "Escape")
        self.client.key("ctrl+f")
        self.wait_count("无匹配")

    def test_reload_back_and_forward_by_keys_and_mouse_buttons(self):
        self.navigate("/one")
        self.navigate("/two")
        steps = [("F5", "/two"), ("alt+Left", "/one"), ("alt+Right", "/two"), ("ctrl+r", "/two"),
                 ("button 8", "/one"), ("button 9", "/two")]
        for step, path in steps:
            self.fixture.claim_pages()
            if step.startswith("button"):
                w = self.client.main_window()
                xwin.xdotool(self.display.name, "mousemove", "--window", str(w), "300", "300")
                xwin.xdotool(self.display.name, "click", step.split()[1])
            else:
                self.client.key(step)
            self.fixture.wait_page(path=path, timeout=20)

    def test_the_print_dialog_opens_for_ctrl_p_and_for_window_print_and_cancels(self):
        main = self.client.main_window()
        for open_it in (lambda: self.client.key("ctrl+p"), lambda: self.page.send("window.print(); return null;")):
            open_it()
            dialog = wait_until(lambda: [w for w in self.client.windows() if w != main], 20, "the print dialog")[0]
            # No window manager here: the test gives the dialog the focus.
            self.client.raise_and_focus(dialog)
            press(self.client, "Escape")
            wait_until(lambda: self.client.windows() == [main], 20, "the print dialog to close")
        # The page that asked goes on.
        self.assertTrue(self.page.alive())

    def test_the_shortcuts_window_and_the_menus(self):
        main = self.client.main_window()
        self.client.key("ctrl+question")
        window = wait_until(lambda: [w for w in self.client.windows() if w != main], 20, "the shortcuts window")[0]
        self.assertEqual(self.client.window_title(window), "键盘快捷键")
        names = {t["name"] for t in accessible_texts(self.client, self.bus)}
        self.assertTrue({"在页面中查找", "放大", "打印", "首选项"} <= names, names)
        press(self.client, "Escape")
        wait_until(lambda: self.client.windows() == [main], 20, "the shortcuts window to close")
        menus = [t["name"] for t in accessible_texts(self.client, self.bus) if t["role"] == "menu item"]
        self.assertEqual(menus, ["岚舟外贸工具", "文件", "编辑", "视图", "窗口", "帮助"])


def compiled_locales() -> str:
    """en_US.UTF-8, zh_TW.UTF-8, zh_HK.UTF-8 and de_DE.UTF-8 compiled from
    the system's locale sources into a folder for LOCPATH (the machine may
    have only C.UTF-8), once per test run."""
    root = os.path.join(tempfile.gettempdir(), f"korvel-e2e-locales-{os.getuid()}")
    names = {"en_US": "en_US", "zh_TW": "zh_TW", "zh_HK": "zh_HK", "de_DE": "de_DE"}
    for name, source in names.items():
        target = os.path.join(root, f"{name}.UTF-8")
        if not os.path.exists(os.path.join(target, "LC_MESSAGES")):
            os.makedirs(root, exist_ok=True)
            done = subprocess.run(["localedef", "-i", source, "-f", "UTF-8", target], capture_output=True, text=True)
            if not os.path.exists(os.path.join(target, "LC_MESSAGES")):
                shutil.rmtree(target, ignore_errors=True)
                raise unittest.SkipTest(f"cannot compile the {name} locale: {done.stderr}")
    return root


class Languages(AccessibleClient, harness.ClientTestCase):
    autostart = False

    def test_the_menus_follow_the_locale_and_are_simplified_chinese_elsewhere(self):
        locales = compiled_locales()
        cases = [
            ({"LANG": "en_US.UTF-8"}, ["岚舟外贸工具", "File", "Edit", "View", "Window", "Help"]),
            ({"LANG": "zh_TW.UTF-8"}, ["岚舟外贸工具", "檔案", "編輯", "檢視", "視窗", "說明"]),
            ({"LANG": "zh_HK.UTF-8"}, ["岚舟外贸工具", "檔案", "編輯", "檢視", "視窗", "說明"]),
            ({"LANG": "de_DE.UTF-8"}, ["岚舟外贸工具", "文件", "编辑", "视图", "窗口", "帮助"]),
            ({"LANG": "de_DE.UTF-8", "LANGUAGE": "de:en"}, ["岚舟外贸工具", "File", "Edit", "View", "Window", "Help"]),
        ]
        for env, menus in cases:
            with self.subTest(env=env):
                home = self.new_home()
                client, bus = self.start_accessible(home=home, extra_env={"LOCPATH": locales, **env})
                self.fixture.wait_page(path="/", timeout=30)
                shown = wait_until(lambda: [t["name"] for t in accessible_texts(client, bus)
                                            if t["role"] == "menu item"], 20, "the menu bar")
                self.assertEqual(shown, menus)
                self.stop_client(client)
                bus.stop()


PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings")
DARK_PAGE = "matchMedia('(prefers-color-scheme: dark)').matches"
ERROR_PAGE_DARK = "#1e2227"    # the error page's background in dark (main/error_page.cpp)


class ColourScheme(AccessibleClient, harness.ClientTestCase):
    """Light and dark after the desktop: the settings portal (a mock on the
    client's session bus) or, without one, GNOME's own setting."""

    autostart = False

    def gdbus(self, bus, *args):
        env = {**bus.environment(), "DBUS_SESSION_BUS_ADDRESS": bus.address}
        done = subprocess.run(["gdbus", *args], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 0, done.stderr)

    def start_portal(self, bus, scheme: int):
        env = {**bus.environment(), "DBUS_SESSION_BUS_ADDRESS": bus.address}
        mock = subprocess.Popen([SYSTEM_PYTHON, "-m", "dbusmock", "--session", *PORTAL], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (mock.kill(), mock.wait(5)))
        self.gdbus(bus, "wait", "--session", "--timeout", "20", PORTAL[0])
        self.gdbus(bus, "call", "--session", "--dest", PORTAL[0], "--object-path", PORTAL[1], "--method",
                   "org.freedesktop.DBus.Mock.AddMethod", PORTAL[2], "Read", "ss", "v",
                   f"ret = dbus.UInt32({scheme}, variant_level=2)")

    def portal_changes(self, bus, scheme: int):
        self.gdbus(bus, "call", "--session", "--dest", PORTAL[0], "--object-path", PORTAL[1], "--method",
                   "org.freedesktop.DBus.Mock.EmitSignal", PORTAL[2], "SettingChanged", "ssv",
                   f"[<'org.freedesktop.appearance'>, <'color-scheme'>, <<uint32 {scheme}>>]")

    def launch_on(self, bus, home):
        client = self.launch(home=home, bus=bus)
        return client, self.fixture.wait_page(path="/", timeout=30)

    def test_the_portal_decides_and_its_changes_follow(self):
        home = self.new_home()
        bus = SessionBus(home).start()
        self.addCleanup(bus.stop)
        self.start_portal(bus, 1)   # prefer dark
        client, page = self.launch_on(bus, home)
        wait_until(lambda: page.eval(DARK_PAGE) is True, 20, "the page to see a dark scheme")
        self.portal_changes(bus, 2)  # prefer light
        wait_until(lambda: page.eval(DARK_PAGE) is False, 20, "the page to see a light scheme")
        self.portal_changes(bus, 1)
        wait_until(lambda: page.eval(DARK_PAGE) is True, 20, "the page to see a dark scheme again")
        # The client's own error page is dark too.
        self.fixture.route("/unreachable", Answer(drop=True))
        page.send("location.assign('/unreachable'); return null;")
        wait_until(lambda: client.screenshot().colour(60, 500) == ERROR_PAGE_DARK, 20, "the dark error page")

    def test_without_a_portal_gnome_s_setting_decides_and_its_changes_follow(self):
        home = self.new_home()
        bus = SessionBus(home).start()
        self.addCleanup(bus.stop)
        self.run_gsettings(bus, "prefer-dark")
        # One runtime folder for the client and dconf, as in a desktop
        # session: dconf marks a changed database there.
        client = self.launch(home=home, bus=bus,
                             extra_env={"XDG_RUNTIME_DIR": bus.environment()["XDG_RUNTIME_DIR"]})
        page = self.fixture.wait_page(path="/", timeout=30)
        wait_until(lambda: page.eval(DARK_PAGE) is True, 20, "the page to see a dark scheme")
        for value, dark in (("default", False), ("prefer-dark", True), ("prefer-light", False)):
            self.run_gsettings(bus, value)
            wait_until(lambda: page.eval(DARK_PAGE) is dark, 20, f"the page to see dark: {dark} after {value}")

    def run_gsettings(self, bus, value: str):
        env = {**bus.environment(), "DBUS_SESSION_BUS_ADDRESS": bus.address}
        done = subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value], env=env,
                              capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    harness.main()
