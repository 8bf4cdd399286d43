"""When the web engine fails, in the real client: WebKit runs each page in a
web process and all loading in a network process, and the system may kill
any of them (a crash, memory running short). The tests kill them with
SIGKILL and check what the user and the ERP page see: the main window loads
its page again, the pane comes back with the next "show", the pages go on
after the network process is gone, and the client itself never ends."""

import json
import os
import signal
import threading

import harness
from harness import Answer, wait_until
from test_pane import PaneCase

EXPIRED = "岚舟会话授权已失效，请重新登录。"

# Starts a bind and keeps its outcome in window.__bound.
START_BIND = """
window.__bound = null;
H.settle(window.__KORVEL_WHATSAPP_NATIVE__.bind(%s)).then((outcome) => { window.__bound = outcome; });
return null;
"""


def kill(pid: int) -> None:
    os.kill(pid, signal.SIGKILL)


class EngineCase(PaneCase):
    """Knows which web process is the main window's: the only one there is
    once the first page has loaded, and after that the newest one that
    appears when the main window's is killed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.main_web = wait_until(lambda: (lambda found: len(found) == 1 and found[0])(
            cls.client.engine_processes("web")), 20, "the main window's web process")

    def pane_web_process(self) -> int:
        """The pane's web process, once it is the only one besides the main
        window's (a closed pane's may take a moment to end)."""
        def only_other():
            others = [p for p in self.client.engine_processes("web") if p != self.main_web]
            return len(others) == 1 and others[0]
        return wait_until(only_other, 20, "the pane's web process", liveness=self.client.check_running)

    def kill_main_web_process(self, path: str = "/whatsapp"):
        """Kills the main window's web process; returns the page at `path`
        that the main window loads again."""
        old = self.main_web
        self.fixture.claim_pages()
        kill(old)
        page = self.fixture.wait_page(path=path, timeout=30)
        type(self).main_web = self.client.wait_engine_process("web", other_than={old})
        type(self).page = page
        return page


class MainWindow(EngineCase):

    @classmethod
    def prepare_fixture(cls):
        cls.fixture.route("/orders/submitted", Answer.html("<p>order saved</p>"))

    def test_a_page_that_answered_a_form_is_fetched_again_not_posted_again(self):
        self.page.send("""
            const form = Object.assign(document.createElement("form"), {method: "post", action: "/orders/submitted"});
            form.append(Object.assign(document.createElement("input"), {name: "item", value: "1"}));
            document.body.append(form);
            form.submit();
            return null;
        """)
        self.fixture.wait_page(path="/orders/submitted")
        self.kill_main_web_process("/orders/submitted")
        self.assertEqual([r.method for r in self.fixture.requests("/orders/submitted")], ["POST", "GET"])

    def test_the_page_comes_back_and_a_call_it_left_in_flight_never_reaches_the_new_page(self):
        old_page = self.page
        binds = len(self.fixture.bind.requests)
        # A bind whose exchange the server holds: the call is in flight when
        # the page's process goes.
        release_first = threading.Event()
        self.addCleanup(release_first.set)
        self.fixture.bind.answer(lambda request: (release_first.wait(30), Answer.lease())[1])
        old_page.run(START_BIND % json.dumps(harness.ticket()))
        self.fixture.bind.wait_requests(binds + 1)

        page = self.kill_main_web_process()
        self.assertFalse(old_page.alive(timeout=2))
        self.assertEqual(page.eval("location.href"), self.config.erp("/whatsapp"))

        # The new page's own bind is in flight when the old one's answer
        # comes; each page hears only its own.
        release_second = threading.Event()
        self.addCleanup(release_second.set)
        self.fixture.bind.answer(lambda request: (release_second.wait(30), Answer.json({}, 401))[1])
        page.run(START_BIND % json.dumps(harness.ticket()))
        self.fixture.bind.wait_requests(binds + 2)
        release_first.set()
        page.run("await H.sleep(500); await H.barrier(); return null;")
        self.assertIsNone(page.eval("window.__bound"))
        release_second.set()
        outcome = wait_until(lambda: page.eval("window.__bound"), 30, "the new page's bind")
        self.assertEqual(outcome["error"]["message"], EXPIRED, outcome)

        # Killed again soon after, it comes back again (after a short wait
        # when this class has killed it twice within the minute); the client
        # never ends and its window stays.
        window = self.client.main_window()
        page = self.kill_main_web_process()
        self.fixture.bind.answer(Answer.lease())
        self.bind()
        self.assertIs(self.show(), False)
        self.assertEqual(self.wait_loads(2), [False, True])
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())
        self.assertEqual(self.client.windows(), [window])


class Pane(EngineCase):

    def test_a_killed_pane_tells_the_page_and_comes_back_with_the_next_show_without_a_new_bind(self):
        first = self.open_pane()
        pane_process = self.pane_web_process()
        binds = len(self.fixture.bind.requests)
        self.forget_loads()
        self.fixture.claim_pages()

        kill(pane_process)
        self.assertEqual(self.wait_loads(1), [False])
        self.assertFalse(first.alive(timeout=2))
        # The next show loads WhatsApp again and keeps the pane hidden until
        # it has loaded, as a reload does.
        self.assertIs(self.show(), False)
        self.wait_screen(self.pane_hidden())
        self.assertEqual(self.wait_loads(3), [False, False, True])
        again = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())
        self.assertEqual(again.eval("location.href"), self.config.whatsapp("/"))

        self.assertEqual(len(self.fixture.bind.requests), binds)
        self.assertNotEqual(self.pane_web_process(), pane_process)
        # The workspace page itself went on as it was.
        self.assertTrue(self.page.alive())
        self.assertEqual(self.page.eval("workspace.loads"), [False, False, True])


class NetworkProcess(EngineCase):
    """Both sessions (the main window's and the pane's store) share one
    network process in WebKitGTK 2.50; the engine starts a new one when it
    ends. Every network process of the client is killed, whatever their
    number."""

    def test_the_pages_go_on_after_the_network_process_is_killed(self):
        pane = self.open_pane()
        self.page.run("document.cookie = 'before=kill; max-age=3600; path=/'; return null;")
        wait_until(lambda: self.home.stored_cookies().get("before") == "kill", 10, "the cookie on disk")
        networks = self.client.engine_processes("network")
        self.assertTrue(networks)
        webs = self.client.engine_processes("web")
        for pid in networks:
            kill(pid)
        self.client.wait_engine_process("network", other_than=set(networks))

        # Both pages still run (the driver reaches them over the network),
        # neither was reloaded, and their web processes are the same ones.
        self.assertEqual(self.page.run("return await (await fetch('/x-after')).status;", timeout=30), 200)
        self.assertEqual(pane.run("return await (await fetch('/x-after')).status;", timeout=30), 200)
        self.assertEqual(self.page.eval("workspace.loads"), [False, True])
        self.assertEqual(self.client.engine_processes("web"), webs)
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())

        # The ERP session's cookies are still there and still kept; storage,
        # new loads and the ticket exchange work too.
        self.assertEqual(self.page.run("document.cookie = 'after=kill; max-age=3600; path=/'; return document.cookie;"),
                         "before=kill; after=kill")
        wait_until(lambda: self.home.stored_cookies().get("after") == "kill", 10, "the new cookie on disk")
        self.assertEqual(self.page.run("localStorage.setItem('after', 'kill'); return localStorage.getItem('after');"),
                         "kill")
        wait_until(lambda: self.home.stored_local_storage().get("after") == "kill", 10, "localStorage on disk")
        self.bind()
        page = self.navigate("/whatsapp")
        self.assertEqual(page.eval("location.pathname"), "/whatsapp")
        self.client.check_running()


if __name__ == "__main__":
    harness.main()
