// Staging a voice note: from the "prepare-voice-note" call to the
// operation's "voice-preview", beyond the clip's own length (the clip plays
// in real time), on the WhatsApp-like fixture with its recorder, in a real
// web view. The baseline is the clip's length; the figure is the overhead.
//
// Timed by the page's clock: the start time is taken and a 5 ms watcher of
// the operation installed just before the call. As on the ERP page, which
// learns the chat's key from it, a snapshot of the chat comes first, the
// given time before the staging (the user choosing a clip); -1 leaves it
// out.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "assist_page.hpp"
#include "voice_clips.hpp"

using korvel::assist_testing::AssistPage;
using korvel::assist_testing::base64;
using korvel::assist_testing::request;
using korvel::assist_testing::wav_bytes;
using nlohmann::json;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  double seconds = argc > 2 ? std::atof(argv[2]) : 30;
  int start_delay = argc > 3 ? std::atoi(argv[3]) : 0;
  int snapshot_lead = argc > 4 ? std::atoi(argv[4]) : 1000;
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display (run under tests/shell/run-headless.sh)\n");
    return 2;
  }
  AssistPage page;
  const std::string clip = base64(wav_bytes(static_cast<std::uint32_t>(seconds * 8000)));
  std::printf("clip %.1f s, recorder start delay %d ms, snapshot %d ms before\n%-4s %-14s %12s %12s\n",
              seconds, start_delay, snapshot_lead, "run", "status", "elapsed ms", "overhead ms");
  std::vector<double> overheads;
  for (int run = 0; run < runs; ++run) {
    if (!page.load("?state=chat&shape=classic")) return 1;
    page.run("fixture.installRecorder({startDelayMs: " + std::to_string(start_delay) + "});");
    if (snapshot_lead >= 0) {
      if (page.assist(request("snapshot")).value("status", "") != "active") {
        std::fprintf(stderr, "no snapshot of the chat\n");
        return 1;
      }
      korvel::shell::testing_support::spin_for(std::chrono::milliseconds(snapshot_lead));
    }
    page.run(R"(
      window.__benchStart = performance.now();
      window.__benchDone = null;
      // When the watcher first saw each phase of the operation and each
      // state of the recorder: where the time goes.
      const steps = [];
      let last = "";
      const watch = setInterval(() => {
        const o = window.__nobrelVoiceAttachment;
        const now = performance.now() - window.__benchStart;
        const step = (o ? o.phase : "-") + "/" + fixtureRecorder.state();
        if (step !== last) steps.push(step + " " + Math.round(now));
        last = step;
        if (o && o.status !== "pending") {
          clearInterval(watch);
          window.__benchDone = { status: o.status, ms: now, steps: steps.join(", ") };
        }
      }, 5);)");
    json answer = page.assist(request(
        "prepare-voice-note", {{"key", "4915123456789@c.us|Maria Garcia"},
                               {"id", "bench-" + std::to_string(run)},
                               {"file", {{"name", "clip.wav"}, {"type", "audio/wav"}, {"data", clip}}}}));
    if (answer.value("status", "") != "pending") {
      std::fprintf(stderr, "did not start: %s\n", answer.dump().c_str());
      return 1;
    }
    json done;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(seconds) + 30);
    while ((done = page.run("return window.__benchDone")).is_null() &&
           std::chrono::steady_clock::now() < deadline)
      korvel::shell::testing_support::spin_for(std::chrono::milliseconds(200));
    if (done.is_null()) {
      std::fprintf(stderr, "no final status\n");
      return 1;
    }
    // The recorder analyses what it recorded after the pause, decoding it;
    // the next run's page waits for that, or its decoding would queue
    // behind the previous page's.
    page.run("await fixtureRecorder.analyse(); return null;");
    const double ms = done["ms"].get<double>();
    overheads.push_back(ms - seconds * 1000);
    std::printf("%-4d %-14s %12.0f %12.0f\n", run, done["status"].get<std::string>().c_str(), ms,
                ms - seconds * 1000);
    std::printf("     phase/recorder first seen at ms: %s\n", done["steps"].get<std::string>().c_str());
  }
  std::sort(overheads.begin(), overheads.end());
  std::printf("median overhead %.0f ms (goal under 1000)\n", overheads[overheads.size() / 2]);
  return 0;
}
