#!/usr/bin/env python3
"""The WhatsApp pane's placement cost, measured in the real client.

From the fixture workspace page ("/whatsapp"), after a bind and a first
"show" that makes the pane and after its page has loaded, the page times in
batches, taking turns and rotating their order after untimed warm-up calls:

  plain      layout({}): a whatsapp_view call refused in argument decoding,
             the plain round trip of a command (the baseline)
  unchanged  "show" with the same rectangle and covers as the last one
  changed    "show" with a new rectangle and new covers every call

and, while a requestAnimationFrame loop runs for a few seconds, the page's
frame rate with no placements (baseline) and with a "show" of a changing
size on every frame (60 placements a second where the display gives 60
frames).

    python3 bench/pane/run.py <test-preset build dir> [--batches N] [--calls N]

Goals: unchanged <= 1.2 x plain, changed <= 1.5 x plain, and no frames lost
by the page while it places the pane on every frame.

Memory: with the pane placed at the workspace's area and its page loaded, the
proportional set size (Pss of /proc/<pid>/smaps_rollup) of the client's UI
process, web processes and network processes, summed per role, against the
bare window (bench/startup) showing the same two pages in two web views of
one network session, measured while the other is not running.
"""

import argparse
import dataclasses
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import client_bench  # noqa: E402
import harness  # noqa: E402
from client_bench import ROLES, memory  # noqa: E402

ROUND_TRIPS = """
const calls = %(calls)d, warmup = %(warmup)d, shift = %(shift)d;
const W = window.__KORVEL_WHATSAPP_NATIVE__;
let n = 0;
const rect = {x: 100, y: 80, width: 600, height: 400, covers: [[0, 0, 120, 40]]};
const variants = {
  plain: () => W.layout({}).then(() => { throw new Error("answered"); }, () => {}),
  unchanged: () => W.layout(Object.assign({action: "show"}, rect)),
  changed: () => {
    n++;
    return W.layout({action: "show", x: 100, y: 80, width: 600 + (n %% 40), height: 400 - (n %% 30),
                     covers: [[0, 0, 120 + (n %% 20), 40], [10, 300, 50, 20 + (n %% 9)]]});
  },
};
const names = Object.keys(variants);
const order = names.map((_, i) => names[(i + shift) %% names.length]);
for (const name of order) for (let i = 0; i < warmup; i++) await variants[name]();
await variants.unchanged();  // the last placement is the unchanged one again
const timed = {};
for (const name of order) {
  if (name === "unchanged") await variants.unchanged();
  const start = performance.now();
  for (let i = 0; i < calls; i++) await variants[name]();
  timed[name] = (performance.now() - start) / calls * 1000;
}
await variants.unchanged();
return timed;
"""

FRAMES = """
const seconds = %(seconds)f, place = %(place)s;
const W = window.__KORVEL_WHATSAPP_NATIVE__;
let frames = 0, longest = 0, last = null, n = 0, pending = 0;
const end = performance.now() + seconds * 1000;
await new Promise((done) => {
  const tick = (t) => {
    if (last !== null) longest = Math.max(longest, t - last);
    last = t;
    frames++;
    if (place && pending < 2) {
      n++;
      pending++;
      W.layout({action: "show", x: 100, y: 80, width: 600 + (n %% 60), height: 400,
                covers: [[0, 0, 120, 40]]}).finally(() => pending--);
    }
    if (t < end) requestAnimationFrame(tick); else done();
  };
  requestAnimationFrame(tick);
});
return {fps: frames / seconds, longest_ms: longest};
"""


# The workspace's area and its overlay, as the workspace page asks for them.
AREA = {"x": 240, "y": 72, "width": 960, "height": 720, "covers": [[600, 80, 240, 160]]}


