"""Saved logins as the ERP login pages use them in the real client: the page
bridge's saved-login object on "/login" and "/change-password", the client's
Secret Service (a gnome-keyring-daemon on the client's own session bus) and
the accounts file in the client's XDG data directory."""

import concurrent.futures
import json
import os

import harness
from harness import wait_until
from harness import xwin

ACCOUNTS_FILE = "saved-login-accounts.json"
UNAVAILABLE = "系统密码存储暂不可用。"
BAD_EMAIL = "请选择有效的登录邮箱。"
BAD_PASSWORD = "密码无法保存到系统密码存储。"
WRONG_PAGE = "只可在岚舟桌面登录页面管理已保存账号。"

SAVED = "window.__KORVEL_SAVED_LOGINS__"


def call(page, method: str, *args) -> harness.Outcome:
    """Calls one function of the page's saved-login object and awaits it."""
    arguments = ", ".join(json.dumps(a) for a in args)
    return page.attempt(f"return await {SAVED}.{method}({arguments});")


class SavedLoginPage(harness.ClientTestCase):
    """Helpers shared by the classes below."""

    def accounts_path(self, home=None) -> str:
        return os.path.join((home or self.home).app_data_dir, ACCOUNTS_FILE)

    def accounts_bytes(self, home=None) -> bytes | None:
        try:
            with open(self.accounts_path(home), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def put_accounts(self, data: bytes) -> None:
        os.makedirs(os.path.dirname(self.accounts_path()), exist_ok=True)
        with open(self.accounts_path(), "wb") as f:
            f.write(data)

    def answers(self, page, method: str, *args):
        """The value the call resolved with; fails on a rejection."""
        outcome = call(page, method, *args)
        self.assertTrue(outcome.ok, f"{method}{args!r} was rejected: {outcome}")
        return outcome.value

    def rejects(self, page, method: str, *args) -> str:
        """The message string the call was rejected with; fails otherwise."""
        outcome = call(page, method, *args)
        self.assertIsNotNone(outcome.rejection, f"{method}{args!r} was not rejected with a string: {outcome}")
        return outcome.rejection


class SavedLogins(SavedLoginPage):
    start_path = "/login"
    keyring = True

    def setUp(self):
        # Every test starts from an empty list on the login page.
        if self.page.path != "/login":
            self.navigate("/login")
        for address in self.answers(self.page, "list"):
            self.assertIsNone(self.answers(self.page, "remove", address))

    def test_save_twice_read_back_and_remove_the_last(self):
        page = self.page
        self.assertEqual(self.answers(page, "list"), [])
        self.assertIsNone(self.answers(page, "write", "  Alice@Example.TEST \t", "first"))
        self.assertIsNone(self.answers(page, "write", "alice@example.test", " second 密码 "))
        self.assertEqual(self.answers(page, "list"), ["alice@example.test"])
        self.assertEqual(self.accounts_bytes(), b'["alice@example.test"]')
        for spelling in ("alice@example.test", "ALICE@Example.test", "\u3000alice@EXAMPLE.test\n"):
            with self.subTest(spelling=spelling):
                self.assertEqual(self.answers(page, "read", spelling), " second 密码 ")
        self.assertIsNone(self.answers(page, "read", "nobody@example.test"))

        self.assertIsNone(self.answers(page, "remove", "Alice@example.test"))
        self.assertEqual(self.answers(page, "list"), [])
        self.assertEqual(self.accounts_bytes(), b"[]")
        self.assertIsNone(self.answers(page, "read", "alice@example.test"))

    def test_addresses_are_listed_sorted_and_passwords_checked(self):
        page = self.page
        for address in ("carol@example.test", "bob@example.test", "alice@example.test"):
            self.assertIsNone(self.answers(page, "write", address, "pw"))
        self.assertEqual(self.accounts_bytes(),
                         b'["alice@example.test","bob@example.test","carol@example.test"]')
        self.assertIsNone(self.answers(page, "write", "dave@example.test", "p" * 4096))
        self.assertEqual(self.answers(page, "read", "dave@example.test"), "p" * 4096)
        cases = [
            ("no at sign", ("example.test", "pw"), BAD_EMAIL),
            ("full-width at sign", ("eve＠example.test", "pw"), BAD_EMAIL),
            ("empty password", ("eve@example.test", ""), BAD_PASSWORD),
            ("4097 bytes", ("eve@example.test", "p" * 4097), BAD_PASSWORD),
            ("NUL in the password", ("eve@example.test", "a\u0000b"), BAD_PASSWORD),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assertEqual(self.rejects(page, "write", *args), message)
        self.assertEqual(self.answers(page, "list"),
                         ["alice@example.test", "bob@example.test", "carol@example.test", "dave@example.test"])

    def test_change_password_lists_and_saves_but_neither_reads_nor_removes(self):
        self.assertIsNone(self.answers(self.page, "write", "frank@example.test", "old"))
        page = self.navigate("/change-password")
        self.assertEqual(self.answers(page, "list"), ["frank@example.test"])
        self.assertIsNone(self.answers(page, "write", "frank@example.test", "new"))
        self.assertEqual(self.rejects(page, "read", "frank@example.test"), WRONG_PAGE)
        self.assertEqual(self.rejects(page, "remove", "frank@example.test"), WRONG_PAGE)
        # The address is checked before the page.
        self.assertEqual(self.rejects(page, "read", "not an address"), BAD_EMAIL)
        self.assertEqual(self.rejects(page, "remove", "@example.test"), BAD_EMAIL)

        page = self.navigate("/login")
        self.assertEqual(self.answers(page, "read", "frank@example.test"), "new")
        # A route change to "/change-password" without a load narrows the
        # same object at once.
        result = page.run(f"""
            const saved = {SAVED};
            history.pushState(null, "", "/change-password");
            const read = await H.settle(saved.read("frank@example.test"));
            const list = await H.settle(saved.list());
            history.pushState(null, "", "/login");
            return {{read, list}};
        """)
        self.assertEqual(result["read"]["error"], {"type": "string", "message": WRONG_PAGE})
        self.assertEqual(result["list"]["value"], ["frank@example.test"])

    def test_many_saves_issued_together_all_land_sorted(self):
        count = 24
        results = self.page.run(f"""
            const saved = {SAVED};
            const calls = [];
            for (let i = {count - 1}; i >= 0; i--) {{
                calls.push(saved.write("user" + i + "@example.test", "pw" + i));
                calls.push(saved.write(" USER" + i + "@Example.test ", "pw" + i));
            }}
            return await Promise.all(calls.map((c) => H.settle(c)));
        """)
        self.assertEqual([r["ok"] for r in results], [True] * (2 * count))
        expected = sorted(f"user{i}@example.test" for i in range(count))
        self.assertEqual(self.answers(self.page, "list"), expected)
        self.assertEqual(json.loads(self.accounts_bytes()), expected)
        self.assertEqual(self.accounts_bytes(), json.dumps(expected, separators=(",", ":")).encode())
        leftovers = [n for n in os.listdir(self.home.app_data_dir) if n.startswith("saved-login-accounts.")
                     and n != ACCOUNTS_FILE]
        self.assertEqual(leftovers, [])
        reads = self.page.run(f"""
            const saved = {SAVED};
            return await Promise.all({json.dumps(expected)}.map((a) => saved.read(a)));
        """)
        self.assertEqual(reads, [f"pw{a[4:-13]}" for a in expected])

    def test_a_corrupt_accounts_file_is_reported_and_left_alone(self):
        self.put_accounts(b'{"accounts": []}')
        try:
            for method, args in (("list", ()), ("read", ("a@example.test",)), ("write", ("a@example.test", "pw")),
                                 ("remove", ("a@example.test",))):
                with self.subTest(method):
                    self.assertEqual(self.rejects(self.page, method, *args), UNAVAILABLE)
            self.assertEqual(self.accounts_bytes(), b'{"accounts": []}')
        finally:
            self.put_accounts(b"[]")


class SavedLoginsAcrossRestarts(SavedLoginPage):
    start_path = "/login"
    keyring = True
    autostart = False

    def test_saved_logins_survive_a_restart(self):
        first = self.launch()
        page = self.fixture.wait_page(path="/login", timeout=30)
        self.assertIsNone(self.answers(page, "write", "grace@example.test", "grace pw"))
        self.assertIsNone(self.answers(page, "write", "heidi@example.test", "heidi pw"))
        self.stop_client(first)

        self.launch()
        page = self.fixture.wait_page(path="/login", timeout=30)
        self.assertEqual(self.answers(page, "list"), ["grace@example.test", "heidi@example.test"])
        self.assertEqual(self.answers(page, "read", "Heidi@example.test"), "heidi pw")
        self.assertIsNone(self.answers(page, "remove", "grace@example.test"))
        self.assertEqual(self.accounts_bytes(), b'["heidi@example.test"]')


class WithoutAnUnlockedKeyring(SavedLoginPage):
    """A session with no unlocked keyring: the Secret Service that D-Bus starts
    on demand has no default collection. Saving has it create one, and its
    prompter (gcr's, started on demand too) asks the user on the display for
    the new keyring's password while the page's call waits. Dismissed, saving
    fails with the store message and changes nothing; reading and removing,
    which create nothing, fail without asking; listing needs only the file.
    Answered, the save lands and reads back."""

    start_path = "/login"
    keyring = False

    def prompt_window(self) -> int:
        return wait_until(lambda: (xwin.windows_of_class(self.display.name, "gcr-prompter") or [None])[-1], 20,
                          "the keyring's prompt on the display")

    def test_a_dismissed_prompt_is_store_unavailable_and_an_answered_one_saves(self):
        self.put_accounts(b'["ivan@example.test"]')
        page = self.page
        self.assertEqual(self.answers(page, "list"), ["ivan@example.test"])
        with concurrent.futures.ThreadPoolExecutor(1) as worker:
            saving = worker.submit(self.rejects, page, "write", "judy@example.test", "pw")
            xwin.key(self.display.name, self.prompt_window(), "Escape")
            self.assertEqual(saving.result(), UNAVAILABLE)
        self.assertEqual(self.rejects(page, "read", "ivan@example.test"), UNAVAILABLE)
        self.assertEqual(self.rejects(page, "remove", "ivan@example.test"), UNAVAILABLE)
        # Not listed: answered from the file alone.
        self.assertIsNone(self.answers(page, "read", "judy@example.test"))
        self.assertEqual(self.accounts_bytes(), b'["ivan@example.test"]')

        with concurrent.futures.ThreadPoolExecutor(1) as worker:
            saving = worker.submit(self.answers, page, "write", "judy@example.test", "judy pw")
            window = self.prompt_window()
            # The new password, its confirmation, and Continue.
            xwin.key(self.display.name, window, "k")
            xwin.xdotool(self.display.name, "type", "--delay", "20", "eyring-pw")
            xwin.xdotool(self.display.name, "key", "Tab")
            xwin.xdotool(self.display.name, "type", "--delay", "20", "keyring-pw")
            xwin.xdotool(self.display.name, "key", "Return")
            self.assertIsNone(saving.result())
        self.assertEqual(self.answers(page, "read", "judy@example.test"), "judy pw")
        self.assertEqual(self.accounts_bytes(), b'["ivan@example.test","judy@example.test"]')


if __name__ == "__main__":
    harness.main()
