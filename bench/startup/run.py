"""Start-up, page-call round trip and peak memory: the real client against a
bare GTK 4 + WebKitGTK window (bench_bare_window), in the same run.

Each repetition starts the client once and the bare window once (the order
alternates between repetitions, so a drift of the machine's speed touches
both alike), each in its own D-Bus session on one Xvfb display, exactly as
the end-to-end tests start the client (tests/e2e/harness). Both load the same
page at the ERP start address from the loopback fixture server, which at its
load event sends a beacon with the wall-clock time of that event. Measured:

  start-up     from just before the process is spawned to the page's load
               event (time origin + performance.now() at the event)
  round trip   afterwards, with both programs running side by side and
               their batches taking turns: in the page, per call, over
               batches of calls one after another. In the client a bridge
               call that the command table refuses in argument decoding
               (layout({}) has no "action"), so it passes the permission
               rule, the dispatcher, a runtime task and the reply; in the
               bare window a script message that its handler answers at once,
               resolved with a string and rejected with a message, and one
               that a worker thread rejects through an idle source on the
               main thread (the floor of a call path that runs commands off
               the main thread). Every batch first makes untimed calls of
               each variant, and the order of the variants turns by one from
               batch to batch, so no variant always goes first
  memory       the peak resident set (VmHWM) of the UI process, the WebKit
               network process and the web process, sampled until the load
               event plus a settle time, summed

Every figure is the median over the repetitions (round trips: over the
batches); each ratio is client over bare window (the raw answer, or the worker-thread
floor), both as the ratio of the medians and as the median of the ratios
within a repetition or turn. Needs a
build made with the test preset; see README.md.
"""

import argparse
import dataclasses
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.dont_write_bytecode = True  # leaves no __pycache__ in the source tree

import harness  # noqa: E402  (found through the path above)

# Set in the environment of the run.py started inside a private network
# namespace, so it does not start another one.
PRIVATE_NETWORK_MARK = "KORVEL_BENCH_PRIVATE_NETWORK"

# Build settings the harness reads from the environment, and the build's
# cache entries that hold them.
CACHE_SETTINGS = {
    "KORVEL_E2E_CERT": "KORVEL_TEST_CERT_FILE",
    "KORVEL_E2E_KEY": "KORVEL_TEST_KEY_FILE",
    "KORVEL_E2E_CA": "KORVEL_TEST_CA_FILE",
    "KORVEL_E2E_ERP_ORIGIN": "KORVEL_ERP_ORIGIN",
    "KORVEL_E2E_WHATSAPP_ORIGIN": "KORVEL_WHATSAPP_ORIGIN",
    "KORVEL_E2E_APP_ID": "KORVEL_APP_ID",
    "KORVEL_E2E_PROXY": "KORVEL_TEST_PROXY",
}

# The processes whose peaks are summed, by executable name; "ui" is the
# program itself.
MEMORY_KINDS = ("ui", "WebKitNetworkProcess", "WebKitWebProcess")

# One batch of each variant, in the page: the mean time per call of calls
# made one after another (the page clock has a resolution of about a
# millisecond). Refusals are checked, so a call that was answered some other
# way fails the run. The first variant timed after the page has been idle
# comes out slower than the rest, so every variant first makes untimed calls,
# and the order of the timed variants turns by `shift` places.
ROUND_TRIP_PAGE = """
const calls = %(calls)d, warmup = %(warmup)d, shift = %(shift)d;
const refused = (promise, check) => promise.then(
  (value) => { throw new Error("answered instead of refused: " + JSON.stringify(value)); },
  (reason) => { if (!check(reason)) throw reason; });
%(variants)s
const names = Object.keys(variants);
const order = names.map((_, i) => names[(i + shift) %% names.length]);
for (const name of order)
  for (let i = 0; i < warmup; i++) await variants[name]();
const timed = {};
for (const name of order) {
  const start = performance.now();
  for (let i = 0; i < calls; i++) await variants[name]();
  timed[name] = (performance.now() - start) / calls * 1000;  // microseconds per call
}
return timed;
"""

