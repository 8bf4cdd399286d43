"""Saved logins when the client is killed at any moment: the login page saves,
replaces and removes addresses through the page bridge as fast as the client
answers, and the client and its web engine are killed with SIGKILL at a
random moment, run after run, with one keyring for all of them. After every
kill the accounts file is a valid list in the client's format and every
address it lists has its password in the keyring; an item whose address is
not listed is the only thing a kill may leave, and the next save or removal
of that address puts it right.

KORVEL_E2E_CRASH_RUNS sets the number of kills: 200 by default, 3 to 4
minutes on a loaded build machine (191 to 250 s measured), where a client
start to its first page takes some 0.8 s of the 1 to 1.25 s each kill costs;
more for a longer run.
KORVEL_E2E_CRASH_SEED repeats a run's random choices."""

import json
import os
import random
import sys
import time

import harness

ACCOUNTS_FILE = "saved-login-accounts.json"
RUNS = int(os.environ.get("KORVEL_E2E_CRASH_RUNS", "200"))
SEED = int(os.environ.get("KORVEL_E2E_CRASH_SEED", str(random.SystemRandom().randrange(1 << 30))))
POOL = [f"user{i}@crash.test" for i in range(8)]
SAVED = "window.__KORVEL_SAVED_LOGINS__"

# Three chains of calls at once, each a random save (a new address or a new
# password for a listed one) or removal, until the client is killed.
WORKLOAD = """
const saved = %(saved)s;
const pool = %(pool)s;
let state = %(seed)d;
const next = (n) => { state = (state * 1103515245 + 12345) %% 2147483648; return state %% n; };
const chain = async (k) => {
  for (let i = 0; ; i++) {
    const address = pool[next(pool.length)];
    const call = next(3) < 2 ? saved.write(address, "pw-" + address + "-" + k + "-" + i)
                             : saved.remove(address);
    await call.catch(() => {});
  }
};
chain(0); chain(1); chain(2);
return null;
"""


class KilledWhileSaving(harness.ClientTestCase):
    start_path = "/login"
    autostart = False

    def accounts_path(self) -> str:
        return os.path.join(self.home.app_data_dir, ACCOUNTS_FILE)

    def temporaries(self) -> list[str]:
        try:
            names = os.listdir(self.home.app_data_dir)
        except FileNotFoundError:
            return []
        return [n for n in names if n.startswith("saved-login-accounts.") and n.endswith(".tmp")]

    def listed(self) -> list[str]:
        """The accounts file, checked to be in the client's format."""
        try:
            with open(self.accounts_path(), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        try:
            accounts = json.loads(data)
        except ValueError:
            self.fail(f"the accounts file is not JSON: {data!r}")
        self.assertIsInstance(accounts, list, data)
        self.assertTrue(all(isinstance(a, str) for a in accounts), data)
        self.assertEqual(data, json.dumps(accounts, separators=(",", ":")).encode(), "not the compact form")
        # Only this test writes the file: additions sort it, removals keep
        # the order, and no address is listed twice.
        self.assertEqual(accounts, sorted(set(accounts)), data)
        self.assertLessEqual(set(accounts), set(POOL), data)
        return accounts

    def check_whole(self, bus: harness.SessionBus) -> set[str]:
        """Checks the file against the keyring; returns the unlisted items."""
        listed = self.listed()
        items = bus.secrets(self.service)
        for address in listed:
            self.assertIn(address, items, f"{address} is listed without its password (items: {sorted(items)})")
            self.assertTrue(items[address].startswith(f"pw-{address}-"), items[address])
        leftovers = set(items) - set(listed)
        self.assertLessEqual(leftovers, set(POOL), f"items the page never saved: {leftovers}")
        return leftovers

    def call(self, page, method: str, *args):
        arguments = ", ".join(json.dumps(a) for a in args)
        outcome = page.attempt(f"return await {SAVED}.{method}({arguments});")
        self.assertTrue(outcome.ok, f"{method}{args!r}: {outcome}")
        return outcome.value

    def put_right(self, page, bus: harness.SessionBus, leftovers: set[str], rng: random.Random) -> None:
        """The next save or removal of an address whose item a kill left
        unlisted makes things whole; the next write of the file takes the
        temporary files of killed writers with it."""
        for address in sorted(leftovers):
            if rng.random() < 0.5:
                self.assertIsNone(self.call(page, "write", address, f"pw-{address}-again"))
                self.assertIn(address, self.listed())
                self.assertEqual(bus.secrets(self.service).get(address), f"pw-{address}-again")
            else:
                self.assertIsNone(self.call(page, "remove", address))
                self.assertNotIn(address, bus.secrets(self.service))
        if self.temporaries():
            # A removal of a listed address and a save of an unlisted one both
            # write the file.
            self.call(page, "remove", POOL[0])
            self.call(page, "write", POOL[0], f"pw-{POOL[0]}-again")
            self.assertEqual(self.temporaries(), [])
        self.assertEqual(self.check_whole(bus), set())

    def test_every_kill_leaves_a_valid_list_whose_addresses_all_have_their_passwords(self):
        print(f"crash runs: {RUNS}, seed {SEED} (KORVEL_E2E_CRASH_SEED repeats it)", file=sys.stderr)
        self.service = self.config.app_id + ".erp-login"
        rng = random.Random(SEED)
        bus = harness.SessionBus(self.home).start()
        self.addCleanup(bus.stop)
        leftovers: set[str] = set()
        seen = {"changed": 0, "leftovers": 0, "temporaries": 0}
        before = None
        started = time.monotonic()
        # One start more than kills: the last one only puts right what the
        # last kill left.
        for run in range(RUNS + 1):
            client = harness.Client(self.config, self.home, self.display, bus=bus).start()
            self.fixture.liveness = client.check_running
            try:
                page = self.fixture.wait_page(path="/login", timeout=30)
                self.put_right(page, bus, leftovers, rng)
                if run == RUNS:
                    break
                before = self.listed()
                page.send(WORKLOAD % {"saved": SAVED, "pool": json.dumps(POOL), "seed": rng.randrange(1 << 30)})
                time.sleep(rng.uniform(0.0, 0.3))
            finally:
                self.fixture.liveness = None
                client.kill()
                client.stop()
            try:
                leftovers = self.check_whole(bus)
            except AssertionError as error:
                raise AssertionError(f"after kill {run + 1} (seed {SEED}): {error}") from None
            seen["changed"] += self.listed() != before
            seen["leftovers"] += bool(leftovers)
            seen["temporaries"] += bool(self.temporaries())
        print(f"{RUNS} kills in {time.monotonic() - started:.0f}s: {seen}", file=sys.stderr)
        # The kills must have met the page at work, or nothing was tested.
        self.assertGreater(seen["changed"], 0)


if __name__ == "__main__":
    harness.main()
