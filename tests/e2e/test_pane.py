"""The WhatsApp pane on screen, in the real client: the workspace page
(pages/erp/whatsapp.html) binds, shows, hides, reloads and releases the pane,
which loads the WhatsApp-like fixture page (pages/wa/index.html). What the
user would see is read from screenshots, what the user would do is done with
real pointer clicks, and both pages report what reached them."""

import json
import time

import harness
from harness import Answer, wait_until
from harness.expect import HANDLER_SETTLE_S, NEEDS_LEASE

PROFILE = "0123456789abcdef0123456789abcdef"
OTHER = "https://other.korvel.test"

BAD_GEOMETRY = "WhatsApp 显示区域尺寸无效。"
BAD_COVERS = "WhatsApp 覆盖区域无效。"

# The colours of the two pages (see their style sheets).
PANE = "#00a884"      # the fixture page's background
AREA = "#eef2f5"      # the workspace's own area under the pane
OVERLAY = "#d81b60"   # the ERP element over part of the area
HEADER = "#1f3b57"
PAGE = "#ffffff"

# The workspace's layout, in the ERP page's CSS pixels.
AREA_RECT = (240, 72, 960, 720)
COVER_RECT = (840, 152, 240, 160)   # the overlay; [600, 80, 240, 160] relative to the area

# Points of the area away from the fixture page's controls (top left) and
# the overlay, points inside the overlay, and points outside the area.
IN_AREA = [(250, 782), (1190, 82), (720, 672), (1140, 772), (560, 420)]
IN_COVER = [(845, 157), (900, 200), (1075, 307)]
OUTSIDE = {(600, 28): HEADER, (100, 400): PAGE, (1260, 400): PAGE, (600, 830): PAGE}

# The fixture page's controls, in the pane's own coordinates (their centres).
LINK_ELSEWHERE = (144, 44)
POPUP_BUTTON = (144, 100)

def store_of(profile: str) -> str:
    """The pane's data store folder: the profile's 16 bytes as a lower-case UUID."""
    return f"{profile[:8]}-{profile[8:12]}-{profile[12:16]}-{profile[16:20]}-{profile[20:]}"


