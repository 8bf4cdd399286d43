"""The assist command in the real client, from the workspace page: who may
ask, what the pane's script receives, when there is no chat, answers that
come late, break down or are too large, and the focus hand-back.

The pane runs a stand-in assist script (scripts/assist_double.js) that the
test build reads from KORVEL_TEST_ASSIST_SCRIPT: it echoes its request and
answers late or large on demand. A client for real origins has no such
variable."""

import ctypes
import json
import os
import time

import harness
from harness import Answer, wait_until, xwin
from test_pane import PROFILE, PaneCase

HERE = os.path.dirname(os.path.abspath(__file__))
DOUBLE = os.path.join(HERE, "scripts", "assist_double.js")
WA_INDEX = os.path.join(HERE, "pages", "wa", "index.html")

REFUSED = "当前窗口无法访问 WhatsApp 浏览器"
TIMED_OUT = "读取会话超时"
TOO_LARGE = "会话辅助返回的数据过大"
UNREADABLE = "无法读取当前 WhatsApp 会话"
MAX_ANSWER = 12 * 1024 * 1024

# An ERP page point inside the pane, away from the fixture page's controls
# and the overlay.
IN_PANE = (560, 420)


def drop_focus(display: str) -> None:
    """Leaves no window with the keyboard focus, as when another
    application is in front (there is no window manager on the display)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        x11.XSetInputFocus(dpy, 0, 0, 0)  # None, RevertToNone, CurrentTime
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


class AssistCase(PaneCase):
    """Drives the assist command from the workspace page; the pane shows the
    fixture's WhatsApp page, answered after `wa_delay`."""

    pane_page = None
    wa_delay = 0.0  # seconds before the WhatsApp page's answer

    @classmethod
    def prepare_fixture(cls):
        with open(WA_INDEX, "rb") as f:
            page = f.read()
        # The fixture's WhatsApp page, answered after `wa_delay`.
        cls.fixture.route("/", lambda request: Answer(200, [("Content-Type", "text/html; charset=utf-8")], page,
                                                       delay=cls.wa_delay),
                          host=cls.config.whatsapp_host)

    # -- the workspace's calls --------------------------------------------------------

    def assist(self, action, data=None, timeout: float = 30):
        """The answer of assist(action, data): a value, or the rejection message."""
        args = json.dumps(action) + ("" if data is None else ", " + json.dumps(data))
        outcome = self.page.attempt(f"return await window.__KORVEL_WHATSAPP_NATIVE__.assist({args});",
                                    timeout=timeout)
        return outcome.value if outcome.ok else outcome.rejection

    def ready(self):
        """A live lease and a pane showing its loaded page, which it returns."""
        self.bind(PROFILE)
        self.forget_loads()
        self.fixture.claim_pages()
        if self.show() is not True:
            wait_until(lambda: True in self.page.eval("workspace.loads"), 20, "the pane's page to load",
                       liveness=self.client.check_running)
            type(self).pane_page = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
            self.assertIs(self.show(), True)
        return self.pane_page


