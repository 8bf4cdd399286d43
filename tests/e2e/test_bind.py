"""whatsapp_bind in the real client: the ERP workspace page exchanges a
ticket with the fixture ERP's bind endpoint, whose answers each test
chooses, and gets the exact message for every way the exchange can go."""

import json
import threading
import time

import harness
from harness import Answer, wait_until
from harness.expect import NEEDS_LEASE

PROFILE = "0123456789abcdef0123456789abcdef"

REFUSED_CALLER = "当前窗口无法授权 WhatsApp 浏览器。"
UNAVAILABLE = "岚舟授权服务暂不可用"
EXPIRED = "岚舟会话授权已失效，请重新登录。"
UNREADABLE = "无法读取岚舟授权服务"
BAD_PROFILE = "岚舟授权状态无效"
BAD_LEASE = "岚舟授权时限无效"
SWITCHED = "岚舟会话已切换，请重新连接。"

BIND_PATH = "/api/whatsapp/native/bind"

# Starts a bind and keeps its outcome in window.__bound, for tests that act
# while the exchange is in flight.
START_BIND = """
window.__bound = null;
H.settle(window.__KORVEL_WHATSAPP_NATIVE__.bind(%s)).then((outcome) => { window.__bound = outcome; });
return null;
"""


def grant_body(profile_json: str = json.dumps(PROFILE), lease_json: str = "60000") -> bytes:
    """A grant written as JSON text, so numbers keep the spelling a test gives them."""
    return ('{"profile": %s, "leaseMs": %s}' % (profile_json, lease_json)).encode()


def json_answer(body: bytes, status: int = 200, headers=()) -> Answer:
    return Answer(status, [("Content-Type", "application/json"), *headers], body)


