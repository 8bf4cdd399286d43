"""The page bridge as ERP pages see it in the real client: its three globals,
where they exist, that pages cannot replace them, how the bridge shapes the
arguments it sends, and which pages the permission rule admits.

The argument decoding runs before any body, so its rejections show what
reached the native side.
"""

import json

import harness
from harness.expect import refused

GLOBALS = ("__KORVEL_DESKTOP_VERSION__", "__KORVEL_SAVED_LOGINS__", "__KORVEL_WHATSAPP_NATIVE__")
MISSING_EMAIL = ("invalid args `email` for command `saved_login_read`: "
                 "command saved_login_read missing required key email")
MISSING_VIEW_ACTION = ("invalid args `action` for command `whatsapp_view`: "
                       "command whatsapp_view missing required key action")
MISSING_ASSIST_ACTION = ("invalid args `action` for command `whatsapp_assist`: "
                         "command whatsapp_assist missing required key action")


# A saved-login read through the object where the getter gives it, else
# straight through the message handler, past the bridge (which only the
# bridge's own calls get past).
DIRECT_READ = """
const object = window.__KORVEL_SAVED_LOGINS__;
const call = object ? object.read() : window.webkit.messageHandlers.korvel.postMessage(
    JSON.stringify({name: "saved_login_read", args: {}}));
return await H.settle(call);
"""


