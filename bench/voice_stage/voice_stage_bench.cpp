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
//
// The media framework's plugin registry and the other caches a desktop keeps
// between starts live in one cache folder kept between the bench's
// invocations (KORVEL_BENCH_CACHE, else one beside the binary); before the
// timed runs a child process of its own (so run 0 still meets a fresh web
// process) decodes a clip once, untimed, which builds or refreshes them.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assist_page.hpp"
#include "voice_clips.hpp"

using korvel::assist_testing::AssistPage;
using korvel::assist_testing::base64;
using korvel::assist_testing::request;
using korvel::assist_testing::wav_bytes;
using nlohmann::json;

namespace {

// Decodes a short clip in a web view of this process, as a staging would.
int warm_up() {
  if (!gtk_init_check()) return 2;
  AssistPage page;
  if (!page.load("?state=chat&shape=classic")) return 1;
  const std::string clip = base64(wav_bytes(8000));
  const json decoded =
      page.run("const bytes = Uint8Array.from(atob('" + clip +
               "'), (c) => c.charCodeAt(0));"
               "const buffer = await new OfflineAudioContext(1, 1, 8000).decodeAudioData(bytes.buffer);"
               "return buffer.duration;");
  return decoded.is_number() ? 0 : 1;
}

// Runs the warm-up in a child process: the timed runs' web process is then
// the first of this process, as a user's first staging after a start.
bool warm_caches(const char* self) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    execl(self, self, "--warm-up", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* cache = std::getenv("KORVEL_BENCH_CACHE");
  setenv("XDG_CACHE_HOME", cache && *cache ? cache : KORVEL_BENCH_CACHE_DIR, 1);
  if (argc > 1 && std::string(argv[1]) == "--warm-up") return warm_up();
  if (!warm_caches("/proc/self/exe")) {
    std::fprintf(stderr, "the untimed warm-up failed\n");
    return 1;
  }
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
