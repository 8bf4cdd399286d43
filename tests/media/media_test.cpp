// The WhatsApp fixture's media in a real web view with the pane's media
// settings: a clip staged the way the assistant will stage it really reaches
// the fixture's recorder (its own analysis of what it recorded finds the
// clip's tone) and never the speakers; the recorder shows WhatsApp's controls
// in both page shapes; media bubbles use blob: URLs of WhatsApp's origin;
// and the engine facts the assistant is built on still hold.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "display_test.hpp"
#include "shell/media_view.hpp"
#include "voice_clips.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that collide with
// GoogleTest's names.
#include <gdk/x11/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace {

using korvel::assist_testing::have_program;
using korvel::assist_testing::mp3_base64;
using korvel::shell::testing_support::spin_until;
using korvel::shell::testing_support::xdotool;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {};
  std::string out(text);
  g_free(text);
  return out;
}

class Media : public korvel::shell::testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    // The pane's settings and website policies, nothing else.
    WebKitSettings* settings = webkit_settings_new();
    korvel::shell::enable_media(settings);
    const auto policies = korvel::shell::media_website_policies();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "website-policies",
                                         policies.get(), nullptr));
    g_object_unref(settings);
    // The pane answers microphone requests through its prompts; here they
    // are allowed and counted.
    g_signal_connect(
        view_, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) -> gboolean {
          if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
          ++static_cast<Media*>(self)->microphone_requests_;
          webkit_permission_request_allow(request);
          return TRUE;
        }),
        this);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }

  // A conversation panel at WhatsApp's origin with the fixture's media
  // scripts pasted in, as the WhatsApp fixture embeds them, and the
  // recorder installed in its footer with `recorder` options.
  void load(const Json& recorder) {
    const std::string dir = KORVEL_MEDIA_DIR;
    const std::string media = read_text(dir + "/media.js");
    const std::string voice = read_text(dir + "/recorder.js");
    ASSERT_FALSE(media.empty());
    ASSERT_FALSE(voice.empty());
    const std::string html =
        "<!doctype html><meta charset='utf-8'><style>"
        "footer{position:relative;display:flex;gap:8px;padding:8px;min-height:48px}"
        "footer button,footer [role=button]{min-width:32px;min-height:32px}"
        "footer [contenteditable]{flex:1;min-height:24px}</style>"
        "<div id='main'><header><span dir='auto' title='Chat'>Chat</span></header>"
        "<div id='messages'></div><footer><div contenteditable='true' role='textbox' data-tab='10'>"
        "</div></footer></div><script>" +
        media + "</script><script>" + voice +
        "</script><script>installVoiceRecorder(document.querySelector('footer'), Object.assign("
        "{messages: document.getElementById('messages')}, " +
        recorder.dump() + "));</script>";
    ASSERT_TRUE(korvel::shell::testing_support::load_html(view_, html.c_str(), "https://web.whatsapp.com/"));
    ASSERT_EQ(call("return typeof fixtureRecorder"), "object");
  }

  // Runs `body` as an async function in the page, with `args` as its
  // JSON-text argument `json`, and answers its value.
  Json call(const std::string& body, const Json& args = Json::object()) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "json", g_variant_new_string(args.dump().c_str()));
    const auto outcome = korvel::shell::testing_support::call_function(
        view_, body, g_variant_builder_end(&builder), false, 60s);
    EXPECT_TRUE(outcome.value.has_value()) << (outcome.done ? outcome.error : "no answer");
    return outcome.value ? Json::parse(*outcome.value) : Json();
  }

  void use_mock_microphone() {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view_), TRUE);
  }

  // A real click at the centre of the element `selector` (XTEST through
  // xdotool, so the page sees a trusted event).
  void click(const std::string& selector) {
    Json box = call(
        "const r = document.querySelector(JSON.parse(json).selector).getBoundingClientRect();"
        "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};",
        {{"selector", selector}});
    auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window_)));
    ASSERT_TRUE(
        xdotool({"mousemove", "--sync", "--window", std::to_string(xid), std::to_string(box["x"].get<int>()),
                 std::to_string(box["y"].get<int>()), "click", "1"}));
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int microphone_requests_ = 0;
};

