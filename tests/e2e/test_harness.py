"""Checks of the harness's own parts that the client tests rely on and that
depend on the machine: the generated certificates as libcurl sees them
through the proxy, and the recording desktop handler as GIO finds it. They
need no client, so they also run while the client is not built."""

import os
import subprocess
import unittest

import harness
from harness import Answer


class FixtureThroughProxy(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.config = harness.load_config()
        cls.fixture = harness.Fixture(cls.config).start()
        cls.addClassCleanup(cls.fixture.stop)
        cls.proxy = harness.Proxy(cls.config).start()
        cls.addClassCleanup(cls.proxy.stop)

    def curl(self, url: str, *options: str, ca: bool = True) -> subprocess.CompletedProcess:
        return subprocess.run(
            ["curl", "--silent", "--show-error", "--max-time", "10", "--proxy", self.config.proxy,
             *(["--cacert", self.config.ca_file] if ca else []), *options, url],
            capture_output=True, text=True, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})

    def test_fixture_hosts_verify_against_the_test_authority_only(self):
        self.fixture.route("/harness/hello", Answer.text("hello"), host=self.config.whatsapp_host)
        self.fixture.route("/harness/hello", Answer.text("hello"))
        for url in (self.config.erp("/harness/hello"), self.config.whatsapp("/harness/hello")):
            with self.subTest(url=url):
                done = self.curl(url)
                self.assertEqual((done.returncode, done.stdout), (0, "hello"), done.stderr)
                # The system's trust store does not know the test authority.
                self.assertEqual(self.curl(url, ca=False).returncode, 60)

    def test_bind_endpoint_records_requests_and_gives_the_chosen_answers(self):
        self.fixture.bind.answer(Answer.lease(lease_ms=30000)).then(Answer.redirect("/elsewhere"))
        url = self.config.erp("/api/whatsapp/native/bind")
        body = '{"ticket":"' + harness.ticket() + '"}'
        first = self.curl(url, "--output", "/dev/null", "--write-out", "%{http_code}", "--data", body,
                          "--header", "Content-Type: application/json")
        self.assertEqual(first.stdout, "302")
        second = self.curl(url, "--data", body, "--header", "Content-Type: application/json")
        self.assertEqual(second.stdout, '{"profile": "0123456789abcdef0123456789abcdef", "leaseMs": 30000}')
        requests = self.fixture.bind.wait_requests(2)
        self.assertEqual([(r.method, r.header("Content-Type"), r.body.decode()) for r in requests],
                         [("POST", "application/json", body)] * 2)

    def test_proxy_refuses_other_sites_and_on_request(self):
        before = len(self.proxy.log())
        self.assertEqual(self.curl("https://example.com/").returncode, 56)
        self.assertEqual(self.curl(self.config.erp_origin + ":8443/").returncode, 56)
        with self.proxy.refusing([self.config.erp_host]):
            self.assertNotEqual(self.curl(self.config.erp("/")).returncode, 0)
        self.assertEqual(self.curl(self.config.erp("/")).returncode, 0)
        outcomes = [(r.host, r.port, r.outcome) for r in self.proxy.log()[before:]]
        self.assertEqual(outcomes, [("example.com", 443, "denied"), (self.config.erp_host, 8443, "denied"),
                                    (self.config.erp_host, 443, "refused"), (self.config.erp_host, 443, "tunnel")])


class RecordingHandler(unittest.TestCase):

    def test_gio_hands_every_registered_scheme_to_the_recorder(self):
        config = harness.load_config()
        home = harness.ClientHome(config)
        self.addCleanup(home.cleanup)
        env = {"PATH": "/usr/bin:/bin", **home.environment(),
               "XDG_RUNTIME_DIR": home.runtime_dir(home.new_run_dir()), "GIO_USE_VFS": "local"}
        urls = ["https://other.korvel.test/a?b=c", "mailto:sales@example.com", "tel:+4930123456",
                "http://erp.korvel.test/x"]
        for url in urls:
            subprocess.run(["dbus-run-session", "--", "gio", "open", url], env=env, check=True,
                           capture_output=True, timeout=20)
        harness.wait_until(lambda: len(home.launched()) == len(urls), 10, "the recorder")
        self.assertEqual(sorted(home.launched()), sorted(urls))


if __name__ == "__main__":
    harness.main()