class PaneCase(harness.ClientTestCase):
    """Drives the pane from the workspace page `self.page`."""

    start_path = "/whatsapp"

    # -- the workspace's calls ------------------------------------------------------

    def bind(self, profile: str = PROFILE, lease_ms: int = 120000) -> None:
        self.fixture.bind.answer(Answer.lease(profile=profile, lease_ms=lease_ms))
        outcome = self.page.run("return await H.settle(window.__KORVEL_WHATSAPP_NATIVE__.bind(%s));"
                                % json.dumps(harness.ticket()), timeout=30)
        self.assertEqual(outcome, {"ok": True, "defined": True, "value": None})

    def layout(self, args: dict):
        """The answer of layout(args): a value, or the rejection message."""
        outcome = self.page.attempt(f"return await window.__KORVEL_WHATSAPP_NATIVE__.layout({json.dumps(args)});",
                                    timeout=30)
        return outcome.value if outcome.ok else outcome.rejection

    def show(self, **extra):
        """"show" for the workspace's area with the overlay as the cover
        (`extra` replaces members, covers=[] for none)."""
        outcome = self.page.attempt(f"return await workspace.show({json.dumps(extra)});", timeout=30)
        return outcome.value if outcome.ok else outcome.rejection

    def forget_loads(self) -> None:
        self.page.run("workspace.loads.length = 0;")

    def wait_loads(self, count: int) -> list:
        """The load events' details the workspace has heard since
        forget_loads, in order, once there are `count` of them."""
        return wait_until(lambda: (lambda loads: len(loads) >= count and loads)(self.page.eval("workspace.loads")),
                          20, f"{count} load event(s) in the workspace", liveness=self.client.check_running)

    def open_pane(self, profile: str = PROFILE, lease_ms: int = 120000):
        """Binds, shows and shows again once loaded, as the workspace does,
        and waits until the screen shows it; returns the pane's page."""
        self.forget_loads()
        self.fixture.claim_pages()
        self.bind(profile, lease_ms)
        self.assertIs(self.show(), False)
        self.assertEqual(self.wait_loads(2), [False, True])
        pane = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        self.assertIs(self.show(), True)
        self.wait_screen(dict.fromkeys(IN_AREA, PANE) | dict.fromkeys(IN_COVER, OVERLAY))
        return pane

    # -- the screen -----------------------------------------------------------------

    def offset(self) -> tuple[int, int]:
        """Where the main web view's top-left corner lies in the window (the
        menu bar is above it), found with a real click on the ERP page."""
        if getattr(self.client, "view_offset", None) is None:
            self.fixture.drain_reports("erp-click")
            self.client.click(x=100, y=300)
            click = self.fixture.wait_report("erp-click")
            self.client.view_offset = (100 - click["x"], 300 - click["y"])
        return self.client.view_offset

    def at(self, x: int, y: int) -> tuple[int, int]:
        """A point of the ERP page in window coordinates."""
        dx, dy = self.offset()
        return x + dx, y + dy

    def colours(self, points) -> dict:
        shot = self.client.screenshot()
        return {p: shot.colour(*self.at(*p)) for p in points}

    def wait_screen(self, expected: dict, timeout: float = 10.0) -> None:
        """Waits until the screen shows `expected` ({page point: colour})."""
        seen = {}

        def matches():
            nonlocal seen
            seen = self.colours(expected)
            return seen == expected

        try:
            wait_until(matches, timeout, "the screen", interval=0.1, liveness=self.client.check_running)
        except AssertionError:
            self.assertEqual(seen, expected, "what the screen shows at these points of the ERP page")

    def hold_screen(self, expected: dict, seconds: float = 1.0) -> None:
        """The screen shows `expected` and keeps showing it for a while."""
        self.wait_screen(expected)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(self.colours(expected), expected)
            time.sleep(0.2)

    def pane_hidden(self) -> dict:
        return dict.fromkeys(IN_AREA, AREA) | dict.fromkeys(IN_COVER, OVERLAY) | OUTSIDE

    def pane_shown(self) -> dict:
        return dict.fromkeys(IN_AREA, PANE) | dict.fromkeys(IN_COVER, OVERLAY) | OUTSIDE

    def drain(self) -> None:
        """From here on, wait_report and fresh() see only later reports."""
        self.since = self.fixture.drain_reports()

    def fresh(self, name: str) -> list:
        """The reports named `name` made since the last drain()."""
        return self.fixture.reports(name, since=self.since)

    def click(self, x: int, y: int) -> None:
        """A real click at a point of the ERP page."""
        px, py = self.at(x, y)
        self.client.click(x=px, y=py)

    def click_pane(self, x: int, y: int) -> None:
        """A real click at a point of the pane (its own coordinates)."""
        self.click(AREA_RECT[0] + x, AREA_RECT[1] + y)

    def setUp(self):
        # Every test starts on the workspace without a pane or a lease, and
        # sees only the reports made from then on.
        if self.page.path != "/whatsapp" or not self.page.alive():
            self.navigate("/whatsapp")
        self.assertIs(self.layout({"action": "release"}), False)
        self.wait_screen(self.pane_hidden())
        self.page.run("workspace.loads.length = 0; workspace.clicks.length = 0;")
        self.fixture.claim_pages()
        self.drain()
        self.fixture.bind.answer(Answer.lease())