# The client's call, and the same call with one layer after another taken
# away, to show where its time goes.
CLIENT_VARIANTS = """
const native = window.__KORVEL_WHATSAPP_NATIVE__;
const handler = window.webkit.messageHandlers.korvel;
const missingAction = (reason) => typeof reason === "string" && reason.startsWith("invalid args `action`");
const isError = (prefix) => (reason) => reason instanceof Error && reason.message.startsWith(prefix);
const variants = {
  // The page bridge, the page key, the permission rule, decoding in a
  // runtime task, the reply.
  command: () => refused(native.layout({}), missingAction),
  // A message without the page key (only the bridge has it): refused on the
  // main thread, no runtime task.
  acl: () => refused(handler.postMessage('{"name":"whatsapp_view"}'), isError("Command whatsapp_view")),
  // Text that is no page call: refused by the message handler itself.
  handler: () => refused(handler.postMessage("no page call"), isError("invalid page call")),
};
"""

BARE_VARIANTS = """
const text = JSON.stringify({ name: "whatsapp_view", args: { userAgent: navigator.userAgent } });
const handlers = window.webkit.messageHandlers;
const answer = handlers.bare, reject = handlers.bare_reject, worker = handlers.bare_worker;
const variants = {
  answer: async () => { if ((await answer.postMessage(text)) !== "null") throw new Error("unexpected answer"); },
  reject: () => refused(reject.postMessage(text), (reason) => reason instanceof Error),
  // Rejected by a worker thread, through an idle source on the main thread.
  worker: () => refused(worker.postMessage(text), (reason) => reason instanceof Error),
};
"""


def read_cache(build_dir: str) -> dict[str, str]:
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(("#", "//")) or "=" not in line or ":" not in line.split("=", 1)[0]:
                continue
            key, value = line.rstrip("\n").split("=", 1)
            values[key.split(":", 1)[0]] = value
    return values


def configure(args) -> tuple[str, str]:
    """Puts the build's settings where the harness reads them; returns the
    client and baseline paths."""
    client, baseline = args.client, args.baseline
    if args.build_dir:
        cache = read_cache(args.build_dir)
        if cache.get("KORVEL_TEST_FIXTURES", "OFF").upper() not in ("ON", "1", "TRUE", "YES"):
            raise SystemExit(f"{args.build_dir} is not a build for the fixture origins (cmake --preset test)")
        for env_name, cache_name in CACHE_SETTINGS.items():
            if cache.get(cache_name):
                os.environ.setdefault(env_name, cache[cache_name])
        client = client or os.path.join(args.build_dir, "src", "shell", "korvel-desktop")
        baseline = baseline or os.path.join(args.build_dir, "bench", "startup", "bench_bare_window")
    if not client or not baseline:
        raise SystemExit("give a build directory, or --client and --baseline")
    for path in (client, baseline):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"{path} has not been built")
    missing = [n for n in ("KORVEL_E2E_CERT", "KORVEL_E2E_KEY", "KORVEL_E2E_CA") if not os.environ.get(n)]
    if missing:
        raise SystemExit("fixture certificates unknown: give a build directory or set " + ", ".join(missing))
    os.environ["KORVEL_E2E_CLIENT"] = client
    return client, baseline


def enter_private_network() -> None:
    """Runs this script again in a network namespace of its own with only a
    loopback interface, so the fixture ports do not clash with end-to-end tests
    running at the same time. Needs root (or user namespaces); without them
    the run goes on in the shared network."""
    if os.environ.get(PRIVATE_NETWORK_MARK) == "1":
        return
    unshare, ip = shutil.which("unshare"), shutil.which("ip") or "/usr/sbin/ip"
    if unshare is None or not os.access(ip, os.X_OK):
        print("note: no unshare or ip; running in the shared network", file=sys.stderr)
        return
    probe = subprocess.run([unshare, "--net", "--", ip, "link", "set", "lo", "up"], capture_output=True)
    if probe.returncode != 0:
        print("note: no private network namespace (" + probe.stderr.decode(errors="replace").strip() +
              "); running in the shared network", file=sys.stderr)
        return
    env = dict(os.environ, **{PRIVATE_NETWORK_MARK: "1"})
    command = [unshare, "--net", "--", "/bin/sh", "-c", f'"{ip}" link set lo up && exec "$@"', "sh",
               sys.executable, *sys.argv]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(unshare, command, env)


# -- processes and memory ---------------------------------------------------------------


def _children_by_parent() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    return children


def _descendants(root: int) -> list[int]:
    children = _children_by_parent()
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        for child in children.get(pid, ()):
            found.append(child)
            stack.append(child)
    return found