class PaneBench(harness.ClientTestCase):
    start_path = "/whatsapp"
    args = None

    def test_measure(self):
        a = self.args
        page = self.page
        # Made at the rectangle the timed calls use; then at the workspace's
        # area, shown, while the memory is read.
        client_bench.open_pane(self, page, {"x": 100, "y": 80, "width": 600, "height": 400,
                                            "covers": [[0, 0, 120, 40]]}, AREA)
        time.sleep(a.settle)
        client_memory = memory(self.client, self.config.client, a.samples, 0.5)

        batches = {"plain": [], "unchanged": [], "changed": []}
        for b in range(a.batches):
            timed = page.run(ROUND_TRIPS % {"calls": a.calls, "warmup": 5, "shift": b % 3}, timeout=120)
            for k, v in timed.items():
                batches[k].append(v)
        med = {k: statistics.median(v) for k, v in batches.items()}
        paired = {k: statistics.median(x / p for x, p in zip(batches[k], batches["plain"]))
                  for k in ("unchanged", "changed")}

        frames = {}
        for label, place in (("idle", "false"), ("placing", "true"), ("idle again", "false"),
                             ("placing again", "true")):
            frames[label] = page.run(FRAMES % {"seconds": a.seconds, "place": place}, timeout=60)

        # The bare window alone: the client ends first, so neither shares
        # the other's pages.
        self.stop_client(self.client)
        bare_memory = self.bare_memory(a)

        print(f"\n{a.batches} batches of {a.calls} calls each (after 5 untimed), taking turns; medians.")
        print(f"{'':40}{'us/call':>10}{'ratio':>8}{'paired':>8}  goal")
        print(f"{'plain command (layout({}))':40}{med['plain']:10.1f}")
        print(f"{'show, unchanged rectangle and covers':40}{med['unchanged']:10.1f}"
              f"{med['unchanged'] / med['plain']:8.3f}{paired['unchanged']:8.3f}  <= 1.2")
        print(f"{'show, new rectangle and covers':40}{med['changed']:10.1f}"
              f"{med['changed'] / med['plain']:8.3f}{paired['changed']:8.3f}  <= 1.5")
        print("\nrequestAnimationFrame loop of the ERP page, %.0f s each:" % a.seconds)
        for label, f in frames.items():
            print(f"  {label:16} {f['fps']:6.1f} frames/s, longest frame {f['longest_ms']:.1f} ms")
        print(f"\nMemory, {a.settle:.0f} s after the pages loaded (median of {a.samples} readings), MB:")
        print(f"{'':44}{'client Pss':>11}{'bare Pss':>10}{'ratio':>7}{'client Rss':>12}{'bare Rss':>10}")
        for role, label in ROLES + (("other", "not counted: bwrap, proxy, bus"),):
            c, b = client_memory[role], bare_memory[role]
            name = f"{label} ({c['processes']:.0f} / {b['processes']:.0f})"
            ratio = f"{c['pss_mb'] / b['pss_mb']:7.2f}" if b["pss_mb"] else f"{'':7}"
            print(f"  {name:42}{c['pss_mb']:11.1f}{b['pss_mb']:10.1f}{ratio}{c['rss_mb']:12.1f}{b['rss_mb']:10.1f}")
        ct, bt = client_memory["total_pss_mb"], bare_memory["total_pss_mb"]
        print(f"  {'main + pane, sum of the three roles':42}{ct:11.1f}{bt:10.1f}{ct / bt:7.2f}"
              f"{client_memory['total_rss_mb']:12.1f}{bare_memory['total_rss_mb']:10.1f}")
        if a.json:
            with open(a.json, "w") as out:
                json.dump({"round_trip_us": med, "paired": paired, "batches": batches, "frames": frames,
                           "memory_mb": {"client": client_memory, "bare": bare_memory}}, out, indent=1)

    def bare_memory(self, a) -> dict:
        """The bare window with the workspace page and, over it at the same
        place, the WhatsApp fixture page, both in one network session."""
        config = dataclasses.replace(self.config, client=a.bare)
        self.fixture.claim_pages()
        bare = harness.Client(config, harness.ClientHome(self.config), self.display, extra_env={
            "BENCH_BARE_URL": self.config.erp_origin + "/whatsapp",
            "BENCH_BARE_PANE_URL": self.config.whatsapp_origin + "/"})
        bare.start()
        try:
            self.fixture.wait_page(path="/whatsapp", timeout=30)
            self.fixture.wait_page(host=self.config.whatsapp_host, path="/", timeout=30)
            time.sleep(a.settle)
            return memory(bare, a.bare, a.samples, 0.5)
        finally:
            bare.stop()
            bare.home.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="a build directory of the test preset")
    parser.add_argument("--batches", type=int, default=24)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds between the loads and the memory")
    parser.add_argument("--samples", type=int, default=5, help="memory readings, 0.5 s apart")
    parser.add_argument("--json")
    args = parser.parse_args()
    build = client_bench.use_build(args.build_dir)
    args.bare = os.path.join(build, "bench", "startup", "bench_bare_window")
    if not os.access(args.bare, os.X_OK):
        raise SystemExit(f"{args.bare} has not been built")
    PaneBench.args = args
    sys.exit(client_bench.run_case(PaneBench))


if __name__ == "__main__":
    main()