// In the page: waits for `find` to answer something, polling.
const std::string until_js = R"(
  const until = (find, ms = 8000) => new Promise((resolve, reject) => {
    const started = performance.now();
    const poll = setInterval(() => {
      const found = find();
      if (found) { clearInterval(poll); resolve(found); }
      else if (performance.now() - started > ms) { clearInterval(poll); reject(new Error("timed out")); }
    }, 20);
  });
  const footer = document.querySelector("footer");
  const control = (label) => footer.querySelector(`button[aria-label="${label}"]`);
)";

// Stages the clip as the assistant does: decoded in the page, played into a
// media-stream destination only, the destination's stream handed to the
// recorder through an own-property getUserMedia (with navigator.mediaDevices
// kept referenced while it is installed, and allocation pressure between the
// install and the recorder's call), the clip started 0.18 s into the
// recording and the recorder paused 180 ms after it ended.
const std::string stage_js = until_js + R"(
  const args = JSON.parse(json);
  const bytes = Uint8Array.from(atob(args.mp3), (c) => c.charCodeAt(0));
  const context = new AudioContext();
  await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 3000))]);
  if (context.state !== "running") return {error: "audio context " + context.state};
  const clip = await context.decodeAudioData(bytes.buffer);
  const destination = context.createMediaStreamDestination();
  const source = context.createBufferSource();
  source.buffer = clip;
  source.connect(destination);
  if (args.toSpeakers) source.connect(context.destination);

  const devices = navigator.mediaDevices;
  window.__stagingDevices = devices;
  let supplied = 0;
  Object.defineProperty(devices, "getUserMedia", {
    configurable: true, writable: true,
    value: (constraints) => { supplied += 1; return Promise.resolve(destination.stream.clone()); },
  });
  for (let round = 0; round < 15; round++) {
    let junk = [];
    for (let i = 0; i < 200000; i++) junk.push({i, s: "x" + i});
    junk = null;
    await new Promise((r) => setTimeout(r, 10));
  }
  control("Voice message").click();
  const pause = await until(() => control("Pause recording"));
  delete navigator.mediaDevices.getUserMedia;
  window.__stagingDevices = null;

  const ended = new Promise((r) => (source.onended = r));
  source.start(context.currentTime + 0.18);
  await ended;
  await new Promise((r) => setTimeout(r, 180));
  pause.click();
  await until(() => !control("Pause recording") && control("Play recording"));
  const analysis = await fixtureRecorder.analyse();
  source.disconnect();
  for (const track of destination.stream.getTracks()) track.stop();
  await context.close();
  return {
    clip: clip.duration, supplied, analysis,
    requests: fixtureRecorder.requests(),
    speakers: fixtureRecorder.speakerConnections().length,
    errors: fixtureRecorder.errors(),
    state: fixtureRecorder.state(),
  };
)";