class Pane(PaneCase):

    def test_the_pane_shows_once_loaded_inside_the_rectangle_and_under_the_cover(self):
        self.bind()
        self.assertEqual(self.page.eval("workspace.loads"), [])
        self.assertIs(self.show(), False)
        self.assertEqual(self.wait_loads(2), [False, True])
        pane = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        # Loaded but not yet placed while loaded: still hidden.
        self.hold_screen(self.pane_hidden())
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())
        self.assertEqual(pane.eval("[innerWidth, innerHeight]"), list(AREA_RECT[2:]))
        # The covers follow every placement: none, then the overlay again.
        self.assertIs(self.show(covers=[]), True)
        self.wait_screen(dict.fromkeys(IN_AREA + IN_COVER, PANE) | OUTSIDE)
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())
        self.assertEqual(self.page.eval("workspace.loads"), [False, True])

    def test_clicks_in_the_cover_reach_the_erp_page_and_elsewhere_the_pane(self):
        self.open_pane()
        cover_point, pane_point = IN_COVER[1], IN_AREA[2]
        self.click(*cover_point)
        self.assertEqual(self.fixture.wait_report("erp-click"),
                         {"x": cover_point[0], "y": cover_point[1], "trusted": True, "target": "erp-overlay"})
        self.click(*pane_point)
        click = self.fixture.wait_report("wa-click")
        self.assertTrue(click["trusted"])
        # The engine places pointer events in the pane within a pixel (GTK's
        # float transforms round 60.0 down to 59.99...).
        expected = (pane_point[0] - AREA_RECT[0], pane_point[1] - AREA_RECT[1])
        self.assertLessEqual(abs(click["x"] - expected[0]), 1, click)
        self.assertLessEqual(abs(click["y"] - expected[1]), 1, click)
        self.click(*cover_point)
        self.fixture.wait_report("erp-click")
        self.assertEqual(len(self.fresh("wa-click")), 1, self.fresh("wa-click"))
        self.assertEqual(len(self.fresh("erp-click")), 2, self.fresh("erp-click"))

    def test_a_covers_left_and_lower_edges_belong_to_the_erp_page_and_its_right_and_upper_edges_to_the_pane(self):
        self.open_pane()
        cx, cy, cw, ch = COVER_RECT
        mid_x, mid_y = cx + cw // 2, cy + ch // 2
        cases = [  # edge, point of the ERP page, which page gets the click
            ("left", (cx, mid_y), "erp"),
            ("lower", (mid_x, cy + ch), "erp"),
            ("right", (cx + cw, mid_y), "pane"),
            ("upper", (mid_x, cy), "pane"),
        ]
        for edge, point, receiver in cases:
            with self.subTest(edge=edge):
                self.drain()
                self.click(*point)
                # Then a click inside the pane's uncovered part: once it has
                # been reported, the edge click has been delivered too.
                self.click(*IN_AREA[2])
                in_pane, in_erp = (1, 1) if receiver == "erp" else (2, 0)
                wait_until(lambda: len(self.fresh("wa-click")) >= in_pane and len(self.fresh("erp-click")) >= in_erp,
                           10, f"{in_pane} click(s) in the pane and {in_erp} in the ERP page")
                self.assertEqual((len(self.fresh("wa-click")), len(self.fresh("erp-click"))), (in_pane, in_erp),
                                 (self.fresh("wa-click"), self.fresh("erp-click")))

    def test_hide_and_reload_keep_the_pane_hidden_until_the_next_show(self):
        first = self.open_pane()
        self.assertIs(self.layout({"action": "hide"}), False)
        self.wait_screen(self.pane_hidden())
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())

        self.forget_loads()
        self.assertIs(self.layout({"action": "reload"}), False)
        self.wait_screen(self.pane_hidden())
        self.assertEqual(self.wait_loads(2), [False, True])
        reloaded = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        self.assertFalse(first.alive(timeout=2))
        self.hold_screen(self.pane_hidden())
        self.assertIs(self.show(), True)
        self.wait_screen(self.pane_shown())
        self.assertTrue(reloaded.alive())

    def test_release_closes_the_pane_and_ends_the_lease(self):
        pane = self.open_pane()
        self.assertIs(self.layout({"action": "release"}), False)
        self.wait_screen(self.pane_hidden())
        wait_until(lambda: not pane.alive(timeout=1), 10, "the pane's page to be gone")
        self.assertEqual(self.show(), NEEDS_LEASE)
        self.assertIs(self.layout({"action": "hide"}), False)
        self.assertIs(self.layout({"action": "release"}), False)
        self.hold_screen(self.pane_hidden())

    def test_links_and_new_windows_in_the_pane_go_nowhere(self):
        pane = self.open_pane()
        launched_before = len(self.home.launched())
        windows = self.client.windows()

        self.click_pane(*LINK_ELSEWHERE)
        self.assertEqual(self.fixture.wait_report("wa-click")["target"], "elsewhere")
        self.click_pane(*POPUP_BUTTON)
        self.assertEqual(self.fixture.wait_report("wa-popup"), {"elsewhere": True, "here": True})
        # A link the page follows itself, and a frame on another site.
        pane.run(f"""
            H.link("{OTHER}/linked-from-the-pane");
            const frame = document.createElement("iframe");
            frame.src = "{OTHER}/framed-in-the-pane";
            document.body.appendChild(frame);
            await H.sleep(300);
        """)

        # The ERP page hands a link over as the user's browser would; once it
        # has arrived, anything the pane had asked for would have too.
        sentinel = f"{OTHER}/sentinel-{time.monotonic_ns()}"
        self.page.run(f"H.link({json.dumps(sentinel)}); await H.barrier();")
        self.home.wait_launched(sentinel)
        time.sleep(HANDLER_SETTLE_S)
        self.assertEqual(self.home.launched()[launched_before:], [sentinel])
        self.assertEqual(pane.eval("location.href"), self.config.whatsapp("/"))
        self.assertEqual(self.client.windows(), windows)
        self.assertEqual(self.fixture.requests(host="other.korvel.test"), [])
        self.assertEqual(self.fixture.requests("/popup", host=self.config.whatsapp_host), [])
        self.assertEqual([p for p in self.fixture.pages() if p.opener], [])
        self.wait_screen(self.pane_shown())

    def test_a_permission_the_pane_may_not_ask_for_is_refused_without_a_dialog(self):
        pane = self.open_pane()
        windows = self.client.windows()
        self.assertEqual(pane.run("""
            return await new Promise((ok) => navigator.geolocation.getCurrentPosition(
                () => ok("granted"), (e) => ok(e.code === e.PERMISSION_DENIED ? "denied" : "error " + e.code)));
        """), "denied")
        self.assertEqual(self.client.windows(), windows)
        self.wait_screen(self.pane_shown())

    def test_nothing_of_the_client_reaches_the_pane(self):
        pane = self.open_pane()
        found = pane.eval("waFixture.found")
        self.assertEqual({k: found[k] for k in ("webkit", "handler", "globals")},
                         {"webkit": "undefined", "handler": "undefined", "globals": []})
        # Asked again later, from the page's own script.
        self.assertEqual(pane.eval("typeof window.webkit?.messageHandlers?.korvel"), "undefined")

    def test_a_malformed_show_answers_its_message_and_changes_nothing_on_screen(self):
        self.open_pane()
        small = {"x": 0, "y": 0, "width": 400, "height": 400}
        cases = [  # arguments replacing the workspace's own, message
            ({"width": 47.9}, BAD_GEOMETRY),
            ({"x": -1}, BAD_GEOMETRY),
            ({"y": 16000.5}, BAD_GEOMETRY),
            ({"height": None}, BAD_GEOMETRY),
            ({**small, "width": 16000.01}, BAD_GEOMETRY),
            ({**small, "covers": [[0, 0, 10, 10]] * 3}, BAD_COVERS),
            ({**small, "covers": [[390, 0, 10.01, 10]]}, BAD_COVERS),
            ({**small, "covers": [[0, -1, 10, 10]]}, BAD_COVERS),
        ]
        for extra, message in cases:
            with self.subTest(args=extra):
                self.assertEqual(self.show(**extra), message)
        # Where the pane would have gone (the page's top-left corner) the ERP
        # page still shows; the pane and its cover are where they were.
        self.hold_screen(self.pane_shown() | {(100, 300): PAGE, (30, 200): PAGE})
        self.assertIs(self.show(), True)

    def test_a_30_second_lease_closes_the_pane_on_screen(self):
        bound = time.monotonic()
        pane = self.open_pane(lease_ms=30000)
        self.assertGreater(30 - (time.monotonic() - bound), 2, "the pane took too long to show to see it close")
        self.hold_screen(self.pane_shown())
        time.sleep(max(0.0, 29.5 - (time.monotonic() - bound)))
        self.wait_screen(self.pane_hidden(), timeout=10)
        self.assertGreaterEqual(time.monotonic() - bound, 30)
        wait_until(lambda: not pane.alive(timeout=1), 10, "the pane's page to be gone")
        self.assertEqual(self.show(), NEEDS_LEASE)