class Bind(harness.ClientTestCase):
    """One client; the first page is the ERP's start page "/", and each test
    goes to the pages it binds from."""

    def bind(self, ticket: str | None = None, page=None) -> str | None:
        """Binds from `page` (the workspace by default): None when the bind
        answered null, else the rejection message."""
        page = page or self.page
        ticket = harness.ticket() if ticket is None else ticket
        outcome = page.run(f"return await H.settle(window.__KORVEL_WHATSAPP_NATIVE__.bind({json.dumps(ticket)}));",
                           timeout=30)
        return self.answer_of(outcome)

    def answer_of(self, outcome: dict) -> str | None:
        if outcome["ok"]:
            self.assertIsNone(outcome.get("value"), outcome)
            return None
        self.assertEqual(outcome["error"]["type"], "string", outcome)
        return outcome["error"]["message"]

    def workspace(self):
        if self.page.path != "/whatsapp" or not self.page.alive():
            self.navigate("/whatsapp")
        return self.page

    def test_each_answer_of_the_erp_server_gives_its_message(self):
        self.fixture.route("/api/whatsapp/native/followed", Answer.lease())
        page = self.workspace()
        cases = [  # name, the server's answer, the page's answer (None: null)
            ("lease of 60 s", Answer.lease(), None),
            ("lease of 30 s", Answer.lease(lease_ms=30000), None),
            ("lease of 120 s", Answer.lease(lease_ms=120000), None),
            ("201 and more members", Answer.json({"note": "x", "profile": PROFILE, "leaseMs": 45000}, 201), None),
            ("profile in upper case", Answer.lease(profile=PROFILE.upper()), BAD_PROFILE),
            ("profile of 31", Answer.lease(profile=PROFILE[1:]), BAD_PROFILE),
            ("profile of 33", Answer.lease(profile=PROFILE + "0"), BAD_PROFILE),
            ("no profile", Answer.json({"leaseMs": 60000}), BAD_PROFILE),
            ("an array", Answer.json([PROFILE, 60000]), BAD_PROFILE),
            ("lease of 29999", Answer.lease(lease_ms=29999), BAD_LEASE),
            ("lease of 120001", Answer.lease(lease_ms=120001), BAD_LEASE),
            ("lease of 60000.0", json_answer(grant_body(lease_json="60000.0")), BAD_LEASE),
            ("lease as a string", json_answer(grant_body(lease_json='"60000"')), BAD_LEASE),
            ("lease of -1", json_answer(grant_body(lease_json="-1")), BAD_LEASE),
            ("no lease", Answer.json({"profile": PROFILE}), BAD_LEASE),
            ("302, not followed",
             json_answer(grant_body(), 302, [("Location", "/api/whatsapp/native/followed")]), EXPIRED),
            ("401", Answer.json({"error": "ticket expired"}, 401), EXPIRED),
            ("500", Answer.text("server error", 500), EXPIRED),
            ("not JSON", Answer.text("<html>ok</html>", content_type="text/html"), UNREADABLE),
            ("empty body", json_answer(b""), UNREADABLE),
            ("body cut short", json_answer(grant_body()[:20], headers=[("Content-Length", "100"),
                                                                       ("Connection", "close")]), UNREADABLE),
            ("connection dropped", Answer(drop=True), UNAVAILABLE),
        ]
        for name, answer, expected in cases:
            with self.subTest(case=name):
                self.fixture.bind.answer(answer)
                before = len(self.fixture.bind.requests)
                self.assertEqual(self.bind(page=page), expected)
                self.assertEqual(len(self.fixture.bind.requests), before + 1)
        self.assertEqual(self.fixture.requests("/api/whatsapp/native/followed"), [])

    def test_no_answer_within_8_seconds_means_the_service_is_unavailable(self):
        page = self.workspace()
        self.fixture.bind.answer(Answer(hang=True))
        try:
            self.assertEqual(self.bind(page=page), UNAVAILABLE)
        finally:
            self.fixture.bind.answer(Answer.lease())

    def test_a_refused_connection_means_the_service_is_unavailable(self):
        page = self.workspace()
        before = len(self.fixture.bind.requests)
        started = time.monotonic()
        with self.proxy.refusing([self.config.erp_host]):
            page.send(START_BIND % json.dumps(harness.ticket()))
            # The client's own tunnel. The web engine's tunnels (the page's
            # own fetches to the driver) carry the session's Accept-Language
            # and no user agent; the client's HTTP client sends neither.
            wait_until(lambda: [r for r in self.proxy.log(self.config.erp_host)
                                if r.outcome == "refused" and r.at >= started
                                and not any(k.lower() == "accept-language" for k, _ in r.headers)],
                       20, "the bind's tunnel to be refused")
        outcome = wait_until(lambda: page.eval("window.__bound"), 30, "the bind's answer")
        self.assertEqual(self.answer_of(outcome), UNAVAILABLE)
        self.assertEqual(len(self.fixture.bind.requests), before)

    def test_only_the_workspace_with_a_well_formed_ticket_reaches_the_server(self):
        self.fixture.bind.answer(Answer.lease())
        ticket = harness.ticket()
        cases = [  # page, ticket, accepted
            ("/whatsapp", ticket[:63], False),
            ("/whatsapp", ticket + "0", False),
            ("/whatsapp", ticket[:60] + "ABCD", False),
            ("/whatsapp", ticket[:63] + "g", False),
            ("/whatsapp", "", False),
            ("/", ticket, False),
            ("/orders", ticket, False),
            ("/whatsapp/chat", ticket, False),
            ("/WhatsApp", ticket, False),
            ("/whatsapp/", ticket, True),
            ("/whatsapp?tab=chats", ticket, True),
            ("/whatsapp", ticket, True),
        ]
        for path, sent, accepted in cases:
            with self.subTest(page=path, ticket=sent):
                page = self.navigate(path)
                before = len(self.fixture.bind.requests)
                self.assertEqual(self.bind(sent, page), None if accepted else REFUSED_CALLER)
                requests = self.fixture.bind.requests[before:]
                self.assertEqual([r.json() for r in requests], [{"ticket": sent}] if accepted else [])

    def test_the_request_carries_the_ticket_and_no_credentials_of_the_page(self):
        page = self.workspace()
        page.run("""
            document.cookie = "erp_session=secret; Max-Age=600; Path=/; Secure";
            await fetch("/whatsapp/cookie-check", {cache: "no-store"});
        """)
        self.assertEqual(self.fixture.wait_request("/whatsapp/cookie-check").header("Cookie"), "erp_session=secret")
        self.fixture.bind.answer(Answer.lease())
        before = len(self.fixture.bind.requests)
        ticket = harness.ticket()
        self.assertIsNone(self.bind(ticket, page))
        request = self.fixture.bind.requests[before]
        self.assertEqual((request.method, request.host, request.path, request.query),
                         ("POST", self.config.erp_host, BIND_PATH, ""))
        self.assertEqual(request.body, json.dumps({"ticket": ticket}, separators=(",", ":")).encode())
        self.assertEqual(request.header_names(), {"host", "accept", "content-type", "content-length"})
        self.assertEqual(request.header("Content-Type"), "application/json")
        self.assertEqual(request.header("Accept"), "*/*")

    def start_held_bind(self, page):
        """Starts a bind whose answer (a good lease) waits until the returned
        event is set; returns once the request has reached the server."""
        go = threading.Event()
        self.addCleanup(go.set)

        def held(request):
            go.wait(30)
            return Answer.lease()

        self.fixture.bind.answer(held)
        before = len(self.fixture.bind.requests)
        page.run(START_BIND % json.dumps(harness.ticket()))
        self.fixture.bind.wait_requests(before + 1)
        return go

    def test_leaving_the_workspace_in_a_frame_during_the_exchange_releases_the_pane(self):
        page = self.workspace()
        go = self.start_held_bind(page)
        # A frame's navigation to another ERP page goes through the main
        # window's navigation hook as well, and releases the pane while this
        # page stays on the workspace.
        page.run("const f = document.createElement('iframe'); f.src = '/orders'; document.body.append(f);")
        self.fixture.wait_page(path="/orders", top=False)
        go.set()
        outcome = wait_until(lambda: page.eval("window.__bound"), 30, "the bind's answer")
        self.assertEqual(self.answer_of(outcome), SWITCHED)
        self.fixture.bind.answer(Answer.lease())

    def test_a_frame_on_the_workspace_path_during_the_exchange_keeps_the_binding(self):
        page = self.workspace()
        go = self.start_held_bind(page)
        page.run("const f = document.createElement('iframe'); f.src = '/whatsapp?framed=1'; document.body.append(f);")
        self.fixture.wait_page(path="/whatsapp", query="framed=1", top=False)
        go.set()
        outcome = wait_until(lambda: page.eval("window.__bound"), 30, "the bind's answer")
        self.assertIsNone(self.answer_of(outcome))
        self.fixture.bind.answer(Answer.lease())

    def reload_pane(self, page) -> str | None:
        """Asks for the pane's reload, which needs a live lease: None when it
        answered false, else the rejection message."""
        outcome = page.run("return await H.settle(window.__KORVEL_WHATSAPP_NATIVE__.layout({action: 'reload'}));",
                           timeout=30)
        if outcome["ok"]:
            self.assertIs(outcome.get("value"), False, outcome)
            return None
        return outcome["error"]["message"]

    def test_a_lease_of_30_seconds_runs_out_and_a_new_bind_renews_it(self):
        page = self.workspace()
        self.fixture.bind.answer(Answer.lease(lease_ms=30000))
        started = time.monotonic()
        self.assertIsNone(self.bind(page=page))
        # While the lease lives, the pane's reload is accepted; once it has
        # run out, the page is told that it needs a new one.
        self.assertIsNone(self.reload_pane(page))
        time.sleep(max(0.0, 31 - (time.monotonic() - started)))
        self.assertEqual(self.reload_pane(page), NEEDS_LEASE)
        self.client.check_running()
        self.fixture.bind.answer(Answer.lease(profile="f" * 32))
        self.assertIsNone(self.bind(page=page))
        self.assertIsNone(self.reload_pane(page))
        self.assertEqual(page.eval("location.pathname"), "/whatsapp")

if __name__ == "__main__":
    harness.main()