TEST_F(Media, AStagedClipReachesTheRecorderAndNotTheSpeakers) {
  if (!have_program("lame")) GTEST_SKIP() << "lame makes the test clips (tools/install-deps.sh)";
  struct Case {
    const char* shape;
    double hertz;
    bool to_speakers;  // a staging that also plays the clip aloud
  };
  for (const Case& c : {Case{"classic", 440, false}, Case{"2026", 1234, false}, Case{"classic", 880, true}}) {
    SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.hertz) + (c.to_speakers ? " aloud" : ""));
    const std::string mp3 = mp3_base64(c.hertz, 2.0);
    ASSERT_FALSE(mp3.empty()) << "lame made no clip";
    load({{"shape", c.shape}});
    Json out = call(stage_js, {{"mp3", mp3}, {"toSpeakers", c.to_speakers}});
    ASSERT_FALSE(out.contains("error")) << out.dump();
    EXPECT_EQ(out["supplied"], 1);
    EXPECT_EQ(out["requests"], Json::parse(R"([{"audio": true}])"));
    EXPECT_EQ(out["errors"], Json::array());
    EXPECT_EQ(out["state"], "review");
    const Json& analysis = out["analysis"];
    ASSERT_FALSE(analysis.contains("error")) << analysis.dump();
    EXPECT_NEAR(analysis["frequency"].get<double>(), c.hertz, 4.0) << analysis.dump();
    // Full scale would be 1; the clip's amplitude is 12000 of 32767 (0.37).
    // The recorder's encoding and its own audio graph lower the peak it
    // reads back, measured down to 0.23 on a loaded machine; silence is 0.
    EXPECT_GT(analysis["peak"].get<double>(), 0.15) << analysis.dump();
    EXPECT_GT(analysis["duration"].get<double>(), 0.8 * out["clip"].get<double>()) << analysis.dump();
    EXPECT_EQ(out["speakers"].get<int>() > 0, c.to_speakers) << out.dump();
  }
}

// The controls WhatsApp shows at each step, in both page shapes, with the
// engine's own getUserMedia (a mock microphone) answering the click.
TEST_F(Media, TheRecorderShowsWhatsAppsControlsAtEachStep) {
  struct Shape {
    const char* name;
    const char* mic;     // the microphone control's icon
    bool icons;          // whether recorder buttons carry icons
    const char* cancel;  // the cancel control's label
  };
  for (const Shape& shape :
       {Shape{"classic", "ptt", true, "Delete"}, Shape{"2026", "mic-outlined", false, "Cancel"}}) {
    SCOPED_TRACE(shape.name);
    use_mock_microphone();
    load({{"shape", shape.name}});
    const int asked_before = microphone_requests_;
    Json out = call(until_js + R"(
      const seen = () => ({
        state: fixtureRecorder.state(),
        labels: [...footer.querySelectorAll("button")].map((b) => b.getAttribute("aria-label")),
        icons: [...footer.querySelectorAll("button [data-icon]")].map((i) => i.getAttribute("data-icon")),
        composer: footer.querySelector('[contenteditable="true"]') !== null,
      });
      const steps = {idle: seen()};
      control("Voice message").click();
      await until(() => control("Pause recording"));
      steps.recording = seen();
      control("Pause recording").click();
      await until(() => control("Play recording"));
      steps.review = seen();
      control("Resume recording").click();
      await until(() => control("Pause recording"));
      steps.resumed = seen();
      control(JSON.parse(json).cancel).click();
      await until(() => control("Voice message"));
      steps.cancelled = seen();
      steps.requests = fixtureRecorder.requests();
      steps.errors = fixtureRecorder.errors();
      steps.sent = fixtureRecorder.sent().length;
      return steps;)",
                    {{"cancel", shape.cancel}});
    EXPECT_GT(microphone_requests_, asked_before) << "the engine's getUserMedia was not asked";
    EXPECT_EQ(out["errors"], Json::array());
    EXPECT_EQ(out["requests"], Json::parse(R"([{"audio": true}])"));
    const std::string c = shape.cancel;
    const struct {
      const char* step;
      Json labels;
      bool composer;
    } expected[] = {
        {"idle", {"Voice message"}, true},
        {"recording", {c, "Pause recording", "Send"}, false},
        {"review", {c, "Play recording", "Resume recording", "Send"}, false},
        {"resumed", {c, "Pause recording", "Send"}, false},
        {"cancelled", {"Voice message"}, true},
    };
    for (const auto& e : expected) {
      SCOPED_TRACE(e.step);
      EXPECT_EQ(out[e.step]["labels"], e.labels);
      EXPECT_EQ(out[e.step]["composer"], e.composer);
    }
    EXPECT_EQ(out["idle"]["icons"], Json::array({shape.mic}));
    EXPECT_EQ(out["recording"]["icons"],
              shape.icons ? Json::parse(R"(["delete", "ptt-pause", "send"])") : Json::array());
    EXPECT_EQ(out["review"]["icons"],
              shape.icons ? Json::parse(R"(["delete", "ptt-play", "ptt-resume", "send"])") : Json::array());
    EXPECT_EQ(out["sent"], 0) << "cancel sent a voice note";
  }
}

