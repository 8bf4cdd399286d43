"""Credentials in URLs never reach the ERP from the real client. An ERP page
that goes through an open redirect to "https://user:pass@ERP/..." stays where
it was; requests of a page whose URL or redirect carries credentials are not
sent; an HTTP Basic challenge gets no credentials and leaves its page usable.
A leak shows at the fixture as an Authorization header."""

import json
import urllib.parse

import harness
from harness import Answer


def via_redirect(location: str) -> str:
    return "/r?to=" + urllib.parse.quote(location, safe="")


class CredentialRedirects(harness.ClientTestCase):

    @classmethod
    def prepare_fixture(cls):
        cls.redirects = cls.fixture.route("/r", Answer.redirect_to_query())
        cls.guarded = cls.fixture.route("/guarded", Answer.basic_challenge())

    def setUp(self):
        self.redirects.clear()
        self.guarded.clear()

    def tearDown(self):
        self.assertEqual([(r.path, r.header("Authorization")) for r in self.fixture.requests()
                          if r.header("Authorization")], [])

    def settle(self, page) -> None:
        """Round trips through the page's engine after its redirect was
        answered, so a followed redirect would have requested its target."""
        page.run("for (let i = 0; i < 3; i++) await fetch('/__harness/page'); await H.barrier();")

    def test_redirects_into_credential_urls_leave_the_window_where_it_was(self):
        host = self.config.erp_host
        cases = [  # label, Location
            ("user and password", f"https://user:pass@{host}/guarded"),
            ("user only", f"https://user@{host}/guarded"),
            ("password only", f"https://:pass@{host}/guarded"),
            ("scheme-relative", f"//user:pass@{host}/guarded"),
            # The engine reads backslashes in an https URL as slashes.
            ("backslashes", f"https:\\\\user:pass@{host}\\guarded"),
            ("another site", "https://user:pass@other.korvel.test/guarded"),
        ]
        for n, (label, location) in enumerate(cases, 1):
            with self.subTest(label):
                before_path = f"/before-{n}"
                page = self.navigate(before_path)
                launched = len(self.home.launched())
                page.send(f"location.assign({json.dumps(via_redirect(location))}); return null;")
                self.redirects.wait_requests(n)
                self.settle(page)
                self.assertEqual(page.eval("location.href"), self.config.erp(before_path))
                self.assertEqual(self.guarded.requests, [])
                self.assertEqual(self.fixture.requests(host="other.korvel.test"), [])
                # The window still navigates from the page it kept.
                self.navigate(f"/after-{n}", page)
                # A redirect to another site is refused by the navigation
                # policy, which the engine asks with the target already
                # stripped of its credentials: whatever reaches the desktop
                # carries none.
                self.assertEqual([u for u in self.home.launched()[launched:] if "@" in u], [])

    def test_an_ordinary_redirect_is_followed(self):
        page = self.navigate("/before-plain")
        page.send(f"location.assign({json.dumps(via_redirect('/landed?x=1'))}); return null;")
        landed = self.fixture.wait_page(path="/landed", query="x=1")
        self.__class__.page = landed
        self.assertEqual(landed.href, self.config.erp("/landed?x=1"))

    def test_a_basic_challenge_gets_no_credentials_and_its_page_stays_usable(self):
        host = self.config.erp_host
        cases = [  # label, how the page reaches /guarded
            ("direct", "/guarded"),
            # "@" with no user before it is no credentials: the plain URL.
            ("empty user info through a redirect", via_redirect(f"https://@{host}/guarded")),
        ]
        for n, (label, target) in enumerate(cases, 1):
            with self.subTest(label):
                self.page.send(f"location.assign({json.dumps(target)}); return null;")
                challenged = self.fixture.wait_page(path="/guarded")
                self.__class__.page = challenged
                self.assertEqual(challenged.title, "challenge")
                self.assertEqual(challenged.run("return document.title;"), "challenge")
                self.assertEqual([r.header("Authorization") for r in self.guarded.requests], [None] * n)
        self.__class__.page = self.navigate("/after-challenge")

    def test_requests_of_a_page_with_credentials_in_their_urls_are_not_sent(self):
        page = self.navigate("/subresources")
        host = self.config.erp_host
        redirected = via_redirect(f"https://user:pass@{host}/guarded")
        # An image whose redirect is stopped reports neither load nor error,
        # so this one is judged only by what reaches the fixture.
        page.run(f"new Image().src = {json.dumps(redirected)};")
        outcomes = page.run(f"""
            const xhr = (user, password) => new Promise((resolve) => {{
                const request = new XMLHttpRequest();
                request.open("GET", "/guarded", true, user, password);
                request.onload = () => resolve(request.status);
                request.onerror = () => resolve("error");
                request.send();
            }});
            return {{
                fetch_redirect: (await H.settle(fetch({json.dumps(redirected)}))).ok,
                xhr_with_user_and_password: await xhr("user", "pass"),
            }};
        """)
        self.assertEqual(outcomes, {"fetch_redirect": False, "xhr_with_user_and_password": "error"})
        self.redirects.wait_requests(2)
        self.settle(page)
        self.assertEqual(self.guarded.requests, [])

if __name__ == "__main__":
    harness.main()