class Assist(AssistCase):
    """With the stand-in script."""

    @classmethod
    def start_client(cls, home=None, **options):
        options.setdefault("extra_env", {"KORVEL_TEST_ASSIST_SCRIPT": DOUBLE})
        return super().start_client(home, **options)

    # -- tests ------------------------------------------------------------------------

    def test_a_bare_snapshot_reaches_the_script_as_the_whole_argument_object(self):
        self.ready()
        answer = self.assist("snapshot")
        self.assertEqual(answer["request"], {
            "action": "snapshot", "key": "", "id": "", "text": "", "items": [], "file": None,
            "observeAudio": False, "resolveContactNumber": False, "language": "zh"})
        # The page cannot set resolveContactNumber; a "__proto__" member stays
        # an own member of the object, as the page sent it.
        answer = self.page.run("""
            const file = JSON.parse('{"__proto__": {"x": 1}, "name": "a"}');
            return await window.__KORVEL_WHATSAPP_NATIVE__.assist("snapshot",
                {file, resolveContactNumber: true, observeAudio: true, language: "en", other: 1});""")
        self.assertEqual(answer["request"]["file"], {"__proto__": {"x": 1}, "name": "a"})
        self.assertIs(answer["ownProto"], True)
        self.assertIs(answer["request"]["resolveContactNumber"], False)
        self.assertIs(answer["request"]["observeAudio"], True)
        self.assertEqual(answer["request"]["language"], "en")
        self.assertNotIn("other", answer["request"])

    def test_answers_that_break_down_or_are_too_large_give_their_message(self):
        self.ready()
        for text, expected in [
            (f"bytes:{MAX_ANSWER}", None),
            (f"bytes:{MAX_ANSWER + 1}", TOO_LARGE),
            ("throw:", UNREADABLE),
            ("nothing:", UNREADABLE),
            # NUL is no part of JSON text: not a status cut off before it.
            ("nul:", UNREADABLE),
        ]:
            with self.subTest(text=text):
                if expected is None:
                    size = self.page.run("const a = await window.__KORVEL_WHATSAPP_NATIVE__.assist('fill', "
                                         f"{{text: {json.dumps(text)}}}); return JSON.stringify(a).length;",
                                         timeout=60)
                    self.assertEqual(size, MAX_ANSWER)
                else:
                    self.assertEqual(self.assist("fill", {"text": text}, timeout=60), expected)

    def test_an_answer_after_five_seconds_times_out_and_is_dropped(self):
        pane = self.ready()
        late_before = pane.eval("window.__assistLateAnswers || 0")
        started = time.monotonic()
        self.assertEqual(self.assist("fill", {"text": "late:6500"}), TIMED_OUT)
        waited = time.monotonic() - started
        self.assertGreaterEqual(waited, 4.9)
        self.assertLess(waited, 6.4)  # not the script's answer at 6.5 s
        wait_until(lambda: pane.eval("window.__assistLateAnswers || 0") > late_before, 10,
                   "the script's late answer", liveness=self.client.check_running)
        # The late answer went nowhere, and the next request is answered.
        self.assertEqual(self.assist("snapshot", {"id": "next"})["request"]["id"], "next")

    def test_no_chat_while_the_pane_reloads(self):
        self.ready()
        type(self).wa_delay = 3.0
        try:
            self.forget_loads()
            self.assertIs(self.layout({"action": "reload"}), False)
            for action in ("login-status", "snapshot", "voice-attachment-status"):
                self.assertEqual(self.assist(action), {"status": "no-chat"}, action)
            # Checks of the request still come first.
            self.assertEqual(self.assist("snapshot", {"language": "EN"}), "无效的会话语言")
        finally:
            type(self).wa_delay = 0.0
        self.fixture.claim_pages()
        wait_until(lambda: True in self.page.eval("workspace.loads"), 20, "the reloaded page",
                   liveness=self.client.check_running)
        type(self).pane_page = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        self.assertIs(self.show(), True)
        self.assertEqual(self.assist("snapshot")["status"], "ok")

    def test_focus_goes_back_to_the_erp_page_only_while_the_main_window_is_focused(self):
        pane = self.ready()
        window = self.client.main_window()
        for name, draft, window_focused, erp_focused in [
            ("typed draft, window focused", "typing-1", True, True),
            ("typed draft, window in the background", "typing-2", False, False),
            ("other draft, window focused", "draft-3", True, False),
        ]:
            with self.subTest(name):
                # The pane has the keyboard focus, as after a click into it.
                xwin.xdotool(self.client.display.name, "windowfocus", "--sync", str(window))
                self.client.click(x=self.at(*IN_PANE)[0], y=self.at(*IN_PANE)[1])
                wait_until(lambda: pane.eval("document.hasFocus()") and not self.page.eval("document.hasFocus()"),
                           10, "the pane to have the focus", liveness=self.client.check_running)
                if not window_focused:
                    drop_focus(self.client.display.name)
                    wait_until(lambda: not pane.eval("document.hasFocus()"), 10, "the window to lose the focus",
                               liveness=self.client.check_running)
                answer = self.assist("translate-draft", {"id": draft, "text": "hi"})
                self.assertEqual(answer, {"status": "written", "restoreFocus": True})
                # Whoever has the window's focus now shows once the window is
                # in front again.
                xwin.xdotool(self.client.display.name, "windowfocus", "--sync", str(window))
                wait_until(lambda: pane.eval("document.hasFocus()") or self.page.eval("document.hasFocus()"),
                           10, "a focused view", liveness=self.client.check_running)
                self.assertEqual(self.page.eval("document.hasFocus()"), erp_focused)
                self.assertEqual(pane.eval("document.hasFocus()"), not erp_focused)

    def test_z_access_needs_the_workspace_and_a_live_lease(self):
        self.ready()
        # The shortest lease runs out: the pane closes and the lease is gone.
        bound = time.monotonic()
        self.bind(PROFILE, lease_ms=30000)
        self.assertEqual(self.assist("login-status"), {"status": "unsupported"})
        wait_until(lambda: self.assist("login-status") == REFUSED, 45, "the lease to run out", interval=0.5,
                   liveness=self.client.check_running)
        self.assertGreaterEqual(time.monotonic() - bound, 29.9)
        self.assertEqual(self.assist("no-such-action"), REFUSED)
        type(self).pane_page = None

        self.ready()
        self.assertEqual(self.assist("snapshot")["status"], "ok")
        for path in ("/orders", "/whatsapp/chat"):
            with self.subTest(path=path):
                self.navigate(path)
                self.assertEqual(self.assist("no-such-action"), REFUSED)
                self.assertEqual(self.assist("login-status"), REFUSED)
        self.navigate("/whatsapp")
        type(self).pane_page = None


if __name__ == "__main__":
    harness.main()