// A sent note becomes an outbound voice bubble of the page's origin whose
// receipt turns to "Sent" some time after the send, by the send control or
// by Enter in the preview.
TEST_F(Media, ASentNoteIsAnOutboundBubbleAcknowledgedLater) {
  struct Case {
    const char* shape;
    const char* send;  // "click" or "enter"
    const char* label;
    const char* id_pattern;
  };
  for (const Case& c : {Case{"classic", "click", "Sent", "^true_8613800000000@c\\.us_[0-9A-F]{20}$"},
                        Case{"2026", "enter", " Sent ", "^[0-9A-F]{20}$"}}) {
    SCOPED_TRACE(std::string(c.shape) + " " + c.send);
    use_mock_microphone();
    load({{"shape", c.shape}, {"receiptDelayMs", 600}});
    Json out = call(until_js + R"(
      const args = JSON.parse(json);
      control("Voice message").click();
      await until(() => control("Pause recording"));
      await new Promise((r) => setTimeout(r, 600));
      control("Pause recording").click();
      await until(() => control("Send"));
      if (args.send === "enter")
        control("Play recording").dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true}));
      else control("Send").click();
      const row = await until(() => document.querySelector("#messages .message-out"));
      const receipt = () => row.querySelector('[data-icon^="msg-"]');
      const first = {icon: receipt().getAttribute("data-icon"), label: receipt().getAttribute("aria-label")};
      await until(() => receipt().getAttribute("data-icon") === "msg-check");
      const player = row.querySelector('[aria-label="Play voice message"]');
      const audio = row.querySelector("audio");
      return {
        first, id: row.getAttribute("data-id"), label: receipt().getAttribute("aria-label"),
        player: player !== null, audio: audio && audio.getAttribute("src"),
        sent: fixtureRecorder.sent(), state: fixtureRecorder.state(),
      };)",
                    {{"send", c.send}});
    EXPECT_EQ(out["first"]["icon"], "msg-time") << "acknowledged at once";
    EXPECT_EQ(out["label"], c.label);
    EXPECT_TRUE(std::regex_search(out["id"].get<std::string>(), std::regex(c.id_pattern))) << out["id"];
    EXPECT_EQ(out["player"], true);
    if (std::string(c.shape) == "classic")
      EXPECT_TRUE(out["audio"].get<std::string>().starts_with("blob:https://web.whatsapp.com/"))
          << out["audio"];
    else
      EXPECT_TRUE(out["audio"].is_null()) << "the 2026 player is not in the document";
    ASSERT_EQ(out["sent"].size(), 1u);
    EXPECT_EQ(out["sent"][0]["id"], out["id"]);
    EXPECT_GT(out["sent"][0]["size"].get<int>(), 0);
    EXPECT_EQ(out["state"], "idle");
  }
}

// The bytes of a generated payload, as media.js makes them, hashed with
// 32-bit FNV-1a: what a test reading the media back compares against.
std::uint32_t generated_hash(std::size_t size, int seed) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<std::uint8_t>(((i * 131) ^ (i >> 8) ^ (i >> 16) ^ (seed * 29)) & 0xff);
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