class Globals(harness.ClientTestCase):

    def present(self, page) -> list[str]:
        """The globals the page has as properties at all."""
        return page.run(f"""
            const own = Object.getOwnPropertyNames(window);
            return {json.dumps(GLOBALS)}.filter((n) => own.includes(n) || n in window);
        """)

    def defined(self, page) -> list[str]:
        """The globals whose value is not undefined."""
        return page.run(f"return {json.dumps(GLOBALS)}.filter((n) => window[n] !== undefined);")

    def test_no_globals_in_frames_of_an_erp_page(self):
        page = self.navigate("/bridge/frames")
        page.run("""
            const same = document.createElement("iframe");
            same.src = "/login";
            const sandboxed = document.createElement("iframe");
            sandboxed.setAttribute("sandbox", "allow-scripts");
            sandboxed.src = "/change-password";
            document.body.append(same, sandboxed);
        """)
        same = self.fixture.wait_page(path="/login", top=False)
        sandboxed = self.fixture.wait_page(path="/change-password", top=False)
        self.assertEqual(sandboxed.eval("window.origin"), "null")
        for frame in (same, sandboxed):
            with self.subTest(frame=frame):
                self.assertEqual(self.present(frame), [])
        self.assertEqual(self.present(page), list(GLOBALS))

    def test_saved_logins_only_on_the_two_login_paths_of_each_load(self):
        cases = [  # page loaded, saved-login object there
            ("/login", True),
            ("/login?x=1", True),
            ("/change-password", True),
            ("/login/", False),
            ("/", False),
            ("/change-password/", False),
            ("/Login", False),
            ("/login/x", False),
            ("/whatsapp", False),
        ]
        for target, expected in cases:
            with self.subTest(page=target):
                page = self.navigate(target)
                self.assertEqual(self.defined(page),
                                 list(GLOBALS) if expected else [GLOBALS[0], GLOBALS[2]])
                self.assertEqual(page.eval("window.__KORVEL_DESKTOP_VERSION__"), "0.1.21")
                # Calls are refused where the getter gives no object.
                outcome = page.run(DIRECT_READ)
                self.assertFalse(outcome["ok"])
                self.assertEqual(outcome["error"]["message"],
                                 MISSING_EMAIL if expected else refused("saved_login_read"))

    def test_saved_logins_follow_client_side_route_changes(self):
        page = self.navigate("/login")
        steps = ["/login/", "/", "/change-password", "/login?x=1", "/whatsapp", "/login#top", "/change-password/"]
        seen = page.run(f"""
            const object = window.__KORVEL_SAVED_LOGINS__;
            const seen = {{}};
            for (const path of {json.dumps(steps)}) {{
                history.pushState(null, "", path);
                const now = window.__KORVEL_SAVED_LOGINS__;
                seen[path] = now === undefined ? "undefined" : now === object ? "same object" : "another object";
            }}
            return seen;
        """)
        self.assertEqual(seen, {
            "/login/": "undefined",
            "/": "undefined",
            "/change-password": "same object",
            "/login?x=1": "same object",
            "/whatsapp": "undefined",
            "/login#top": "same object",
            "/change-password/": "undefined",
        })

    def test_a_saved_login_object_kept_from_the_login_page_is_refused_after_a_route_change(self):
        page = self.navigate("/login")
        outcomes = page.run("""
            const object = window.__KORVEL_SAVED_LOGINS__;
            const outcomes = {};
            history.pushState(null, "", "/login/");
            outcomes.trailingSlash = await H.settle(object.read("someone@example.com"));
            history.pushState(null, "", "/login");
            outcomes.back = await H.settle(object.read());
            return outcomes;
        """)
        self.assertEqual(outcomes["trailingSlash"]["error"],
                         {"type": "string", "message": refused("saved_login_read")})
        self.assertEqual(outcomes["back"]["error"], {"type": "string", "message": MISSING_EMAIL})

    def test_globals_cannot_be_assigned_deleted_or_redefined(self):
        page = self.navigate("/login")
        for name in GLOBALS:
            with self.subTest(name=name):
                result = page.run(f"""
                    const name = {json.dumps(name)};
                    const before = window[name];
                    const typeError = (f) => {{
                        try {{ f(); return "no exception"; }}
                        catch (e) {{ return e instanceof TypeError ? "TypeError" : String(e); }}
                    }};
                    const sloppyAssign = new Function("n", "window[n] = 'replaced';");
                    const sloppyDelete = new Function("n", "return delete window[n];");
                    sloppyAssign(name);
                    const afterAssign = window[name] === before;
                    const deleted = sloppyDelete(name);
                    return {{
                        defined: before !== undefined,
                        sloppyAssignKeepsIt: afterAssign,
                        sloppyDeleteAnswers: deleted,
                        strictAssign: typeError(function () {{ "use strict"; window[name] = "replaced"; }}),
                        strictDelete: typeError(function () {{ "use strict"; delete window[name]; }}),
                        redefine: typeError(() => Object.defineProperty(window, name, {{value: "replaced"}})),
                        stillThere: window[name] === before,
                        enumerable: Object.keys(window).includes(name),
                    }};
                """)
                self.assertEqual(result, {
                    "defined": True,
                    "sloppyAssignKeepsIt": True,
                    "sloppyDeleteAnswers": False,
                    "strictAssign": "TypeError",
                    "strictDelete": "TypeError",
                    "redefine": "TypeError",
                    "stillThere": True,
                    "enumerable": False,
                })

    def test_members_of_the_frozen_objects_cannot_be_replaced(self):
        page = self.navigate("/login")
        objects = {
            "__KORVEL_SAVED_LOGINS__": ["list", "read", "remove", "write"],
            "__KORVEL_WHATSAPP_NATIVE__": ["assist", "bind", "layout"],
        }
        for name, members in objects.items():
            with self.subTest(name=name):
                result = page.run(f"""
                    const object = window[{json.dumps(name)}];
                    const typeError = (f) => {{
                        try {{ f(); return "no exception"; }}
                        catch (e) {{ return e instanceof TypeError ? "TypeError" : String(e); }}
                    }};
                    const result = {{frozen: Object.isFrozen(object), members: Object.keys(object).sort()}};
                    for (const member of result.members) {{
                        const original = object[member];
                        new Function("o", "m", "o[m] = () => 'replaced';")(object, member);
                        result[member] = {{
                            sloppyKeepsIt: object[member] === original,
                            strictAssign: typeError(function () {{ "use strict"; object[member] = () => 1; }}),
                            strictDelete: typeError(function () {{ "use strict"; delete object[member]; }}),
                        }};
                    }}
                    result.strictAdd = typeError(function () {{ "use strict"; object.extra = 1; }});
                    return result;
                """)
                expected = {"frozen": True, "members": members, "strictAdd": "TypeError"}
                for member in members:
                    expected[member] = {"sloppyKeepsIt": True, "strictAssign": "TypeError",
                                        "strictDelete": "TypeError"}
                self.assertEqual(result, expected)