def _peak_kb(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


class MemorySampler:
    """The highest VmHWM seen of every process below the run's session
    process, by kind. VmHWM is the kernel's own high-water mark of a process,
    so a sample misses only processes that end before it."""

    def __init__(self, client: harness.Client, binary: str):
        self.client = client
        self.binary = os.path.realpath(binary)
        self.kind: dict[int, str] = {}
        self.peak_kb: dict[int, int] = {}

    def _kind_of(self, pid: int) -> str:
        try:
            exe = os.path.realpath(f"/proc/{pid}/exe")
        except OSError:
            exe = ""
        if exe == self.binary:
            return "ui"
        return os.path.basename(exe) or "?"

    def sample(self) -> None:
        for pid in _descendants(self.client.proc.pid):
            peak = _peak_kb(pid)
            if peak is None:
                continue
            if pid not in self.kind:
                self.kind[pid] = self._kind_of(pid)
            self.peak_kb[pid] = max(peak, self.peak_kb.get(pid, 0))

    def by_kind(self) -> dict[str, dict]:
        out: dict[str, dict] = {}
        for pid, kb in self.peak_kb.items():
            entry = out.setdefault(self.kind[pid], {"processes": 0, "mb": 0.0})
            entry["processes"] += 1
            entry["mb"] += kb / 1024
        return out


# -- one start of one program ----------------------------------------------------------------


@dataclasses.dataclass
class Program:
    name: str
    config: harness.Config
    home: harness.ClientHome
    variants: str


def start(program: Program, fixture: harness.Fixture, loaded: harness.Endpoint,
          display: harness.Display, settle: float) -> tuple[harness.Client, harness.Page, dict]:
    """Starts the program and waits for its page's load beacon and the settle
    time, sampling memory; returns the running program, its page and its
    figures."""
    loaded.clear()
    client = harness.Client(program.config, program.home, display)
    spawned = time.time()
    client.start()
    memory = MemorySampler(client, program.config.client)
    try:
        deadline = time.monotonic() + 60
        while not loaded.requests:
            memory.sample()
            client.check_running()
            if time.monotonic() > deadline:
                raise AssertionError(f"{program.name}: no load beacon within 60 s")
            time.sleep(0.02)
        settled = time.monotonic() + settle
        while time.monotonic() < settled:
            memory.sample()
            time.sleep(0.05)
        memory.sample()
        beacon = loaded.requests[0].json()
        if beacon["bridge"] != (program.name == "client"):
            raise AssertionError(f"{program.name}: page bridge present = {beacon['bridge']}")
        # Every start claims its page, so the next start's wait finds its own.
        fixture.liveness = client.check_running
        page = fixture.wait_page(path="/", timeout=30)
        fixture.liveness = None
    except BaseException:
        fixture.liveness = None
        client.stop()
        raise
    kinds = memory.by_kind()
    return client, page, {
        "startup_ms": beacon["timeOrigin"] + beacon["load"] - spawned * 1000,
        "to_navigation_ms": beacon["timeOrigin"] - spawned * 1000,
        "navigation_to_load_ms": beacon["load"],
        "memory": kinds,
        "memory_mb": sum(kinds.get(k, {}).get("mb", 0.0) for k in MEMORY_KINDS),
    }


def startup_run(program: Program, fixture, loaded, display, args) -> dict:
    client, _, figures = start(program, fixture, loaded, display, args.settle)
    client.stop()
    return figures


def round_trips(programs: list[Program], fixture, loaded, display, args) -> dict[str, list[dict]]:
    """Both programs running side by side; their batches take turns, so the
    two sides are timed in the same moments."""
    pages, clients = {}, []
    try:
        for program in programs:
            client, page, _ = start(program, fixture, loaded, display, 0)
            clients.append(client)
            pages[program.name] = page

        def batch(program: Program, calls: int, shift: int) -> dict:
            code = ROUND_TRIP_PAGE % {"calls": calls, "warmup": args.warmup, "shift": shift,
                                      "variants": program.variants}
            return pages[program.name].run(code, timeout=120)

        for program in programs:
            batch(program, 20, 0)  # warm-up
        batches: dict[str, list[dict]] = {p.name: [] for p in programs}
        for b in range(args.batches):
            for program in programs if b % 2 == 0 else reversed(programs):
                batches[program.name].append(batch(program, args.calls, b))
        return batches
    finally:
        fixture.liveness = None
        for client in clients:
            client.stop()


# -- figures -------------------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def summarize(runs: dict[str, list[dict]], batches: dict[str, list[dict]], args) -> dict:
    client, bare = runs["client"], runs["bare"]

    def med(rows, key):
        return median([r[key] for r in rows])

    def paired(client_values, bare_values):
        # Starts of one repetition (batches of one turn) ran next to each
        # other, so their ratio is barely touched by a drift of the machine.
        return median([c / b for c, b in zip(client_values, bare_values) if b])

    def by_process(rows):
        return {k: median([r["memory"].get(k, {}).get("mb", 0.0) for r in rows]) for k in MEMORY_KINDS}

    def others(rows):
        return median([sum(v["mb"] for k, v in r["memory"].items() if k not in MEMORY_KINDS) for r in rows])

    def trips(name, variant):
        return median([b[variant] for b in batches[name]])

    figures = {
        "repetitions": args.reps,
        "calls_per_batch": args.calls,
        "warmup_calls": args.warmup,
        "batches": args.batches,
        "settle_s": args.settle,
        "startup_ms": {"client": med(client, "startup_ms"), "bare": med(bare, "startup_ms")},
        "startup_range_ms": {n: [min(r["startup_ms"] for r in rows), max(r["startup_ms"] for r in rows)]
                             for n, rows in runs.items()},
        "to_navigation_ms": {"client": med(client, "to_navigation_ms"), "bare": med(bare, "to_navigation_ms")},
        "navigation_to_load_ms": {"client": med(client, "navigation_to_load_ms"),
                                  "bare": med(bare, "navigation_to_load_ms")},
        "memory_mb": {"client": med(client, "memory_mb"), "bare": med(bare, "memory_mb")},
        "memory_by_process_mb": {"client": by_process(client), "bare": by_process(bare)},
        "other_processes_mb": {"client": others(client), "bare": others(bare)},
        "round_trip_us": {
            "client command": trips("client", "command"),
            "client refused without the page key": trips("client", "acl"),
            "client refused by handler": trips("client", "handler"),
            "bare answer": trips("bare", "answer"),
            "bare reject": trips("bare", "reject"),
            "bare worker": trips("bare", "worker"),
        },
    }
    s, m, rt = figures["startup_ms"], figures["memory_mb"], figures["round_trip_us"]
    command = [b["command"] for b in batches["client"]]
    figures["ratio"] = {
        "start-up": s["client"] / s["bare"],
        "round trip (vs raw reject)": rt["client command"] / rt["bare reject"],
        "round trip (vs raw answer)": rt["client command"] / rt["bare answer"],
        "round trip (vs worker floor)": rt["client command"] / rt["bare worker"],
        "peak memory": m["client"] / m["bare"],
    }
    figures["paired_ratio"] = {
        "start-up": paired([r["startup_ms"] for r in client], [r["startup_ms"] for r in bare]),
        "round trip (vs raw reject)": paired(command, [b["reject"] for b in batches["bare"]]),
        "round trip (vs raw answer)": paired(command, [b["answer"] for b in batches["bare"]]),
        "round trip (vs worker floor)": paired(command, [b["worker"] for b in batches["bare"]]),
        "worker floor (vs raw reject)": paired([b["worker"] for b in batches["bare"]],
                                               [b["reject"] for b in batches["bare"]]),
        "peak memory": paired([r["memory_mb"] for r in client], [r["memory_mb"] for r in bare]),
    }
    return figures


def print_table(f: dict) -> None:
    r, p = f["ratio"], f["paired_ratio"]
    print(f"{f['repetitions']} starts of each program, alternating; memory sampled until {f['settle_s']} s after "
          f"the load; round trips: {f['batches']} batches of {f['calls_per_batch']} calls each (after "
          f"{f['warmup_calls']} untimed), taking turns.")
    print("Medians; ratio = client / bare window; paired = median of the ratios within a repetition or turn.")
    print()
    print(f"{'':42} {'client':>9} {'bare':>9} {'ratio':>7} {'paired':>7}  goal")

    def row(label, c, b, ratio=None, pair=None, goal=""):
        ratio = c / b if ratio is None and b else ratio
        text = f"{label:42} {c:9.1f} {b:9.1f}"
        text += f" {ratio:7.3f}" if ratio is not None else f" {'':7}"
        text += f" {pair:7.3f}" if pair is not None else f" {'':7}"
        print((text + "  " + goal).rstrip())

    s = f["startup_ms"]
    row("start-up, spawn to load event (ms)", s["client"], s["bare"], r["start-up"], p["start-up"], "<= 1.03")
    (lo_c, hi_c), (lo_b, hi_b) = f["startup_range_ms"]["client"], f["startup_range_ms"]["bare"]
    print(f"{'  range (ms)':42} {f'{lo_c:.0f}-{hi_c:.0f}':>9} {f'{lo_b:.0f}-{hi_b:.0f}':>9}")
    row("  spawn to navigation start (ms)", f["to_navigation_ms"]["client"], f["to_navigation_ms"]["bare"])
    row("  navigation start to load event (ms)", f["navigation_to_load_ms"]["client"],
        f["navigation_to_load_ms"]["bare"])
    rt = f["round_trip_us"]
    row("page call round trip (us) vs raw reject", rt["client command"], rt["bare reject"],
        r["round trip (vs raw reject)"], p["round trip (vs raw reject)"], "<= 1.20")
    row("  the same vs raw answer", rt["client command"], rt["bare answer"],
        r["round trip (vs raw answer)"], p["round trip (vs raw answer)"])
    row("  the same vs worker thread + idle source", rt["client command"], rt["bare worker"],
        r["round trip (vs worker floor)"], p["round trip (vs worker floor)"], "<= 1.10")
    row("  bare, worker thread + idle source", rt["bare worker"], rt["bare reject"], None,
        p["worker floor (vs raw reject)"])
    row("  client, refused without the page key", rt["client refused without the page key"], rt["bare reject"])
    row("  client, refused by the message handler", rt["client refused by handler"], rt["bare reject"])
    m = f["memory_mb"]
    row("peak memory, sum of 3 processes (MB)", m["client"], m["bare"], r["peak memory"], p["peak memory"],
        "<= 1.10")
    for kind in MEMORY_KINDS:
        label = "  UI process" if kind == "ui" else "  " + kind
        row(label + " (MB)", f["memory_by_process_mb"]["client"][kind], f["memory_by_process_mb"]["bare"][kind])
    o = f["other_processes_mb"]
    row("  not counted: bwrap, xdg-dbus-proxy, bus (MB)", o["client"], o["bare"])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?", help="a build made with the test preset")
    parser.add_argument("--client", help="korvel-desktop (default: from the build directory)")
    parser.add_argument("--baseline", help="bench_bare_window (default: from the build directory)")
    parser.add_argument("--reps", type=int, default=30, help="starts of each program (after one warm-up)")
    parser.add_argument("--calls", type=int, default=200, help="timed page calls per batch and variant")
    parser.add_argument("--warmup", type=int, default=10,
                        help="untimed calls of every variant at the start of each batch")
    parser.add_argument("--batches", type=int, default=24, help="round-trip batches of each program")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds of memory sampling after the load")
    parser.add_argument("--shared-network", action="store_true",
                        help="do not move into a private network namespace")
    parser.add_argument("--json", help="also write the figures and every run to this file")
    args = parser.parse_args()

    client_path, baseline_path = configure(args)
    if not args.shared_network:
        enter_private_network()

    config = harness.load_config()
    with open(os.path.join(HERE, "page.html"), "rb") as f:
        page = f.read()
    fixture = harness.Fixture(config).start()
    proxy = harness.Proxy(config).start()
    fixture.route("/", harness.Answer(200, [("Content-Type", "text/html; charset=utf-8")], page))
    loaded = fixture.route("/bench/loaded", harness.Answer(204))
    display = harness.shared_display()
    programs = [
        Program("client", config, harness.ClientHome(config), CLIENT_VARIANTS),
        Program("bare", dataclasses.replace(config, client=baseline_path), harness.ClientHome(config),
                BARE_VARIANTS),
    ]
    runs: dict[str, list[dict]] = {p.name: [] for p in programs}
    started = time.monotonic()
    try:
        # One warm-up start each (the binaries in the page cache, the data
        # stores made on the first start), then the measured starts, one
        # program at a time, in alternating order.
        for program in programs:
            startup_run(program, fixture, loaded, display, args)
        for rep in range(args.reps):
            for program in programs if rep % 2 == 0 else reversed(programs):
                runs[program.name].append(startup_run(program, fixture, loaded, display, args))
            print(f"start {rep + 1}/{args.reps}: " + ", ".join(
                f"{n} {runs[n][-1]['startup_ms']:.0f} ms" for n in runs), file=sys.stderr)
        batches = round_trips(programs, fixture, loaded, display, args)
    finally:
        proxy.stop()
        fixture.stop()
        for program in programs:
            program.home.cleanup()

    figures = summarize(runs, batches, args)
    figures["duration_s"] = time.monotonic() - started
    print_table(figures)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"figures": figures, "starts": runs, "round_trip_batches_us": batches}, f, indent=2)


if __name__ == "__main__":
    main()