// Voice and video bubbles in both shapes: sources are blob: URLs made in
// the page (WhatsApp's origin) serving the given bytes, except the one
// given a foreign source; the players are where the assistant looks for
// them (an element in the bubble, or an Audio object outside the document
// that only its play() call shows); a view-once message is marked.
TEST_F(Media, MediaBubblesPlayBlobUrlsOfThePageOrigin) {
  const std::string foreign = "blob:https://mmg.whatsapp.net/7d6f0c1e-2b4a-4c3e-9f1d-0a6b5c4d3e2f";
  for (const char* shape : {"classic", "2026"}) {
    SCOPED_TRACE(shape);
    load({{"shape", shape}});
    Json out = call(R"(
      const args = JSON.parse(json);
      const voiceSelector = '[aria-label="Play voice message" i],[data-icon="audio-play"],audio,[data-testid="audio-player"]';
      const videoSelector = '[aria-label="Play video" i],[data-testid="video-play"],[data-icon="video-play"],' +
        '[data-testid="video-thumb"],[data-testid="video-content"],video';
      const viewOnceSelector = '[data-icon*="view-once"],[data-testid*="view-once"]';
      const fnv = (bytes) => bytes.reduce((h, b) => Math.imul(h ^ b, 16777619) >>> 0, 2166136261);
      const [voice, video, foreign, once] = addMediaMessages(document.getElementById("messages"), {
        shape: args.shape,
        messages: [
          {kind: "voice", size: 70001, seed: 5},
          {kind: "video", size: 90001, seed: 6},
          {kind: "voice", url: args.foreign},
          {kind: "voice", size: 100, viewOnce: true},
        ],
      });
      // Which element a click on a player plays, and whether it is in the
      // document (the assistant's capture window sees it the same way).
      const played = async (row, selector) => {
        const native = HTMLMediaElement.prototype.play;
        let seen = null;
        HTMLMediaElement.prototype.play = function (...a) {
          seen = {src: this.currentSrc || this.getAttribute("src"), inDocument: this.isConnected,
                  tag: this.localName};
          return native.apply(this, a);
        };
        try { row.querySelector(selector).click(); } finally { HTMLMediaElement.prototype.play = native; }
        return seen;
      };
      const bytes = async (url) => fnv(new Uint8Array(await (await fetch(url)).arrayBuffer()));
      const rowFacts = (h) => ({
        id: h.node.getAttribute("data-id"), url: h.url,
        voice: h.node.querySelector(voiceSelector) !== null,
        video: h.node.querySelector(videoSelector) !== null,
        audioElement: h.node.querySelector("audio")?.getAttribute("src") ?? null,
        videoElement: h.node.querySelector("video")?.getAttribute("src") ?? null,
        viewOnce: h.node.querySelector(viewOnceSelector) !== null,
      });
      const facts = {voice: rowFacts(voice), video: rowFacts(video), foreign: rowFacts(foreign), once: rowFacts(once)};
      facts.voice.hash = await bytes(voice.url);
      facts.video.hash = await bytes(video.url);
      facts.voice.played = await played(voice.node, '[aria-label="Play voice message"]');
      facts.foreign.played = await played(foreign.node, '[aria-label="Play voice message"]');
      facts.video.played = await played(video.node, '[data-icon="video-play"],[data-icon="media-play"]');
      facts.video.afterClick = rowFacts(video);
      return facts;)",
                    {{"shape", shape}, {"foreign", foreign}});
    const bool classic = std::string(shape) == "classic";
    const std::regex page_blob("^blob:https://web\\.whatsapp\\.com/[0-9a-f-]{36}$");
    for (const char* row : {"voice", "video", "once"})
      EXPECT_TRUE(std::regex_match(out[row]["url"].get<std::string>(), page_blob))
          << row << " " << out[row]["url"];
    EXPECT_EQ(out["foreign"]["url"], foreign);
    EXPECT_EQ(out["voice"]["hash"], generated_hash(70001, 5));
    EXPECT_EQ(out["video"]["hash"], generated_hash(90001, 6));

    const std::regex id(classic ? "^false_8613800000000@c\\.us_[0-9A-F]{20}$" : "^[0-9A-F]{20}$");
    for (const char* row : {"voice", "video", "foreign", "once"})
      EXPECT_TRUE(std::regex_match(out[row]["id"].get<std::string>(), id)) << row << " " << out[row]["id"];

    EXPECT_EQ(out["voice"]["voice"], true);
    EXPECT_EQ(out["voice"]["audioElement"], classic ? Json(out["voice"]["url"]) : Json());
    EXPECT_EQ(out["foreign"]["audioElement"], classic ? Json(foreign) : Json());
    EXPECT_EQ(out["voice"]["played"],
              Json({{"src", out["voice"]["url"]}, {"inDocument", classic}, {"tag", "audio"}}));
    EXPECT_EQ(out["foreign"]["played"]["src"], foreign);
    // The newer video bubble offers nothing of the older video selectors
    // until its inline player exists.
    EXPECT_EQ(out["video"]["video"], classic);
    EXPECT_EQ(out["video"]["afterClick"]["videoElement"], out["video"]["url"]);
    EXPECT_EQ(out["video"]["played"],
              Json({{"src", out["video"]["url"]}, {"inDocument", true}, {"tag", "video"}}));
    EXPECT_EQ(out["once"]["viewOnce"], true);
    EXPECT_EQ(out["voice"]["viewOnce"], false);
  }
}

