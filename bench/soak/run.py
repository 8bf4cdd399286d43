#!/usr/bin/env python3
"""A long day at work: the real client under the workspace's steady load.

The fixture workspace page ("/whatsapp") binds, shows the pane and, once the
pane's page has loaded, opens a chat of 1,000 messages (and one voice
message) in the WhatsApp fixture page. Then, for --minutes (default 10),
the workspace page does what the ERP's workspace does all day:

  snapshot         "snapshot" (observeAudio, zh) five times a second, one at a
                   time: each starts 200 ms after the last one started, or at
                   once when that one took longer; its round trip is timed
  annotate         once a second, "annotate" of up to 48 text entries of the
                   latest snapshot (their source and a stamp), alongside
  translate-draft  every 10 seconds, a translated reply as the assistant's
                   own draft ("update-N"), alongside
  audio            once a minute, the voice message read with "audio",
                   polled while it answers "loading"
  bind             every 20 seconds, the lease renewed with a new ticket
  save a login     every --save-every seconds (default 180, first after
                   40 s), the workspace leaves for "/login" as a single-page
                   application does (history.pushState), writes one of five
                   saved logins (so the keyring holds at most five), and
                   comes back; snapshots and the rest wait meanwhile

Actions the assist script does not do yet answer {"status": "unavailable"};
the counts of every action's statuses and rejections are printed, so a run
shows what it exercised.

Memory (Pss and Rss of /proc/<pid>/smaps_rollup, summed per role: the UI
process, the web processes, the network processes) is read before the load
starts and at the end of every minute. Printed: per minute the snapshot
round trip's median and 99th percentile and the memory; whether any later
minute's memory exceeds the first minute's by more than 5 % (per role and
summed), and whether the 99th percentile stays flat (no later minute above
1.25 x the first minute's).

    python3 bench/soak/run.py <test-preset build dir> [--minutes N] [--save-every S] [--json out.json]
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench"))

import client_bench  # noqa: E402
import harness  # noqa: E402
from harness import wait_until  # noqa: E402


ROLES = client_bench.ROLES

GROWTH_LIMIT = 1.05  # memory: the first minute's level plus 5 %
P99_LIMIT = 1.25  # "flat": no later minute's p99 above 1.25 x the first's

VOICE_KEY = "3EB0F0CE000000000001"

# The chat the fixture page opens: 1,000 generated messages, and a voice
# message among a few named ones.
CHAT = {
    "label": "Soak Customer",
    "chatId": "4915123456789@c.us",
    "phone": "+49 1512 3456789",
    "count": 1000,
    "messages": [
        {"out": False, "key": VOICE_KEY, "text": "",
         "media": {"kind": "voice", "size": 262144, "seed": 7, "inline": True}},
        {"out": False, "key": "3EB0F0CE000000000002", "text": "Price for 500 pcs?",
         "quote": {"author": "You", "text": "Message 3"}},
    ],
}

# Started once, not awaited: the load runs in the page while the driver
# reads memory; window.__soak holds what it measured.
LOAD = r"""
const saveEvery = %(save_every)f * 1000, voiceKey = %(voice_key)s;
const W = window.__KORVEL_WHATSAPP_NATIVE__;
const soak = window.__soak = { stop: false, done: false, t0: performance.now(), rtt: [], counts: {},
                               errors: [], snapshots: 0, saves: 0, messages: 0, answerBytes: 0 };
const minute = (t) => Math.floor((t - soak.t0) / 60000);
// Every wait ends early when the driver ends the load.
let ended;
const ending = new Promise((r) => { ended = r; });
soak.end = () => { soak.stop = true; ended(); };
const sleep = (ms) => Promise.race([new Promise((r) => setTimeout(r, ms)), ending]);
const count = (action, status) => {
  const k = action + " " + status;
  soak.counts[k] = (soak.counts[k] || 0) + 1;
};
// A login save moves the page off the workspace: every other call waits for
// the gate, and the save waits until none is in flight.
let gate = null, inFlight = 0, last = null;
const assist = async (action, data) => {
  while (gate) await gate;
  inFlight++;
  try {
    const answer = await W.assist(action, data);
    count(action, answer && answer.status);
    return answer;
  } catch (e) {
    count(action, "rejected: " + e);
    if (soak.errors.length < 20) soak.errors.push(action + ": " + e);
    return null;
  } finally {
    inFlight--;
  }
};
const key = () => (last && last.key) || "";

const poll = async () => {
  while (!soak.stop) {
    while (gate) await gate;
    const start = performance.now();
    const answer = await assist("snapshot", { observeAudio: true, language: "zh" });
    const end = performance.now();
    (soak.rtt[minute(start)] = soak.rtt[minute(start)] || []).push(end - start);
    soak.snapshots++;
    if (answer && answer.status === "active") {
      last = answer;
      soak.messages = (answer.messages || []).length;
    }
    await sleep(Math.max(0, start + 200 - performance.now()));
  }
};

