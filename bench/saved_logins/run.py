"""Saved logins through the real client against the raw Secret Service calls.

Starts the fixture ERP, the proxy and the real client (with an unlocked
gnome-keyring-daemon on the client's own session bus) exactly as the
end-to-end tests do, opens "/login", and times from the page:

  save    write() of an address already listed (secret store + accounts file read)
  add     write() of a new address (the same, plus the accounts file rewritten)
  read    read() of a listed address (accounts file read + secret store lookup)
  list    list() (accounts file only: the bridge and the runtime on their own)
  bridge  a call refused in argument decoding (the page bridge round trip alone)

In between, in the same keyring daemon, saved_logins_raw_bench times the raw
libsecret calls those commands come down to (secret_password_store_sync and
secret_password_lookup_sync), the client's own secret store on its own, and
the commands run on the client's runtime without the page bridge.
Rounds alternate between the two, so a drift of the machine's speed touches
both alike. The result is the ratio of the client's time per call to the raw
call's, per operation. Run it through run.sh in the build directory, which
passes the build's settings (see README.md).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402  (found through the path above)

PAGE_ROUND = """
const saved = window.__KORVEL_SAVED_LOGINS__;
const n = %(n)d, round = %(round)d;
// Time per call, from a batch of calls one after another: the page clock
// is too coarse for single calls.
const batch = async (call) => {
  const start = performance.now();
  for (let i = 0; i < n; i++) await call(i);
  return (performance.now() - start) / n;
};
const check = (value) => { if (value !== null) throw new Error("unexpected answer " + JSON.stringify(value)); };
return {
  save: await batch(async (i) => check(await saved.write("bench@example.test", "password " + i))),
  add: await batch(async (i) => check(await saved.write("add-" + round + "-" + i + "@example.test", "pw"))),
  read: await batch(async () => { if (typeof (await saved.read("bench@example.test")) !== "string") throw new Error("no password"); }),
  list: await batch(async () => { if (!Array.isArray(await saved.list())) throw new Error("no list"); }),
  // The bridge alone: a call the command table refuses in argument decoding,
  // before any command body runs.
  bridge: await batch(async () => {
    try { await window.__KORVEL_WHATSAPP_NATIVE__.layout({action: 1}); } catch (e) { return; }
    throw new Error("not refused");
  }),
};
"""


def client_environment(client: harness.Client) -> dict[str, str]:
    """The environment of the client process: its session bus and home."""
    with open(f"/proc/{client.ui_pid()}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    env = {k.decode(): v.decode() for k, v in pairs}
    keep = ("DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
            "XDG_CACHE_HOME", "PATH")
    return {k: env[k] for k in keep if k in env}


def raw_round(raw: str, env: dict[str, str], n: int) -> dict[str, float]:
    done = subprocess.run([raw, str(n)], env=env, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"{raw} failed ({done.returncode}): {done.stderr}")
    times = json.loads(done.stdout)
    return {k: statistics.fmean(v) for k, v in times.items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--raw", required=True, help="path of saved_logins_raw_bench")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=20, help="calls per operation and round")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    config = harness.load_config()
    config.require_client()
    fixture = harness.Fixture(config).start()
    proxy = harness.Proxy(config).start()
    home = harness.ClientHome(config)
    client = None
    try:
        fixture.start_at("/login")
        client = harness.Client(config, home, harness.shared_display(), keyring=True).start()
        fixture.liveness = client.check_running
        page = fixture.wait_page(path="/login", timeout=60)
        page.run('return await window.__KORVEL_SAVED_LOGINS__.write("bench@example.test", "first");')
        env = client_environment(client)
        raw_round(args.raw, env, 5)  # warms up the daemon's side

        page_rounds, raw_rounds = [], []
        for r in range(args.rounds):
            page_rounds.append(page.run(PAGE_ROUND % {"n": args.calls, "round": r}, timeout=600))
            raw_rounds.append(raw_round(args.raw, env, args.calls))
    finally:
        if client is not None:
            client.stop()
        proxy.stop()
        fixture.stop()
        home.cleanup()

    def median(rounds, key):
        return statistics.median(r[key] for r in rounds)

    def ratio(page_key, raw_key, minus=None):
        """The median over rounds of the ratio within each round."""
        values = []
        for page_round, raw in zip(page_rounds, raw_rounds):
            client = page_round[page_key] - (page_round[minus] if minus else 0.0)
            values.append(client / raw[raw_key])
        return statistics.median(values)

    figures = {
        "rounds": args.rounds,
        "calls_per_round": args.calls,
        "client_ms": {k: median(page_rounds, k) for k in ("save", "add", "read", "list", "bridge")},
        "raw_ms": {"store": median(raw_rounds, "raw_store_ms"), "lookup": median(raw_rounds, "raw_lookup_ms")},
        "client_store_ms": {"store": median(raw_rounds, "store_store_ms"),
                            "fetch": median(raw_rounds, "store_fetch_ms")},
        "command_ms": {"save": median(raw_rounds, "command_save_ms"), "read": median(raw_rounds, "command_read_ms")},
        "ratio": {
            "save / raw store": ratio("save", "raw_store_ms"),
            "add / raw store": ratio("add", "raw_store_ms"),
            "read / raw lookup": ratio("read", "raw_lookup_ms"),
            # What a read costs besides the page bridge's own round trip.
            "(read - bridge) / raw lookup": ratio("read", "raw_lookup_ms", minus="bridge"),
        },
    }
    raw_store, raw_lookup = figures["raw_ms"]["store"], figures["raw_ms"]["lookup"]
    figures["ratio"]["client store / raw store"] = statistics.median(
        r["store_store_ms"] / r["raw_store_ms"] for r in raw_rounds)
    figures["ratio"]["client fetch / raw lookup"] = statistics.median(
        r["store_fetch_ms"] / r["raw_lookup_ms"] for r in raw_rounds)
    figures["ratio"]["command save / raw store"] = statistics.median(
        r["command_save_ms"] / r["raw_store_ms"] for r in raw_rounds)
    figures["ratio"]["command read / raw lookup"] = statistics.median(
        r["command_read_ms"] / r["raw_lookup_ms"] for r in raw_rounds)

    print(f"{args.rounds} rounds of {args.calls} calls; milliseconds per call (median of the round means)")
    print(f"  page save (listed)   {figures['client_ms']['save']:8.3f}")
    print(f"  page save (new)      {figures['client_ms']['add']:8.3f}")
    print(f"  page read            {figures['client_ms']['read']:8.3f}")
    print(f"  page list            {figures['client_ms']['list']:8.3f}")
    print(f"  page bridge alone    {figures['client_ms']['bridge']:8.3f}")
    print(f"  raw store            {raw_store:8.3f}")
    print(f"  raw lookup           {raw_lookup:8.3f}")
    print(f"  client store alone   {figures['client_store_ms']['store']:8.3f}")
    print(f"  client fetch alone   {figures['client_store_ms']['fetch']:8.3f}")
    print(f"  command save         {figures['command_ms']['save']:8.3f}   (runtime, lock and file; no bridge)")
    print(f"  command read         {figures['command_ms']['read']:8.3f}")
    print("ratios, median of the ratios within each round (goal: save and read at most 1.20)")
    for name, value in figures["ratio"].items():
        print(f"  {name:30} {value:6.3f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