// Without blockAudio the test's own evaluation counts as a user gesture and
// a context runs at once; with it a context stays suspended (its resume
// pending, as the engine answers a resume it does not allow) until it is
// resumed during a real click.
TEST_F(Media, BlockedAudioWaitsForATrustedClick) {
  if (!have_program("xdotool"))
    GTEST_SKIP() << "xdotool is needed for a trusted click (tools/install-deps.sh)";
  for (bool block : {false, true}) {
    SCOPED_TRACE(block ? "blocked" : "not blocked");
    load({{"blockAudio", block}});
    const std::string state = R"(
      return Promise.race([window.resumed, new Promise((r) => setTimeout(() => r("pending"), 600))])
        .then((settled) => ({settled, state: window.context.state}));)";
    Json first = call(R"(
      window.context = new AudioContext();
      window.resumed = window.context.resume().then(() => "resumed");
      const button = document.createElement("button");
      button.id = "gesture";
      button.textContent = "resume";
      button.style = "position:fixed;left:300px;top:300px;width:120px;height:40px";
      button.onclick = () => (window.resumed = window.context.resume().then(() => "resumed"));
      document.body.append(button);)" +
                      state);
    if (!block) {
      EXPECT_EQ(first, Json({{"settled", "resumed"}, {"state", "running"}}));
      continue;
    }
    EXPECT_EQ(first, Json({{"settled", "pending"}, {"state", "suspended"}}));
    call("document.getElementById('gesture').click();");
    EXPECT_EQ(call(state), Json({{"settled", "pending"}, {"state", "suspended"}}))
        << "a scripted click resumed it";
    click("#gesture");
    Json after;
    spin_until([&] { return (after = call(state))["settled"] == "resumed"; }, 8s);
    EXPECT_EQ(after, Json({{"settled", "resumed"}, {"state", "running"}}));
  }
}

// A getUserMedia installed as an own property of navigator.mediaDevices
// goes when the engine collects the object's wrapper under allocation
// pressure, unless a script keeps a reference to it.
TEST_F(Media, AnOwnGetUserMediaLastsOnlyWhileTheDevicesObjectIsReferenced) {
  load(Json::object());
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    Json out = call(R"(
      const args = JSON.parse(json);
      (() => {
        Object.defineProperty(navigator.mediaDevices, "getUserMedia",
          {configurable: true, writable: true, value: () => Promise.reject(new Error("staged"))});
      })();
      window.keptDevices = args.keep ? navigator.mediaDevices : null;
      const own = () => Object.prototype.hasOwnProperty.call(navigator.mediaDevices, "getUserMedia");
      let rounds = 0;
      for (; rounds < 60 && own(); rounds++) {
        let junk = [];
        for (let i = 0; i < 200000; i++) junk.push({i, s: "x" + i});
        junk = null;
        await new Promise((r) => setTimeout(r, 20));
      }
      const survived = own();
      delete navigator.mediaDevices.getUserMedia;
      window.keptDevices = null;
      return {survived, rounds};)",
                    {{"keep", keep}});
    EXPECT_EQ(out["survived"], keep) << out.dump();
  }
}
}  // namespace
