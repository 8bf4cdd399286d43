// Voice notes in the real engine: the assist script stages clips into the
// WhatsApp fixture's own recorder (a real MediaRecorder on the stream it is
// handed), follows the operation through the status probe, and pairs the
// user's send with WhatsApp's receipt.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "chat_test.hpp"
#include "voice_clips.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;
using shell::testing_support::spin_for;
using namespace std::chrono_literals;

const std::string chat_key = "4915123456789@c.us|Maria Garcia";
const std::string other_chat = R"({"label": "Li Wei", "chatId": "8613800000000@c.us", "messages": [
  {"out": false, "key": "3EB0C1C2C3C4C5C60001", "text": "Hello"}]})";

class Voice : public PageTest {
 protected:
  // The default chat of the classic page with the fixture's recorder.
  void load(json recorder = json::object()) {
    ASSERT_TRUE(page_->load("?state=chat&shape=classic"));
    if (!recorder.is_null()) page_->run("fixture.installRecorder(" + recorder.dump() + ");");
  }
  json start(const std::string& data, const std::string& id = "op-1") {
    return page_->assist(request("prepare-voice-note",
                                 {{"key", chat_key},
                                  {"id", id},
                                  {"file", {{"name", "clip.mp3"}, {"type", "audio/mpeg"}, {"data", data}}}}));
  }
  json probe(const std::string& id = "op-1", const std::string& text = "") {
    return page_->assist(request("voice-attachment-status", {{"key", chat_key}, {"id", id}, {"text", text}}));
  }
  // Polls the probe until `done` holds for its answer or `limit` passes.
  template <class Done>
  json until(Done done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    json answer = probe();
    while (!done(answer) && std::chrono::steady_clock::now() < deadline) {
      spin_for(50ms);
      answer = probe();
    }
    return answer;
  }
  json final_status(std::chrono::milliseconds limit = 10s) {
    return until([](const json& a) { return a["status"] != "pending"; }, limit);
  }
  json phase_reached(const std::string& phase) {
    return until([&](const json& a) { return a["phase"] == phase || a["status"] != "pending"; });
  }
  // The page's getUserMedia is its own again: no own property left.
  bool supplier_gone() {
    return page_
        ->run(
            "return !Object.hasOwn(navigator.mediaDevices, 'getUserMedia') && "
            "typeof navigator.mediaDevices.getUserMedia === 'function';")
        .get<bool>();
  }
  json js(const std::string& body) { return page_->run(body); }
};

// The clip reaches WhatsApp's recorder, in both recorder shapes, and never
// the speakers; the recorder stops at its preview and the page's own
// getUserMedia is back.
TEST_F(Voice, AToneIsStagedIntoTheRecordersPreviewAndNotPlayedAloud) {
  if (!have_program("lame")) GTEST_SKIP() << "lame makes the test clips (tools/install-deps.sh)";
  for (auto [shape, hertz] : {std::pair{"classic", 440.0}, std::pair{"2026", 1234.0}}) {
    SCOPED_TRACE(shape);
    load({{"shape", shape}});
    const std::string mp3 = mp3_base64(hertz, 2.5);
    ASSERT_FALSE(mp3.empty());
    EXPECT_EQ(start(mp3), json({{"status", "pending"}, {"phase", "decode"}}));
    json answer = final_status();
    EXPECT_EQ(answer["status"], "voice-preview");
    EXPECT_EQ(answer["phase"], "review");
    EXPECT_TRUE(supplier_gone());
    json recorded = js(R"(
      const analysis = await fixtureRecorder.analyse();
      return { state: fixtureRecorder.state(), requests: fixtureRecorder.requests(), analysis,
               speakers: fixtureRecorder.speakerConnections().length, errors: fixtureRecorder.errors() };)");
    EXPECT_EQ(recorded["state"], "review");
    EXPECT_EQ(recorded["requests"], json::parse(R"([{"audio": true}])"));
    EXPECT_EQ(recorded["errors"], json::array());
    EXPECT_EQ(recorded["speakers"], 0);
    ASSERT_FALSE(recorded["analysis"].contains("error")) << recorded.dump();
    EXPECT_NEAR(recorded["analysis"]["frequency"].get<double>(), hertz, 4.0) << recorded.dump();
    // The fixture's recorder hands over whole seconds of what it recorded.
    EXPECT_GT(recorded["analysis"]["duration"].get<double>(), 2.5 - 1.05) << recorded.dump();
  }
}