class WebData(PaneCase):
    """Each profile's pane keeps its own cookies and localStorage, across a
    closed pane and a restart of the client."""

    autostart = False
    A = "a1" * 16
    B = "b2" * 16

    def setUp(self):
        pass  # each test starts its own clients

    def start(self, home):
        self.client = self.launch(home)
        self.page = self.fixture.wait_page(path="/whatsapp", timeout=30)
        self.drain()

    def test_the_same_profile_finds_its_web_data_again_and_another_profile_does_not(self):
        home = self.new_home()
        self.start(home)
        none = {"cookie": None, "storage": None}
        pane = self.open_pane(self.A)
        self.assertEqual(pane.eval("waFixture.found.marks"), none)
        marked = {"cookie": "profile a", "storage": "profile a"}
        self.assertEqual(pane.run("return waFixture.mark('profile a');"), marked)

        self.assertIs(self.layout({"action": "release"}), False)
        self.assertEqual(self.open_pane(self.A).eval("waFixture.found.marks"), marked)
        # Another profile closes that pane and gets a store of its own.
        self.assertEqual(self.open_pane(self.B).eval("waFixture.found.marks"), none)
        self.assertEqual(self.open_pane(self.A).eval("waFixture.found.marks"), marked)

        # Both reach the disk before the client ends.
        wait_until(lambda: home.stored_local_storage(store_of(self.A)).get("wa_mark") == "profile a", 10,
                   "the pane's localStorage on disk")
        wait_until(lambda: home.stored_cookies(store_of(self.A)).get("wa_mark") == "profile%20a", 10,
                   "the pane's cookie on disk")
        self.assertNotIn("wa_mark", home.stored_local_storage())
        self.assertNotIn("wa_mark", home.stored_cookies())
        self.client.close_window()
        self.assertEqual(self.client.wait_exit(), 0)

        self.start(home)
        self.assertEqual(self.open_pane(self.A).eval("waFixture.found.marks"), marked)
        self.assertEqual(self.open_pane(self.B).eval("waFixture.found.marks"), none)


if __name__ == "__main__":
    harness.main()