const annotate = async () => {
  while (!soak.stop) {
    await sleep(1000);
    if (!last) continue;
    const items = (last.messages || []).filter((m) => m.kind === "text" && m.body).slice(0, 48).map((m) => (
      { id: m.id, part: m.part, text: "译文：" + m.body, source: m.source, stamp: "zh:" + m.source }));
    await assist("annotate", { key: key(), language: "zh", items });
  }
};

const drafts = async () => {
  for (let n = 1; !soak.stop; n++) {
    await sleep(10000);
    if (!last) continue;
    await assist("translate-draft", { key: key(), id: "update-" + n, text: "好的，500 件明天发货（" + n + "）" });
  }
};

const voice = async () => {
  while (!soak.stop) {
    await sleep(15000);
    if (soak.stop) break;
    const entry = last && (last.messages || []).find((m) => m.kind === "audio");
    const id = entry ? entry.id : voiceKey;
    for (let i = 0; i < 40 && !soak.stop; i++) {
      const answer = await assist("audio", { key: key(), id });
      if (answer && answer.status === "ready") soak.answerBytes += (answer.audio || "").length;
      if (!answer || answer.status !== "loading") break;
      await sleep(250);
    }
    await sleep(45000);
  }
};

// The lease renewed every 20 s with a new ticket, as the workspace does.
const renewals = async () => {
  while (!soak.stop) {
    await sleep(20000);
    if (soak.stop) break;
    while (gate) await gate;
    const ticket = Array.from(crypto.getRandomValues(new Uint8Array(32)),
                              (b) => b.toString(16).padStart(2, "0")).join("");
    inFlight++;
    try {
      await W.bind(ticket);
      count("bind", "ok");
    } catch (e) {
      count("bind", "rejected: " + e);
      if (soak.errors.length < 20) soak.errors.push("bind: " + e);
    } finally {
      inFlight--;
    }
  }
};

const saves = async () => {
  for (let n = 0; !soak.stop; n++) {
    await sleep(n === 0 ? 40000 : saveEvery);
    if (soak.stop) break;
    let open;
    gate = new Promise((r) => { open = r; });
    while (inFlight > 0) await sleep(5);
    try {
      history.pushState(null, "", "/login");
      await window.__KORVEL_SAVED_LOGINS__.write("soak-" + (n %% 5) + "@example.com", "password " + n);
      count("save", "ok");
      soak.saves++;
    } catch (e) {
      count("save", "rejected: " + e);
      if (soak.errors.length < 20) soak.errors.push("save: " + e);
    } finally {
      history.pushState(null, "", "/whatsapp");
      gate = null;
      open();
    }
  }
};

Promise.all([poll(), annotate(), drafts(), voice(), renewals(), saves()]).then(() => { soak.done = true; });
return null;
"""


def percentile(values: list[float], q: float) -> float:
    """The q-quantile, by linear interpolation between closest ranks."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    at = (len(ordered) - 1) * q
    low = int(at)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


