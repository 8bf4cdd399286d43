#!/usr/bin/env python3
"""The assist command against its raw costs, in one run.

First the bare web view program (bench_assist_crossing) measures, for a
stand-in assist script of the real one's size (about 50 kB, written here):

  evaluate_changing_text  "(script)(arguments)" as one text that changes
                          with every request
  evaluate_same_text      the same text every time (the engine's cache)
  call_constant_body      the client's constant function body, the
                          arguments apart (what the command does)
  answer_12m_string/object, rows_12m_string/object
                          12 MiB of answer leaving the page as JSON text
                          or as the object itself (one long string member;
                          rows of small objects)
  raw_12m_round_trip      a page's 12 MiB string to native code and the
                          same string back into a page
  raw_12m_round_trip_parsed
                          the same, the text going back parsed with
                          JSON.parse in the page (what an answer must be)

Then the real test client, given the same script through
KORVEL_TEST_ASSIST_SCRIPT, is driven from the workspace page: bind, show,
then, taking turns in batches, assist("login-status") and the plain round
trip of a refused command (layout({})), and a 12 MiB answer (the pane's
cached object) until the page's promise holds it (the middle of three per
batch).

    python3 bench/assist/run.py <test-preset build dir> [--batches N] [--calls N] [--rounds N]

Goals: login-status <= 1.3 x evaluate_same_text (a raw evaluation of the
same size); the 12 MiB answer <= 1.5 x raw_12m_round_trip.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench"))

import client_bench  # noqa: E402
import harness  # noqa: E402

# The workspace's area, with no overlay.
AREA = {"x": 240, "y": 72, "width": 960, "height": 720, "covers": []}

ANSWER_BYTES = 12 * 1024 * 1024


def bench_script(target_bytes: int = 50_000) -> str:
    """A function of the assist script's shape and size: helpers the engine
    has to parse, one answer for "login-status" and a cached 12 MiB object."""
    helpers = []
    size = 0
    i = 0
    while size < target_bytes:
        helper = (f"  h{i}(row, text) {{ const parts = String(text).split(' '); "
                  f"return parts.length > {i % 7} ? row + parts[{i % 3}].trim() : row + {i}; }},\n")
        helpers.append(helper)
        size += len(helper)
        i += 1
    return ("// A stand-in for the assist script of the benchmark: its size, not its work.\n"
            "function (request) {\n"
            '  "use strict";\n'
            '  if (location.origin !== "@WHATSAPP_ORIGIN@") return { status: "unavailable" };\n'
            "  const helpers = {\n" + "".join(helpers) + "  };\n"
            '  if (request.action === "login-status") return { status: "signed-in", helpers: typeof helpers };\n'
            '  if (request.action === "fill" && request.text === "big") {\n'
            "    if (!window.__benchBig)\n"
            f'      window.__benchBig = {{ status: "ok", s: "x".repeat({ANSWER_BYTES} - 22) }};\n'
            "    return window.__benchBig;\n"
            "  }\n"
            '  return { status: "unsupported" };\n'
            "}\n")


ROUND_TRIPS = """
const calls = %(calls)d, shift = %(shift)d;
const W = window.__KORVEL_WHATSAPP_NATIVE__;
const variants = {
  plain: () => W.layout({}).then(() => { throw new Error("answered"); }, () => {}),
  login: () => W.assist("login-status").then((a) => { if (a.status !== "signed-in") throw new Error(a.status); }),
};
const names = Object.keys(variants);
const order = names.map((_, i) => names[(i + shift) %% names.length]);
for (const name of order) for (let i = 0; i < 5; i++) await variants[name]();
const timed = {};
for (const name of order) {
  const start = performance.now();
  for (let i = 0; i < calls; i++) await variants[name]();
  timed[name] = (performance.now() - start) / calls;
}
const bigs = [];
for (let i = 0; i < 3; i++) {
  const start = performance.now();
  const big = await W.assist("fill", {text: "big"});
  bigs.push(performance.now() - start);
  if (big.s.length !== %(answer)d - 22) throw new Error("short answer");
}
timed.big = bigs.sort((a, b) => a - b)[1];
return timed;
"""


class AssistBench(harness.ClientTestCase):
    start_path = "/whatsapp"
    args = None
    script = None
    crossing = None

    @classmethod
    def start_client(cls, home=None, **options):
        options.setdefault("extra_env", {"KORVEL_TEST_ASSIST_SCRIPT": cls.script})
        return super().start_client(home, **options)

    def test_measure(self):
        a = self.args
        page = self.page
        client_bench.open_pane(self, page, AREA)

        batches = {"plain": [], "login": [], "big": []}
        for b in range(a.batches):
            timed = page.run(ROUND_TRIPS % {"calls": a.calls, "shift": b % 2, "answer": ANSWER_BYTES}, timeout=300)
            for k, v in timed.items():
                batches[k].append(v)
        med = {k: statistics.median(v) for k, v in batches.items()}
        raw = self.crossing

        print(f"\nstand-in assist script: {raw['script_bytes']} bytes; answer {raw['answer_bytes']} bytes")
        print("\nbare web view, medians of %d rounds (ms):" % a.rounds)
        for name in ("evaluate_tiny_text", "call_tiny_body", "evaluate_changing_text", "evaluate_same_text",
                     "call_constant_body", "call_making_body", "answer_12m_string", "answer_12m_object", "rows_12m_string",
                     "rows_12m_object", "raw_12m_round_trip", "raw_12m_round_trip_parsed"):
            if name in raw:
                print(f"  {name:28}{raw[name]:10.3f}")
        print(f"\nclient, from the workspace page's promise, {a.batches} batches of {a.calls} (ms, medians):")
        print(f"  {'plain command (layout({}))':36}{med['plain']:10.3f}")
        print(f"  {'assist login-status':36}{med['login']:10.3f}"
              f"   {med['login'] / raw['evaluate_same_text']:.2f} x evaluate_same_text (goal <= 1.3),"
              f" {med['login'] / raw['evaluate_changing_text']:.2f} x evaluate_changing_text,"
              f" {med['login'] / (med['plain'] + raw['call_constant_body']):.2f} x (plain command +"
              f" call_constant_body: the two crossings it is made of)")
        print(f"  {'assist 12 MiB answer':36}{med['big']:10.3f}"
              f"   {med['big'] / raw['raw_12m_round_trip']:.2f} x raw_12m_round_trip (goal <= 1.5),"
              f" {med['big'] / raw['raw_12m_round_trip_parsed']:.2f} x raw_12m_round_trip_parsed")
        if a.json:
            with open(a.json, "w") as out:
                json.dump({"bare": raw, "client": med, "batches": batches}, out, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="a build directory of the test preset")
    parser.add_argument("--batches", type=int, default=12)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--json")
    args = parser.parse_args()
    build = client_bench.use_build(args.build_dir)

    with tempfile.TemporaryDirectory(prefix="korvel-assist-bench-") as scratch:
        script = os.path.join(scratch, "assist.js")
        with open(script, "w") as f:
            f.write(bench_script())
        AssistBench.crossing = client_bench.run_headless(
            os.path.join(build, "bench", "assist", "bench_assist_crossing"), script, args.rounds)
        AssistBench.args = args
        AssistBench.script = script
        status = client_bench.run_case(AssistBench)
    sys.exit(status)


if __name__ == "__main__":
    main()
