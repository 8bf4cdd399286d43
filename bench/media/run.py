#!/usr/bin/env python3
"""An 8 MiB voice message read through the client against its raw cost, in
one run.

First the bare web view program (bench_media_raw) measures the raw transfer:
the message's base64 text (11,184,812 characters, made in a page at the
WhatsApp Web origin from the fixture's bytes) from the page to native code
and back into the page.

Then the real test client with its real assist script is driven from the
workspace page: bind, show, open a chat in the WhatsApp-like fixture whose
voice message of 8 MiB has its player in the bubble, and read it with
assist("audio") from the first call, through every "loading" poll (asked
again as soon as the previous answer is in), until the page's promise holds
the "ready" answer with the payload.

    python3 bench/media/run.py <test-preset build dir> [--reads N] [--rounds N] [--json out.json]

Goal: the read <= 1.5 x raw_round_trip.
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench"))

import client_bench  # noqa: E402
import harness  # noqa: E402
import harness.netns  # noqa: E402

# The workspace's area, with no overlay.
AREA = {"x": 240, "y": 72, "width": 960, "height": 720, "covers": []}

VOICE_BYTES = 8 * 1024 * 1024
SEED = 5
VOICE_KEY = "3EB0A1B2C3D4E5F6B001"

READS = """
const W = window.__KORVEL_WHATSAPP_NATIVE__;
const call = %(call)s, reads = %(reads)d, expected = %(chars)d;
const timed = [], polls = [], last = [];
for (let r = -1; r < reads; r += 1) {
  const start = performance.now();
  let answer, n = 0, asked = 0;
  do { asked = performance.now(); answer = await W.assist("audio", call); n += 1; } while (answer.status === "loading");
  const end = performance.now();
  if (answer.status !== "ready" || answer.audio.length !== expected) throw new Error("read: " + answer.status);
  if (r >= 0) { timed.push(end - start); polls.push(n); last.push(end - asked); }
}
return { timed, polls, last };
"""

IN_PAGE = """
const url = document.querySelector('[data-id$=' + JSON.stringify(%(key)s) + '] audio').getAttribute("src");
const timed = [];
for (let r = -1; r < %(reads)d; r += 1) {
  const start = performance.now();
  const blob = await (await fetch(url)).blob();
  await new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = resolve;
    reader.onerror = reject;
    reader.readAsDataURL(blob);
  });
  if (r >= 0) timed.push(performance.now() - start);
}
return timed;
"""


class MediaBench(harness.ClientTestCase):
    start_path = "/whatsapp"
    args = None
    raw = None

    def test_measure(self):
        a = self.args
        page = self.page
        client_bench.open_pane(self, page, AREA)
        pane = self.fixture.wait_page(host=self.config.whatsapp_host, path="/")
        chat = {"label": "Maria Garcia", "chatId": "4915123456789@c.us", "messages": [
            {"out": False, "key": VOICE_KEY, "text": "",
             "media": {"kind": "voice", "size": VOICE_BYTES, "seed": SEED, "inline": True}}]}
        pane.run(f"fixture.set({{ state: 'chats' }}); fixture.openChat({json.dumps(chat)}); return null;")
        snapshot = page.run("return await window.__KORVEL_WHATSAPP_NATIVE__.assist('snapshot');")
        voice = next(m["id"] for m in snapshot["messages"] if m.get("kind") == "audio")
        call = {"key": snapshot["key"], "id": voice}

        # The pane's own share: fetching the blob URL and reading it as a
        # data URL, as the script does, with no crossing at all.
        inside = pane.run(IN_PAGE % {"key": json.dumps(VOICE_KEY), "reads": a.reads}, timeout=600)
        out = page.run(READS % {"call": json.dumps(call), "reads": a.reads, "chars": self.raw["text_chars"]},
                       timeout=600)
        raw = self.raw["raw_round_trip"]
        read = statistics.median(out["timed"])
        last = statistics.median(out["last"])
        print(f"\nbase64 text: {self.raw['text_chars']} characters ({VOICE_BYTES} bytes)")
        print(f"bare web view, median of {len(self.raw['rounds'])} rounds (ms):")
        print(f"  {'raw_round_trip':40}{raw:10.1f}")
        print(f"client, from the workspace page, median of {a.reads} reads (ms):")
        print(f"  {'read, first call to ready, all polls':40}{read:10.1f}   {read / raw:.2f} x raw_round_trip"
              " (goal <= 1.5)")
        print(f"  {'  of which the ready answer itself':40}{last:10.1f}   {last / raw:.2f} x raw_round_trip")
        print(f"  {'  polls per read (median)':40}{statistics.median(out['polls']):10.0f}")
        print(f"pane page alone, median of {a.reads} reads (ms):")
        print(f"  {'fetch and data URL, no crossing':40}{statistics.median(inside):10.1f}")
        if a.json:
            with open(a.json, "w") as f:
                json.dump({"bare": self.raw, "client": out, "pane": inside}, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="a build directory of the test preset")
    parser.add_argument("--reads", type=int, default=15)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--json")
    args = parser.parse_args()
    build = client_bench.use_build(args.build_dir)
    # The fixture's fixed ports, apart from other runs on this machine.
    harness.netns.isolate()
    MediaBench.raw = client_bench.run_headless(
        os.path.join(build, "bench", "media", "bench_media_raw"), VOICE_BYTES, args.rounds)
    MediaBench.args = args
    sys.exit(client_bench.run_case(MediaBench))


if __name__ == "__main__":
    main()