class SoakBench(harness.ClientTestCase):
    start_path = "/whatsapp"
    keyring = True  # the saved logins go to a real keyring
    args = None

    def memory(self) -> dict:
        return client_bench.memory(self.client, self.config.client, 3, 0.5)

    def test_soak(self):
        a = self.args
        page = self.page
        client_bench.bind(self, page)
        self.fixture.claim_pages()
        if page.run("return await workspace.show({});") is not True:
            wait_until(lambda: True in page.eval("workspace.loads"), 30, "the pane's page",
                       liveness=self.client.check_running)
            self.assertIs(page.run("return await workspace.show({});"), True)
        pane = self.fixture.wait_page(host=self.config.whatsapp_host, path="/", timeout=30)
        pane.run("window.fixture.openChat(%s); return null;" % json.dumps(CHAT))
        first = page.run("return await window.__KORVEL_WHATSAPP_NATIVE__.assist('snapshot', "
                         "{observeAudio: true, language: 'zh'});", timeout=30)
        self.assertEqual(first.get("status"), "active", first)
        self.snapshot_bytes = len(json.dumps(first, ensure_ascii=False, separators=(",", ":")).encode())

        time.sleep(2)
        memory = {"start": self.memory()}
        page.run(LOAD % {"save_every": a.save_every, "voice_key": json.dumps(VOICE_KEY)})
        t0 = time.monotonic()
        for m in range(1, a.minutes + 1):
            while (left := t0 + 60 * m - time.monotonic()) > 0:
                time.sleep(min(left, 10))
                self.client.check_running()
            memory[m] = self.memory()
            progress = page.eval("({snapshots: window.__soak.snapshots, errors: window.__soak.errors.length})")
            print(f"minute {m}: {progress['snapshots']} snapshots, {progress['errors']} errors, "
                  f"Pss {memory[m]['total_pss_mb']:.1f} MB", file=sys.stderr, flush=True)
        page.run("window.__soak.end(); return null;")
        wait_until(lambda: page.eval("window.__soak.done"), 120, "the load to stop",
                   liveness=self.client.check_running)
        soak = page.eval("window.__soak")
        self.report(a, soak, memory)

    def report(self, a, soak: dict, memory: dict) -> None:
        minutes = list(range(1, a.minutes + 1))
        rtt = soak["rtt"]
        per_minute = []
        for m in minutes:
            values = rtt[m - 1] if m - 1 < len(rtt) and rtt[m - 1] else []
            per_minute.append({"calls": len(values), "median_ms": statistics.median(values) if values else float("nan"),
                               "p99_ms": percentile(values, 0.99), "max_ms": max(values, default=float("nan"))})

        print(f"\nSoak of {a.minutes} minute(s): {soak['snapshots']} snapshots of a chat of "
              f"{soak['messages']} message entries ({self.snapshot_bytes} bytes of JSON), {soak['saves']} login save(s).")
        print("\nAnswers by action and status:")
        for k in sorted(soak["counts"]):
            print(f"  {k:60}{soak['counts'][k]:8}")
        for e in soak["errors"]:
            print(f"  error: {e}")

        print("\nSnapshot round trip from the workspace page's promise, per minute (ms):")
        print(f"{'minute':>8}{'calls':>8}{'median':>9}{'p99':>9}{'max':>9}   Pss MB: {'UI':>7}{'web':>8}"
              f"{'network':>9}{'sum':>8}   Rss sum")
        rows = [("start", None)] + [(str(m), per_minute[m - 1]) for m in minutes]
        for label, t in rows:
            mem = memory["start" if label == "start" else int(label)]
            timing = (f"{t['calls']:8}{t['median_ms']:9.2f}{t['p99_ms']:9.2f}{t['max_ms']:9.1f}" if t
                      else f"{'':8}{'':9}{'':9}{'':9}")
            print(f"{label:>8}{timing}   {'':8}{mem['ui']['pss_mb']:7.1f}{mem['WebKitWebProcess']['pss_mb']:8.1f}"
                  f"{mem['WebKitNetworkProcess']['pss_mb']:9.1f}{mem['total_pss_mb']:8.1f}"
                  f"   {mem['total_rss_mb']:7.1f}")

        verdicts = {}
        base = memory[1]
        print(f"\nMemory against the first minute's level + 5 % (the highest later minute):")
        for role, label in ROLES + (("total", "sum of the three roles"),):
            for k in ("pss_mb", "rss_mb"):
                first = base["total_" + k] if role == "total" else base[role][k]
                later = [memory[m]["total_" + k] if role == "total" else memory[m][role][k] for m in minutes[1:]]
                peak = max(later, default=first)
                grew = bool(later) and peak > first * GROWTH_LIMIT
                verdicts[f"{role} {k}"] = not grew
                print(f"  {label:26} {k[:3].capitalize()} {first:8.1f} -> {peak:8.1f} MB "
                      f"({(peak / first - 1) * 100 if first else 0:+5.1f} %)  {'GROWTH' if grew else 'no growth'}")
        first_p99 = per_minute[0]["p99_ms"]
        later_p99 = [t["p99_ms"] for t in per_minute[1:]]
        worst = max(later_p99, default=first_p99)
        flat = worst <= first_p99 * P99_LIMIT
        verdicts["p99 flat"] = flat
        print(f"\nSnapshot p99: first minute {first_p99:.2f} ms, highest later minute {worst:.2f} ms "
              f"({worst / first_p99:.2f} x): {'flat' if flat else 'NOT flat'} (limit {P99_LIMIT} x)")
        if a.minutes < 2:
            print("(one minute only: nothing to compare the first minute with)")
        if a.json:
            with open(a.json, "w") as out:
                json.dump({"minutes": a.minutes, "per_minute": per_minute, "memory_mb": memory,
                           "counts": soak["counts"], "errors": soak["errors"], "verdicts": verdicts,
                           "rtt_ms": rtt}, out, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="a build directory of the test preset")
    parser.add_argument("--minutes", type=int, default=10)
    parser.add_argument("--save-every", type=float, default=180.0, help="seconds between login saves")
    parser.add_argument("--json")
    args = parser.parse_args()
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")
    client_bench.use_build(args.build_dir)
    # Fixed loopback ports: a private network namespace keeps other runs on
    # the machine away, where allowed.
    if harness.netns.isolate():
        print("soak: running in a private network namespace", file=sys.stderr)
    SoakBench.args = args
    sys.exit(client_bench.run_case(SoakBench))


if __name__ == "__main__":
    main()
