"""Who gets a command run in the real client: only the main window's
top-level ERP document, through its page bridge. Frames of every kind, a
CSP-sandboxed page, a separate window and pages that post to the message
handler directly are refused with the permission rule's answer, and a saved
password never reaches them."""

import json

import harness
from harness import Answer
from harness.expect import refused

EMAIL = "alice@example.test"
PASSWORD = "correct horse 电池"


# Posts a call straight to the handler, as any script that sees it could.
# The settled outcome; {handler: false} where there is no handler at all.
DIRECT = """
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel;
if (!handler) return {handler: false};
const forms = [
    JSON.stringify({name: %(name)s, args: %(args)s}),
    JSON.stringify({key: "0".repeat(64), name: %(name)s, args: %(args)s}),
];
const outcomes = [];
for (const text of forms) outcomes.push(await H.settle(handler.postMessage(text)));
return {handler: true, outcomes};
"""


class Senders(harness.ClientTestCase):
    start_path = "/login"
    keyring = True

    @classmethod
    def prepare_fixture(cls):
        # "/login?csp" is the login page served as a CSP sandbox.
        def login(request):
            headers = [("Content-Security-Policy", "sandbox allow-scripts")] if request.query == "csp" else []
            return Answer.html("", headers=headers)
        cls.fixture.route("/login", login)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        saved = cls.page.attempt(f"return await window.__KORVEL_SAVED_LOGINS__.write({json.dumps(EMAIL)}, "
                                 f"{json.dumps(PASSWORD)});")
        assert saved.ok, saved

    def login_page(self):
        if self.page.path != "/login" or self.page.query or not self.page.alive():
            self.navigate("/login")
        return self.page

    def assert_refused(self, page, name: str, args: dict):
        result = page.run(DIRECT % {"name": json.dumps(name), "args": json.dumps(args)})
        if not result["handler"]:
            return
        for outcome in result["outcomes"]:
            self.assertFalse(outcome["ok"], f"{name} was answered {outcome}")
            self.assertEqual(outcome["error"]["message"], refused(name))
            self.assertNotIn(PASSWORD, json.dumps(outcome))

    def frame(self, page, attributes: dict, src: str, host=None):
        """Adds an iframe to `page` and returns the frame's page."""
        page.run(f"""
            const frame = document.createElement("iframe");
            for (const [k, v] of Object.entries({json.dumps(attributes)})) frame.setAttribute(k, v);
            frame.src = {json.dumps(src)};
            document.body.append(frame);
        """)
        return self.fixture.wait_page(top=False, host=host)

    def test_the_top_document_reads_the_saved_login(self):
        page = self.login_page()
        self.assertEqual(page.run(f"return await window.__KORVEL_SAVED_LOGINS__.read({json.dumps(EMAIL)});"),
                         PASSWORD)
        # Its own direct posts are no different from anyone else's.
        self.assert_refused(page, "saved_login_read", {"email": EMAIL})

    def test_frames_are_refused(self):
        cases = [  # label, attributes, src, the frame's window.origin
            ("sandboxed", {"sandbox": "allow-scripts"}, "/any", "null"),
            ("sandboxed on the login path", {"sandbox": "allow-scripts"}, "/login", "null"),
            ("same origin, not sandboxed", {}, "/framed", self.config.erp_origin),
        ]
        for label, attributes, src, origin in cases:
            with self.subTest(label):
                page = self.login_page()
                frame = self.frame(page, attributes, src)
                self.assertEqual(frame.eval("window.origin"), origin)
                for name, args in (("saved_login_read", {"email": EMAIL}), ("saved_logins", {}),
                                   ("saved_login_write", {"email": "mallory@example.test", "password": "x"})):
                    self.assert_refused(frame, name, args)
                self.assertEqual(page.run("return await window.__KORVEL_SAVED_LOGINS__.list();"), [EMAIL])

    def test_a_frame_of_another_origin_never_runs(self):
        # Another site's frame goes to the desktop (see test_navigation); one
        # made from data, with an opaque origin, is refused as well, so no
        # script of another origin ever runs in the main window.
        page = self.login_page()
        driver = self.config.erp("/__harness/driver.js")
        page.run(f"""
            const frame = document.createElement("iframe");
            frame.src = "data:text/html," + encodeURIComponent('<script src="{driver}"></script>');
            document.body.append(frame);
        """)
        # Frames are decided in order: once a later one runs, the first was decided.
        self.frame(page, {}, "/after-the-data-frame")
        self.assertEqual([p for p in self.fixture.pages() if not p.top and p.path != "/after-the-data-frame"
                          and p.origin != self.config.erp_origin], [])

    def test_a_csp_sandboxed_login_page_gets_no_bridge_and_is_refused(self):
        page = self.navigate("/login?csp")
        self.assertEqual(page.eval("[window.origin, location.origin]"), ["null", self.config.erp_origin])
        self.assertEqual(page.run("""
            return ["__KORVEL_DESKTOP_VERSION__", "__KORVEL_SAVED_LOGINS__", "__KORVEL_WHATSAPP_NATIVE__"]
                .filter((n) => n in window);
        """), [])
        self.assert_refused(page, "saved_login_read", {"email": EMAIL})
        self.assert_refused(page, "whatsapp_bind", {"ticket": harness.ticket()})

    def test_a_same_origin_frame_may_use_the_top_documents_bridge(self):
        page = self.login_page()
        frame = self.frame(page, {}, "/framed-bridge")
        self.assertEqual(frame.run(f"return await parent.__KORVEL_SAVED_LOGINS__.read({json.dumps(EMAIL)});"),
                         PASSWORD)

    def test_page_hooks_never_see_the_key(self):
        page = self.login_page()
        seen = page.run(f"""
            const seen = [];
            const restore = [];
            let busy = false;
            const note = (v) => {{
                if (busy) return;
                busy = true;
                try {{ seen.push(String(v)); for (const k in v) seen.push(k + "=" + String(v[k])); }}
                catch (e) {{}} finally {{ busy = false; }}
            }};
            const record = (holder, name) => {{
                const original = holder[name];
                restore.push(() => {{ holder[name] = original; }});
                holder[name] = function (...args) {{
                    note(this);
                    args.forEach(note);
                    return Reflect.apply(original, this, args);
                }};
            }};
            const apply = Reflect.apply;
            Object.defineProperty(Object.prototype, "toJSON", {{
                get() {{ note(this); return undefined; }}, configurable: true,
            }});
            restore.push(() => {{ delete Object.prototype.toJSON; }});
            for (const name of ["concat", "slice", "substring", "replace", "split", "toString", "padEnd"])
                record(String.prototype, name);
            for (const name of ["call", "apply", "bind"]) record(Function.prototype, name);
            record(Promise.prototype, "then");
            record(JSON, "stringify");
            record(JSON, "parse");
            let password, assist, layout;
            try {{
                password = window.__KORVEL_SAVED_LOGINS__.read({json.dumps(EMAIL)});
                assist = window.__KORVEL_WHATSAPP_NATIVE__.assist("status", {{items: [{{a: 1}}]}});
                layout = window.__KORVEL_WHATSAPP_NATIVE__.layout({{action: "hide"}});
            }} finally {{
                for (const undo of restore.reverse()) undo();
            }}
            password = await password;
            await H.settle(assist);
            await H.settle(layout);
            return {{password, keys: seen.filter((s) => /[0-9a-f]{{64}}/.test(s)), notes: seen.length}};
        """)
        self.assertEqual(seen["password"], PASSWORD)
        self.assertGreater(seen["notes"], 0, "the hooks saw nothing at all")
        self.assertEqual(seen["keys"], [])


class SeparateWindowCalls(harness.ClientTestCase):
    """window.open of an ERP login page: a window of its own, with no way to
    a command, not even through its opener."""

    start_path = "/login"
    keyring = True

    def test_a_popup_reaches_nothing(self):
        self.assertIsNone(self.page.run(f"return await window.__KORVEL_SAVED_LOGINS__.write("
                                        f"{json.dumps(EMAIL)}, {json.dumps(PASSWORD)});"))
        self.page.run("await H.arm('open login', 'return window.open(\"/login\") === null;')")
        self.client.click()
        self.assertTrue(self.fixture.wait_report("open login")["trusted"])
        popup = self.fixture.wait_page(path="/login")
        self.client.wait_windows(2)
        self.assertEqual(popup.run("""
            return {
                handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel),
                opener: window.opener !== null,
                globals: ["__KORVEL_SAVED_LOGINS__", "__KORVEL_WHATSAPP_NATIVE__"].filter((n) => n in window),
            };
        """), {"handler": False, "opener": False, "globals": []})
        self.assertEqual(self.page.run(f"return await window.__KORVEL_SAVED_LOGINS__.read({json.dumps(EMAIL)});"),
                         PASSWORD)


if __name__ == "__main__":
    harness.main()