class Arguments(harness.ClientTestCase):
    """What the bridge sends, seen through the client's argument decoding."""

    def settle(self, page, call: str) -> harness.Outcome:
        return page.attempt(f"return await ({call});")

    def assert_rejected_for(self, outcome, key: str, command: str, exact: str | None = None):
        self.assertIsNotNone(outcome.rejection, f"a rejection string expected, got {outcome}")
        if exact is not None:
            self.assertEqual(outcome.rejection, exact)
        else:
            self.assertTrue(outcome.rejection.startswith(f"invalid args `{key}` for command `{command}`: "),
                            outcome.rejection)

    def assert_decoded(self, outcome):
        """The arguments passed decoding: the body answered (a value, or its
        own message string)."""
        if not outcome.ok:
            self.assertIsNotNone(outcome.rejection, f"a rejection string expected, got {outcome}")
            self.assertFalse(outcome.rejection.startswith("invalid args "), outcome.rejection)

    def test_layout_and_assist_arguments_as_sent(self):
        page = self.navigate("/bridge/arguments")
        view, assist = "whatsapp_view", "whatsapp_assist"
        W = "window.__KORVEL_WHATSAPP_NATIVE__"
        cases = [  # call, (key, command, exact text) of the decoding rejection or None: decoded
            (f"{W}.layout()", ("action", view, MISSING_VIEW_ACTION)),
            # userAgent is replaced with the page's own, so a wrong type never arrives.
            (f"{W}.layout({{userAgent: 5}})", ("action", view, MISSING_VIEW_ACTION)),
            (f"{W}.layout({{action: 'hide', userAgent: 5}})", None),
            (f"{W}.layout({{action: 'hide', width: 'x'}})", ("width", view, None)),
            (f"{W}.layout({{action: 'hide', covers: [[1, 2, 3]]}})", ("covers", view, None)),
            (f"{W}.layout({{action: 'hide', covers: [[1, 2, 3, 4, 5]]}})", ("covers", view, None)),
            (f"{W}.layout({{action: 'hide', covers: [[0, 1.5, -2, 1e3]], x: 0.25, y: null}})", None),
            (f"{W}.layout({{action: 'hide', x: undefined, height: 'tall'}})", ("height", view, None)),
            # action is replaced with the first argument.
            (f"{W}.assist('status', {{action: 5}})", None),
            (f"{W}.assist(5, {{action: 'status'}})", ("action", assist, None)),
            (f"{W}.assist(undefined, {{action: 'status'}})", ("action", assist, MISSING_ASSIST_ACTION)),
            (f"{W}.assist('status')", None),
            (f"{W}.assist('status', {{key: 1}})", ("key", assist, None)),
            (f"{W}.assist('status', {{observeAudio: 'yes'}})", ("observeAudio", assist, None)),
            (f"{W}.bind()", ("ticket", "whatsapp_bind",
                             "invalid args `ticket` for command `whatsapp_bind`: "
                             "command whatsapp_bind missing required key ticket")),
        ]
        for call, rejection in cases:
            with self.subTest(call=call):
                outcome = self.settle(page, call)
                if rejection is None:
                    self.assert_decoded(outcome)
                else:
                    self.assert_rejected_for(outcome, *rejection)

    def test_saved_login_arguments_as_sent(self):
        page = self.navigate("/login")
        S = "window.__KORVEL_SAVED_LOGINS__"
        self.assert_rejected_for(self.settle(page, f"{S}.read()"), "email", "saved_login_read", MISSING_EMAIL)
        self.assert_rejected_for(self.settle(page, f"{S}.write('a@example.com')"), "password", "saved_login_write",
                                 "invalid args `password` for command `saved_login_write`: "
                                 "command saved_login_write missing required key password")
        self.assert_rejected_for(self.settle(page, f"{S}.remove(7)"), "email", "saved_login_remove")

    def test_unknown_commands_are_refused_by_the_permission_rule(self):
        page = self.navigate("/login")
        outcome = page.run("""
            return await H.settle(window.webkit.messageHandlers.korvel.postMessage(
                JSON.stringify({name: "plugin:shell|open", args: {}})));
        """)
        self.assertEqual(outcome["error"]["message"], refused("plugin:shell|open"))


class ListCall(Arguments):
    """list() on a client of its own: it runs the command body."""

    start_path = "/login"

    def test_list_sends_no_argument_object(self):
        # The bridge writes a call's arguments out with JSON.stringify, which
        # asks every object it writes for its toJSON first. A toJSON the page
        # defines for the moment of the call therefore sees every argument
        # object that leaves: one for read(), none for list(). (The exact
        # message text, null arguments included, is checked in the shell
        # tests, where the native side reads it.)
        result = self.page.run("""
            const seen = [];
            Object.defineProperty(Object.prototype, "toJSON", {
                configurable: true,
                writable: true,
                value: function (key) { if (key === "") seen.push(Object.keys(this)); return this; },
            });
            let listed, read;
            try {
                listed = window.__KORVEL_SAVED_LOGINS__.list();
                const afterList = seen.length;
                read = window.__KORVEL_SAVED_LOGINS__.read("a@example.com");
                seen.unshift(afterList);
            } finally {
                delete Object.prototype.toJSON;
            }
            return {seen: seen, listed: await H.settle(listed), read: await H.settle(read)};
        """)
        self.assertEqual(result["seen"], [0, ["email"]])
        # list() reaches the body, which answers the saved addresses.
        self.assertEqual((result["listed"]["ok"], result["listed"].get("value")), (True, []))
        self.assertEqual((result["read"]["ok"], result["read"].get("value")), (True, None))

    test_layout_and_assist_arguments_as_sent = None
    test_saved_login_arguments_as_sent = None
    test_unknown_commands_are_refused_by_the_permission_rule = None


if __name__ == "__main__":
    harness.main()