// The clip starts 0.18 s after WhatsApp's recorder shows it runs, on the
// audio clock, and the pause is clicked no sooner than 180 ms after the
// clip's end on that clock, even when the page is busy as the clip ends
// (its ended event then comes late) and whenever the recorder shows its
// pause control. Audio the engine suspends as the clip ends stops that
// clock: the preview still comes, the tail waited for by the wall clock.
TEST_F(Voice, TheClipStartsAndStopsByTheAudioClock) {
  struct Case {
    const char* name;
    json recorder;
    std::string at_end;  // what happens as the clip ends: "", "busy", "suspend"
  };
  const Case cases[] = {
      {"recorder at once", {{"startDelayMs", 0}}, ""},
      {"recorder late", {{"startDelayMs", 700}}, ""},
      {"busy page at the clip's end", {{"startDelayMs", 0}}, "busy"},
      {"audio suspended at the clip's end", {{"startDelayMs", 0}}, "suspend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.recorder);
    // What the clip's source and the pause click saw of the audio clock.
    js(std::string(R"(
      window.__clock = {};
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (when, ...rest) {
        const context = this.context;
        window.__clock.lead = when - context.currentTime;
        window.__clock.end = when + this.buffer.duration - window.__nobrelVoiceAttachment.until;
        window.__clock.recorder = fixtureRecorder.state();
        window.__clock.context = context;
        const atEnd = ")") +
       c.at_end + R"(";
        if (atEnd === "suspend") this.addEventListener("ended", () => context.suspend());
        if (atEnd === "busy") {
          const end = window.__nobrelVoiceAttachment.until;
          const wait = () => {
            if (context.currentTime < end - 0.05) return setTimeout(wait, 5);
            const until = performance.now() + 400;
            while (performance.now() < until);
          };
          wait();
        }
        return start.call(this, when, ...rest);
      };
      document.addEventListener("click", (event) => {
        const pause = event.target instanceof Element && event.target.closest(".recorder-pause");
        if (!pause || !window.__clock.context) return;
        window.__clock.tail = window.__clock.context.currentTime - window.__nobrelVoiceAttachment.until;
      }, true);)");
    start(wav_base64(1.5));
    json answer = final_status();
    EXPECT_EQ(answer["status"], "voice-preview") << answer.dump();
    json clock =
        js("const { lead, end, recorder, tail } = window.__clock; return { lead, end, recorder, tail };");
    EXPECT_EQ(clock["recorder"], "recording") << clock.dump();
    // The clock moves on while the clip is set up: the lead is 0.18 s from
    // the time read when the recording was seen, a little less from the
    // start call.
    EXPECT_LE(clock["lead"].get<double>(), 0.18 + 1e-6) << clock.dump();
    EXPECT_GT(clock["lead"].get<double>(), 0.12) << clock.dump();
    EXPECT_NEAR(clock["end"].get<double>(), 0, 1e-6) << clock.dump();
    ASSERT_TRUE(clock["tail"].is_number()) << "no pause click seen: " << clock.dump();
    if (c.at_end != "suspend") {
      EXPECT_GE(clock["tail"].get<double>(), 0.18 - 1e-6) << clock.dump();
    }
  }
}

// Exactly 180 seconds passes the limit (the recording starts; cancelled
// then to save the three minutes), a frame more does not. A clip whose
// base64 is over 4 MiB (where the engine's regular expressions give up) is
// read like any other.
TEST_F(Voice, ClipsUpTo180SecondsAreStaged) {
  struct Case {
    std::uint32_t frames;
    std::uint32_t rate;
    const char* status;
  };
  for (const Case& c : {Case{180 * 8000, 8000, "check-recording"}, Case{180 * 8000 + 1, 8000, "too-long"},
                        Case{180 * 16000, 16000, "check-recording"}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
    load();
    start(base64(wav_bytes(c.frames, c.rate)));
    json answer = until([](const json& a) { return a["phase"] == "recording" || a["status"] != "pending"; });
    if (answer["status"] == "pending") {
      EXPECT_EQ(answer["seconds"], 180);
      answer = probe("op-1", "cancel");
    }
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    EXPECT_TRUE(supplier_gone());
  }
}

// Under the engine's default autoplay rule WhatsApp's recorder, whose own
// audio context is made on the assistant's click (from a timer, not a
// gesture), stays suspended and records nothing: its elapsed time stays at
// 0:00 while the clip plays. That is no preview of the clip: the
// operation stops the recording it started and ends "check-recording",
// soon, not after the whole clip. A clip too short for the display to
// move, or a recorder without one, cannot be judged and is left to the
// user's review.
TEST_F(Voice, ARecorderThatRecordsNothingIsNoPreview) {
  page_.reset();
  page_.emplace(AssistPage::Setup::engine_defaults);
  struct Case {
    double seconds;
    json recorder;
    const char* status;
    const char* phase;
  };
  const Case cases[] = {
      {20, json::object(), "check-recording", "recording"},
      {0.5, json::object(), "voice-preview", "review"},
      // No elapsed time to read: nothing to judge by.
      {3, {{"noClock", true}}, "voice-preview", "review"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorder.dump() + " " + std::to_string(c.seconds));
    load(c.recorder);
    auto started = std::chrono::steady_clock::now();
    start(wav_base64(c.seconds));
    json answer = final_status(15s);
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    EXPECT_EQ(answer["phase"], c.phase) << answer.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(supplier_gone());
    json recorded = js(R"(
      const analysis = await fixtureRecorder.analyse();
      return { state: fixtureRecorder.state(), clock: fixtureRecorder.clock(), captured: analysis.captured,
               context: analysis.context };)");
    // What the engine did: the recorder's context never ran.
    EXPECT_EQ(recorded,
              json({{"state", "review"}, {"clock", "0:00"}, {"captured", 0}, {"context", "suspended"}}));
  }
}

// Data that is no audio clip ends the operation in "decode-failed".
TEST_F(Voice, DataThatIsNotAudioEndsDecodeFailed) {
  for (const std::string& data :
       {std::string("not base64!"), std::string("QUJD"), base64("just some text, no audio"),
        base64(wav_bytes(0)), std::string("")}) {
    SCOPED_TRACE(data);
    load();
    EXPECT_EQ(start(data)["status"], "pending");
    EXPECT_EQ(final_status(), json({{"status", "decode-failed"}, {"phase", "decode"}, {"seconds", 0}}));
    EXPECT_EQ(js("return fixtureRecorder.requests().length"), 0);
  }
}

// Refusals at the start answer at once and change nothing on the page.
TEST_F(Voice, StartRefusalsChangeNothing) {
  struct Case {
    const char* name;
    json recorder;  // null: no recorder, so no microphone control
    const char* setup;
    const char* status;
  };
  const Case cases[] = {
      // Drafts go through the editor itself: the composer is a Lexical
      // editor, which puts back its own DOM over a direct change.
      {"text", json::object(), "window.fixtureComposer.setText('hola');", "draft-exists"},
      {"image", json::object(), "window.fixtureComposer.insertEmoji();", "draft-exists"},
      {"decorator", json::object(), "window.fixtureComposer.insertMention('Ana');", "draft-exists"},
      {"no microphone", nullptr, "", "mic-missing"},
      // WhatsApp's recorder or preview already in the footer.
      {"a pause control", json::object(),
       "const b = document.createElement('button'); b.setAttribute('aria-label', 'Pause recording');"
       "b.textContent = 'II'; document.querySelector('footer').append(b);",
       "mic-missing"},
      {"a review control", json::object({{"shape", "2026"}}),
       "const b = document.createElement('button'); b.setAttribute('aria-label', '播放录音');"
       "b.textContent = '>'; document.querySelector('footer').append(b);",
       "mic-missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.recorder);
    js(c.setup);
    EXPECT_EQ(start(base64(wav_bytes(4000)))["status"], c.status);
    EXPECT_EQ(js("return window.__nobrelVoiceAttachment === undefined"), true);
  }
}

// A second start while one runs answers "busy"; the first carries on to
// its preview under its own id.
TEST_F(Voice, BusyLeavesTheRunningOperationAlone) {
  load();
  const std::string clip = base64(wav_bytes(4000));
  EXPECT_EQ(start(clip, "first")["status"], "pending");
  EXPECT_EQ(start(clip, "second")["status"], "busy");
  EXPECT_EQ(js("return window.__nobrelVoiceAttachment.id"), "first");
  until([&](const json&) { return probe("first")["status"] != "pending"; });
  EXPECT_EQ(probe("first")["status"], "voice-preview");
  EXPECT_EQ(js("return fixtureRecorder.requests().length"), 1);
}

// Opening another chat ends the operation at its next poll, with the page's
// getUserMedia restored even while the supplier was still installed.
TEST_F(Voice, AChatSwitchEndsChatChangedAndRestoresGetUserMedia) {
  load({{"startDelayMs", 3000}});
  start(base64(wav_bytes(8000)));
  EXPECT_EQ(phase_reached("recorder")["phase"], "recorder");
  EXPECT_FALSE(supplier_gone());
  js("fixture.openChat(" + other_chat + ");");
  shell::testing_support::spin_until(
      [&] { return js("return window.__nobrelVoiceAttachment.status") != "pending"; }, 5s);
  EXPECT_EQ(js("const o = window.__nobrelVoiceAttachment; return [o.status, o.phase];"),
            json({"chat-changed", "recorder"}));
  EXPECT_TRUE(supplier_gone());
}

// Cancel before WhatsApp asked for the microphone ends "cancelled" and never
// clicks; after, it clicks WhatsApp's pause control once when it is shown
// and ends "check-recording".
TEST_F(Voice, CancelBeforeAndAfterTheRecorderAsked) {
  struct Case {
    const char* phase;  // cancelled once this phase is reached
    json recorder;
    const char* status;
    const char* recorder_state;  // half a second after the cancel
    int requests;
  };
  const Case cases[] = {
      {"gesture", {{"blockAudio", true}}, "cancelled", "idle", 0},
      {"recorder", {{"startDelayMs", 2000}}, "check-recording", "requesting", 1},
      {"recording", json::object(), "check-recording", "review", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    load(c.recorder);
    start(base64(wav_bytes(3 * 8000)));
    EXPECT_EQ(phase_reached(c.phase)["phase"], c.phase);
    EXPECT_EQ(probe("op-1", "cancel")["status"], c.status);
    // Nothing more may happen after the cancel (no other status, no click,
    // no request): no event shows that, so the checks wait half a second,
    // several of the operation's polls and well before the delayed
    // recorder shows its controls.
    spin_for(500ms);
    EXPECT_EQ(probe()["status"], c.status);
    EXPECT_EQ(js("return [fixtureRecorder.state(), fixtureRecorder.requests().length]"),
              json({c.recorder_state, c.requests}));
    EXPECT_TRUE(supplier_gone());
    EXPECT_EQ(js("return 'cancel' in window.__nobrelVoiceAttachment || !!document.querySelector('footer > "
                 "button')"),
              false);
  }
}

// A recorder that does not ask for the microphone within the deadline
// ends "recorder-unavailable" while waiting for it, the page's own
// getUserMedia back: its late request does not get the clip.
TEST_F(Voice, ARecorderThatNeverAsksEndsRecorderUnavailable) {
  load({{"askDelayMs", 6000}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(start(base64(wav_bytes(3 * 8000)))["status"], "pending");
  EXPECT_EQ(final_status(), json({{"status", "recorder-unavailable"}, {"phase", "waiting"}, {"seconds", 0}}));
  EXPECT_GT(std::chrono::steady_clock::now() - started, 3500ms);
  EXPECT_TRUE(supplier_gone());
  EXPECT_EQ(js("return [fixtureRecorder.state(), fixtureRecorder.requests().length]"),
            json({"requesting", 0}));
  EXPECT_EQ(js("return 'cancel' in window.__nobrelVoiceAttachment"), false);
  // The recorder asks at last, and the page's own answer is not the clip.
  until([&](const json&) { return js("return fixtureRecorder.state()") != "requesting"; }, 5s);
  EXPECT_EQ(js("return [fixtureRecorder.state(), fixtureRecorder.requests().length]"), json({"idle", 1}));
  EXPECT_EQ(probe()["status"], "recorder-unavailable");
}

// With audio that waits for a click in the page, the gesture button waits;
// a scripted click is not a user's, and without a real one the operation
// ends "audio-blocked" after 20 seconds, the button gone.
TEST_F(Voice, AudioThatNeedsAGestureEndsAudioBlockedWithoutAClick) {
  load({{"blockAudio", true}});
  start(base64(wav_bytes(4000)));
  EXPECT_EQ(phase_reached("gesture")["phase"], "gesture");
  const std::string button =
      "[...document.querySelectorAll('footer button')].find((b) => b.textContent === '放入已试听的语音')";
  EXPECT_EQ(js("const b = " + button + "; b.click(); return !!b;"), true);
  auto started = std::chrono::steady_clock::now();
  json answer = final_status(25s);
  EXPECT_EQ(answer, json({{"status", "audio-blocked"}, {"phase", "gesture"}, {"seconds", 0}}));
  EXPECT_GT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(js("return " + button + " === undefined && fixtureRecorder.requests().length === 0"), true);
}

// The engine may drop navigator.mediaDevices' wrapper, own properties and
// all, under allocation pressure; the operation keeps it, so the recorder
// still gets the clip when it asks only after such pressure.
TEST_F(Voice, TheSupplierSurvivesAllocationPressureBeforeTheRecorderAsks) {
  load();
  // Holds the first microphone click back and replays it after 20 rounds of
  // allocations, without keeping a reference to navigator.mediaDevices.
  js(R"(
    const mic = () => document.querySelector('.recorder-mic button');
    let held = false;
    document.querySelector('.fixture-recorder').addEventListener('click', (event) => {
      if (held || !mic() || !mic().contains(event.target)) return;
      held = true;
      event.stopImmediatePropagation();
      (async () => {
        for (let round = 0; round < 20; round += 1) {
          let junk = [];
          for (let i = 0; i < 200000; i += 1) junk.push({ i });
          junk = null;
          await new Promise((r) => setTimeout(r, 0));
        }
        window.pressured = true;
        mic().click();
      })();
    }, true);)");
  start(base64(wav_bytes(4000)));
  EXPECT_EQ(final_status(15s)["status"], "voice-preview");
  EXPECT_EQ(js("return [window.pressured === true, fixtureRecorder.errors()]"), json({true, json::array()}));
}

// After the preview, only a send in it arms the receipt: Enter counts, a
// cancel-like control ends the observer without one; the send pairs with
// the acknowledged bubble only within 120 seconds.
TEST_F(Voice, TheSendInThePreviewIsPairedWithItsReceipt) {
  if (!have_program("xdotool")) GTEST_SKIP() << "xdotool gives trusted input (tools/install-deps.sh)";
  struct Case {
    const char* name;
    const char* action;  // "enter" or a control's class to click
    int age_ms;          // added to the send's age before the receipt
    bool sent;
    bool paired;
  };
  const Case cases[] = {
      {"enter", "enter", 0, true, true},
      {"enter, acknowledged too late", "enter", 121000, true, false},
      {"cancel control", ".recorder-cancel", 0, false, false},
      {"resume control", ".recorder-resume", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load({{"receiptDelayMs", 600}});
    start(base64(wav_bytes(4000)));
    ASSERT_EQ(final_status()["status"], "voice-preview");
    EXPECT_EQ(js("return typeof window.__nobrelVoiceAttachment.detach"), "function");
    if (std::string(c.action) == "enter") {
      // Focus inside the preview but not on a button, then a real Enter.
      js("const bar = document.querySelector('.recorder-bar'); bar.tabIndex = -1; bar.focus();");
      click(".recorder-clock");
      js("document.querySelector('.recorder-bar').focus();");
      press_key("Return");
    } else {
      click(c.action);
    }
    json op =
        js("const o = window.__nobrelVoiceAttachment; return { sent: typeof o.sentAt === 'number', "
           "watching: 'detach' in o };");
    EXPECT_EQ(op, json({{"sent", c.sent}, {"watching", false}}));
    if (c.age_ms) js("window.__nobrelVoiceAttachment.sentAt -= " + std::to_string(c.age_ms) + ";");
    EXPECT_FALSE(page_->assist(request("snapshot")).contains("voiceSentId")) << "paired before the receipt";
    if (c.sent) {
      // WhatsApp's receipt: the sent bubble's pending icon turns into msg-check.
      shell::testing_support::spin_until(
          [&] {
            return js("const [note] = fixtureRecorder.sent(); return !!note && !!document.querySelector("
                      "`[data-id=\"${note.id}\"] .receipt [data-icon=\"msg-check\"]`);") == true;
          },
          5s);
    } else {
      EXPECT_EQ(js("return fixtureRecorder.sent().length"), 0) << "nothing sent, so no receipt to come";
    }
    json snapshot = page_->assist(request("snapshot"));
    EXPECT_EQ(snapshot.value("voiceSentId", ""), c.paired ? "op-1" : "") << snapshot.dump();
    // A snapshot of another chat neither pairs nor reports it.
    js("fixture.openChat(" + other_chat + ");");
    EXPECT_FALSE(page_->assist(request("snapshot")).contains("voiceSentId"));
  }
}

}  // namespace
}  // namespace korvel::assist_testing
