// The assist script's media actions on the WhatsApp-like fixture in a real
// web view: reading voice and video messages back (inline up to 8 MiB,
// larger videos in slices), the capture window that learns a message's
// blob URL from the user's click on its player (real clicks through
// xdotool, so the page sees trusted events), attachments handed to
// WhatsApp's own flow, and typing into an empty composer.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat_test.hpp"
#include "voice_clips.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;
using shell::testing_support::have_program;
using shell::testing_support::spin_for;
using shell::testing_support::spin_until;
using namespace std::chrono_literals;

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t slice = 6 * mib;
// A chat labelled with its number, so that its key is the same on both page
// shapes and never waits for the contact-info panel.
const std::string label = "+49 1512 3456789";
const std::string chat_key = "4915123456789@c.us|" + label;

// The fixture's media bytes: byte i of a message is (i + seed) % 251.
bool is_pattern(const std::string& base64, std::size_t offset, std::size_t size, int seed) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &length);
  bool same = length == size;
  for (std::size_t i = 0; same && i < size; ++i) same = bytes[i] == (offset + i + seed) % 251;
  g_free(bytes);
  return same;
}

// A message of the chat with a player; `media` as the fixture takes it.
json media_message(const std::string& key, json media, json extra = json::object()) {
  json m = {{"out", false}, {"key", key}, {"text", ""}, {"media", std::move(media)}};
  m.update(extra);
  return m;
}

json chat_of(json messages, json extra = json::object()) {
  json chat = {{"label", label}, {"chatId", "4915123456789@c.us"}, {"messages", std::move(messages)}};
  chat.update(extra);
  return chat;
}

class Media : public PageTest {
 protected:
  // The test's own wrapper of the media elements' play, put in before the
  // assistant's: it counts what the page starts playing (a message's
  // playback can start late, from a timer of the page) and stands for the
  // page's play when telling whether a capture window is open.
  void open(const std::string& shape, const json& chat) {
    ASSERT_TRUE(page_->load());
    run("fixture.set({ state: 'chats', shape: " + json(shape).dump() + " }); fixture.openChat(" +
        chat.dump() +
        ");"
        "const play = HTMLMediaElement.prototype.play;"
        "window.started = [];"
        "window.originalPlay = function (...args) { started.push(this.currentSrc || this.src);"
        "  return play.apply(this, args); };"
        "HTMLMediaElement.prototype.play = originalPlay;");
  }
  json assist(const std::string& action, json extra = json::object()) {
    extra.emplace("key", chat_key);
    return page_->assist(request(action, std::move(extra)));
  }
  // Polls as the ERP page does until the answer is no longer "loading".
  json settled(const std::string& action, json extra = json::object()) {
    json answer;
    spin_until(
        [&] {
          answer = assist(action, extra);
          return answer.value("status", "") != "loading";
        },
        20s);
    return answer;
  }
  // The `ready` flag of each media entry of a snapshot that observes
  // playback, by message id.
  std::map<std::string, bool> ready() {
    std::map<std::string, bool> flags;
    const json answer = assist("snapshot", {{"observeAudio", true}});
    for (const auto& m : answer["messages"])
      if (m.contains("ready")) flags[m["id"]] = m["ready"];
    return flags;
  }
  // "open" while a capture window is open, "closed" when none is; anything
  // else means the prototype's play and the registry disagree.
  std::string capture() {
    return page_->run(
        "const open = HTMLMediaElement.prototype.play !== originalPlay;"
        "const stop = !!(window.__nobrelVoicePlayback && __nobrelVoicePlayback.stop);"
        "return open && stop ? 'open' : !open && !stop ? 'closed' : 'inconsistent';");
  }
  // The row ids that the registry's map ("sources" or "videos") holds.
  std::set<std::string> registry(const std::string& map) {
    return page_->run("return [...__nobrelVoicePlayback." + map + ".keys()]").get<std::set<std::string>>();
  }

  // A real click on the centre of the first element matching `selector`
  // inside the message row whose data-id ends with `key`.
  void click(const std::string& key, const std::string& selector = ".media-control") {
    PageTest::click("[data-id$=" + json(key).dump() + "] " + selector);
  }
  // How many times the page has started a media element's playback.
  int plays() { return run("return started.length").get<int>(); }
};

// What a voice or video message of a given size reads back as: inline up to
// 8 MiB, a voice message beyond that not at all, a video kept for slicing.
// A finished result is handed out once; the next read starts afresh.
TEST_F(Media, InlineUpToEightMebibytes) {
  struct Case {
    const char* kind;
    std::size_t size;
    const char* status;
  };
  const Case cases[] = {
      {"voice", 8 * mib, "ready"},
      {"voice", 8 * mib + 1, "unavailable"},
      {"video", 8 * mib, "ready"},
      {"video", 8 * mib + 1, "large-video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.size));
    const std::string id = "3EB0000000000000C001";
    open("classic",
         chat_of({media_message(id, {{"kind", c.kind}, {"size", c.size}, {"seed", 7}, {"inline", true}})}));
    EXPECT_EQ(ready(), (std::map<std::string, bool>{{id, true}}));
    EXPECT_EQ(assist("audio", {{"id", id}}), json({{"status", "loading"}}));
    const json answer = settled("audio", {{"id", id}});
    ASSERT_EQ(answer["status"], c.status);
    if (answer["status"] == "ready") {
      EXPECT_TRUE(is_pattern(answer["audio"], 0, c.size, 7));
      EXPECT_EQ(assist("audio", {{"id", id}}), json({{"status", "loading"}}));  // handed out once
    } else if (answer["status"] == "large-video") {
      EXPECT_EQ(answer, json({{"status", "large-video"}, {"size", c.size}}));
      EXPECT_EQ(assist("audio", {{"id", id}}), answer);  // kept for slicing
    } else {
      EXPECT_EQ(assist("audio", {{"id", id}}), json({{"status", "loading"}}));
    }
  }
}

// Slices of a large video by byte offset: 6 MiB each, the last one shorter,
// only for the row of the large-video job.
TEST_F(Media, VideoSlicesByOffset) {
  const std::string id = "3EB0000000000000C002";
  const std::size_t size = 2 * slice + 1000;
  open("classic",
       chat_of({media_message(id, {{"kind", "video"}, {"size", size}, {"seed", 3}, {"inline", true}}),
                media_message("3EB0000000000000C003", {{"kind", "video"}, {"size", 10}, {"inline", true}})}));
  EXPECT_EQ(assist("video-chunk", {{"id", id}, {"text", "0"}}), json({{"status", "unavailable"}}))
      << "no large-video read yet";
  ASSERT_EQ(settled("audio", {{"id", id}}), json({{"status", "large-video"}, {"size", size}}));

  struct Case {
    std::string text;
    std::string id;
    std::size_t offset;  // of a slice that is read, else npos
    std::size_t bytes;
  };
  constexpr auto none = std::string::npos;
  const Case cases[] = {
      {"00", id, 0, slice},
      {std::to_string(slice), id, slice, slice},
      {std::to_string(2 * slice), id, 2 * slice, 1000},
      {"0" + std::to_string(2 * slice), id, 2 * slice, 1000},  // the same slice again
      {std::to_string(size), id, none, 0},                     // the blob's size
      {std::to_string(size - 1), id, size - 1, 1},
      {"00000000001", id, none, 0},  // 11 digits
      {"12a", id, none, 0},
      {"-1", id, none, 0},
      {" 1", id, none, 0},
      {"", id, none, 0},
      {"0", "3EB0000000000000C003", none, 0},  // not the job's row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset \"" + c.text + "\" of " + c.id);
    const json answer = settled("video-chunk", {{"id", c.id}, {"text", c.text}});
    if (c.offset == none) {
      EXPECT_EQ(answer, json({{"status", "unavailable"}}));
      continue;
    }
    ASSERT_EQ(answer["status"], "ready");
    EXPECT_EQ(answer["size"], c.bytes);
    EXPECT_TRUE(is_pattern(answer["audio"], c.offset, c.bytes, 3));
  }
  // A read of the same video keeps the job; a read of another replaces it.
  EXPECT_EQ(assist("audio", {{"id", id}})["status"], "large-video");
  EXPECT_EQ(settled("video-chunk", {{"id", id}, {"text", "0"}})["size"], slice);
  EXPECT_EQ(settled("audio", {{"id", "3EB0000000000000C003"}})["status"], "ready");
  EXPECT_EQ(assist("video-chunk", {{"id", id}, {"text", "0"}}), json({{"status", "unavailable"}}));
}

// Media URLs that are not blob URLs of the page's own origin are never
// used, on the element or offered to the capture window; nor is the media
// of a view-once message.
TEST_F(Media, OnlyThePagesOwnBlobUrls) {
  json messages = json::array();
  std::vector<std::string> ids;
  for (const char* source : {"other-blob", "lookalike", "https"}) {
    for (const char* kind : {"voice", "video"}) {
      ids.push_back("3EB00000000000D" + std::to_string(ids.size() + 10));
      messages.push_back(media_message(ids.back(), {{"kind", kind}, {"source", source}, {"inline", true}}));
    }
  }
  ids.push_back("3EB00000000000D099");
  messages.push_back(media_message(ids.back(), {{"kind", "voice"}, {"inline", true}}, {{"viewOnce", true}}));
  open("classic", chat_of(messages));
  EXPECT_EQ(page_->run("return document.querySelectorAll('#main audio[src], #main video[src]').length"),
            ids.size());
  auto flags = ready();
  EXPECT_EQ(flags.size(), ids.size() - 1) << "view-once messages are not listed";
  for (const auto& [id, flag] : flags) EXPECT_FALSE(flag) << id;
  for (const auto& id : ids)
    EXPECT_EQ(assist("audio", {{"id", id}}), json({{"status", "unavailable"}})) << id;
}

// The capture window: opened by a real click on a row's play control,
// closed by the first media element of this origin's blob URLs that starts,
// by another play click, or after 6 seconds.
TEST_F(Media, CaptureWindowLearnsTheUrlOfThePlayedMessage) {
  if (!have_program("xdotool")) GTEST_SKIP() << "xdotool is needed for real clicks (tools/install-deps.sh)";
  for (const char* shape : {"classic", "2026"}) {
    SCOPED_TRACE(shape);
    const std::string played = "3EB0000000000000E001", late = "3EB0000000000000E002",
                      foreign = "3EB0000000000000E003", once = "3EB0000000000000E004",
                      other = "3EB0000000000000E005", video = "3EB0000000000000E006";
    open(shape, chat_of({
                    media_message(played, {{"kind", "voice"}, {"size", 4000}, {"seed", 1}}),
                    media_message(late, {{"kind", "voice"}, {"size", 4000}, {"seed", 2}, {"delay", 1500}}),
                    media_message(foreign, {{"kind", "voice"}, {"source", "lookalike"}}),
                    media_message(once, {{"kind", "voice"}, {"delay", -1}}, {{"viewOnce", true}}),
                    media_message(other, {{"kind", "voice"}, {"size", 4000}, {"seed", 5}}),
                    media_message(video, {{"kind", "video"}, {"size", 5000}, {"seed", 6}}),
                }));
    const std::map<std::string, bool> nothing = {
        {played, false}, {late, false}, {foreign, false}, {other, false}, {video, false}};
    ASSERT_EQ(ready(), nothing);

    // A click from a script is not the user's: the message plays, nothing is learnt.
    page_->run("document.querySelector('[data-id$=" + json(played).dump() + "] .media-control').click();");
    EXPECT_EQ(capture(), "closed");
    EXPECT_FALSE(ready()[played]);
    page_->run("document.querySelector('[data-id$=" + json(played).dump() + "] .media-control').click();");

    click(played);
    EXPECT_EQ(capture(), "closed");
    EXPECT_EQ(ready()[played], true);
    const json read = settled("audio", {{"id", played}});
    ASSERT_EQ(read["status"], "ready");
    EXPECT_TRUE(is_pattern(read["audio"], 0, 4000, 1));

    // The same control is now a pause control.
    click(played);
    EXPECT_EQ(capture(), "closed");

    // A second play click ends the first window: the late starter is not
    // learnt even when it starts afterwards.
    const int started = plays();
    click(late);
    EXPECT_EQ(capture(), "open");
    click(other);
    EXPECT_EQ(capture(), "closed");
    spin_until([&] { return plays() >= started + 2; }, 5s);  // the other one, then the late one
    ASSERT_EQ(plays(), started + 2);
    EXPECT_EQ(registry("sources"), (std::set<std::string>{played, other}));
    auto flags = ready();
    EXPECT_FALSE(flags[late]);
    EXPECT_TRUE(flags[other]);

    // A view-once message opens no window.
    click(once);
    EXPECT_EQ(capture(), "closed");

    // The video player's element is learnt into the video map.
    click(video);
    EXPECT_EQ(capture(), "closed");
    EXPECT_EQ(registry("videos"), std::set<std::string>{video});

    // A URL of another origin is offered and refused; the window stays
    // open until it ends by itself.
    const auto clicked = std::chrono::steady_clock::now();
    click(foreign);
    EXPECT_EQ(capture(), "open");
    spin_until([&] { return capture() != "open"; }, 10s);
    EXPECT_EQ(capture(), "closed");
    // By itself, 6 s after it opened (a page timer never fires early), so
    // not before then.
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, 5900ms);
    EXPECT_FALSE(ready()[foreign]);
    EXPECT_EQ(registry("sources"), (std::set<std::string>{played, other}));
  }
}

// The learnt URLs belong to the chat they were learnt in and to the
// watching: another chat, or a snapshot that stops observing, forgets them,
// and after the latter a play click opens no window. Each map keeps the 12
// newest.
TEST_F(Media, RegistryForgetsOnChatChangeAndWhenWatchingStops) {
  if (!have_program("xdotool")) GTEST_SKIP() << "xdotool is needed for real clicks (tools/install-deps.sh)";
  json messages = json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 13; ++i) {
    ids.push_back("3EB00000000000F0" + std::to_string(10 + i));
    messages.push_back(media_message(ids.back(), {{"kind", "voice"}, {"size", 100 + i}, {"seed", i}}));
  }
  const json chat = chat_of(messages);
  open("classic", chat);
  ready();
  for (const auto& id : ids) click(id);
  EXPECT_EQ(registry("sources"), std::set<std::string>(ids.begin() + 1, ids.end()))
      << "the oldest goes first";
  EXPECT_EQ(registry("ahead"), std::set<std::string>(ids.begin() + 1, ids.end())) << "read ahead as learnt";

  // Another chat: the next action that reaches the media forgets the URLs.
  page_->run("fixture.openChat(" +
             chat_of(messages, {{"label", "Wei Zhang"}, {"chatId", "8613800138000@c.us"}}).dump() + ");");
  EXPECT_EQ(page_->assist(request("audio", {{"key", "8613800138000@c.us|Wei Zhang"}, {"id", ids[1]}})),
            json({{"status", "unavailable"}}));
  EXPECT_TRUE(registry("sources").empty());
  EXPECT_TRUE(registry("ahead").empty());
  page_->run("fixture.openChat(" + chat.dump() + ");");
  for (const auto& [id, flag] : ready()) EXPECT_FALSE(flag) << id;

  click(ids[1]);
  EXPECT_TRUE(ready()[ids[1]]);
  click(ids[1]);  // pause
  EXPECT_EQ(assist("snapshot", {{"observeAudio", false}})["status"], "active");
  EXPECT_TRUE(registry("sources").empty());
  EXPECT_EQ(page_->run("return __nobrelVoicePlayback.listener"), nullptr);
  click(ids[2]);
  EXPECT_EQ(capture(), "closed");
  EXPECT_TRUE(registry("sources").empty());
}

// A voice message's read starts when its URL is learnt: the ERP page's
// first "audio" finds it done. A chat change drops a read still going, and
// the message's "audio" in the chat again starts afresh.
TEST_F(Media, ReadsAheadOnceTheUrlIsLearnt) {
  if (!have_program("xdotool")) GTEST_SKIP() << "xdotool is needed for real clicks (tools/install-deps.sh)";
  const std::string played = "3EB0000000000000D001", slow = "3EB0000000000000D002";
  const json chat = chat_of({media_message(played, {{"kind", "voice"}, {"size", 4000}, {"seed", 4}}),
                             media_message(slow, {{"kind", "voice"}, {"size", 6 * mib}, {"seed", 5}})});
  open("classic", chat);
  ready();
  click(played);
  click(played);  // pause
  const std::string done = "const job = __nobrelVoicePlayback.ahead.get(" + json(played).dump() +
                           ");"
                           "return !!job && job.result.status !== 'loading';";
  spin_until([&] { return page_->run(done).get<bool>(); }, 10s);
  const json first = assist("audio", {{"id", played}});
  ASSERT_EQ(first["status"], "ready");
  EXPECT_TRUE(is_pattern(first["audio"], 0, 4000, 4));
  EXPECT_EQ(assist("audio", {{"id", played}}), json({{"status", "loading"}})) << "handed out once";
  EXPECT_EQ(settled("audio", {{"id", played}}), first);

  click(slow);
  page_->run("window.slowRead = __nobrelVoicePlayback.ahead.get(" + json(slow).dump() + ");");
  page_->run("fixture.openChat(" +
             chat_of({}, {{"label", "Wei Zhang"}, {"chatId", "8613800138000@c.us"}}).dump() + ");");
  EXPECT_EQ(page_->assist(request("snapshot", {{"observeAudio", true}}))["status"], "active");
  EXPECT_TRUE(registry("ahead").empty());
  EXPECT_EQ(page_->run("return slowRead.stop.signal.aborted"), true);
}

// "attach" hands the file to a file input that accepts any type, or else
// drops it on the footer, as a user's drag and drop would.
TEST_F(Media, AttachUsesTheFileInputOrDragAndDrop) {
  std::string bytes(3000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + 11) % 256);
  const json file = {{"name", "报价单 v2.pdf"}, {"type", "application/pdf"}, {"data", base64(bytes)}};
  struct Case {
    const char* attach;  // the footer's file input, or null for none
    std::vector<std::string> events;
    const char* target;
  };
  const Case cases[] = {
      {"any", {"change"}, "input"},
      {"unset", {"change"}, "input"},
      {"images", {"dragenter", "dragover", "drop"}, "footer"},
      {nullptr, {"dragenter", "dragover", "drop"}, "footer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attach ? c.attach : "no input");
    open("classic", chat_of(json::array(), c.attach ? json{{"attach", c.attach}} : json::object()));
    EXPECT_EQ(assist("attach", {{"file", file}}), json({{"status", "dispatched"}}));
    const json seen = page_->run("return fixture.attachments");
    ASSERT_EQ(seen.size(), c.events.size()) << seen;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i]["type"], c.events[i]);
      EXPECT_EQ(seen[i]["target"], c.target);
      EXPECT_EQ(seen[i]["bubbles"], true);
      EXPECT_EQ(seen[i]["cancelable"], std::string(c.target) == "footer");
      ASSERT_EQ(seen[i]["files"].size(), 1u);
      EXPECT_EQ(seen[i]["files"][0]["name"], file["name"]);
      EXPECT_EQ(seen[i]["files"][0]["type"], file["type"]);
      EXPECT_EQ(seen[i]["files"][0]["size"], bytes.size());
    }
    EXPECT_EQ(page_->run("return await fixture.attachedBytes(0)"), file["data"]);
  }

  open("classic", chat_of(json::array(), {{"noComposer", true}}));
  EXPECT_EQ(assist("attach", {{"file", file}}), json({{"status", "no-composer"}}));
}

// The largest file the command lets through (8 MiB, 11,184,812 characters
// of base64) reaches WhatsApp whole; the engine's regular expressions give
// up on texts of about 4 MiB, so the check must not be one of them.
TEST_F(Media, AttachTakesFilesUpTo8MiB) {
  for (const std::size_t size : {4 * mib + 1, 8 * mib}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    const std::string data = base64(bytes);
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    const std::string sha256(digest);
    g_free(digest);
    open("classic", chat_of(json::array(), {{"attach", "any"}}));
    EXPECT_EQ(assist("attach",
                     {{"file", {{"name", "catalogue.pdf"}, {"type", "application/pdf"}, {"data", data}}}}),
              json({{"status", "dispatched"}}));
    EXPECT_EQ(page_->run("return await fixture.attachedDigest(0)"),
              json({{"size", size}, {"sha256", sha256}}));
  }
}

// Data that is not base64 fails the whole evaluation and reaches nothing,
// a long text with one stray character among megabytes too.
TEST_F(Media, AttachWithDataThatIsNotBase64Fails) {
  open("classic", chat_of(json::array(), {{"attach", "any"}}));
  std::string long_text = base64(std::string(6 * mib, 'x'));
  long_text[long_text.size() / 2] = '*';
  std::string early_padding = base64(std::string(6 * mib, 'x'));
  early_padding[early_padding.size() / 2] = '=';
  for (const std::string& data :
       {std::string("QUJD RA=="), std::string("QUJDRA"), std::string("QUJDRA="), std::string("@@@@"),
        std::string("QUJD\nRA=="), std::string("QUJDR==="), std::string("QUJD=A=="), std::string("QU=DRA=="),
        long_text, early_padding}) {
    EXPECT_THROW(assist("attach", {{"file", {{"name", "a.txt"}, {"type", "text/plain"}, {"data", data}}}}),
                 std::runtime_error)
        << data.substr(0, 16);
  }
  EXPECT_EQ(page_->run("return fixture.attachments.length"), 0);
}

// "fill" types only into an empty composer; the editor's own text shows
// what WhatsApp would send.
TEST_F(Media, FillWritesOnlyIntoAnEmptyComposer) {
  struct Case {
    const char* what;
    const char* before;  // run on the composer first
    const char* status;
    const char* text;  // the editor's text afterwards
  };
  const Case cases[] = {
      {"empty", "", "filled", "Hello\nworld"},
      {"zero-width only", "fixtureComposer.setText('\\u200b\\ufeff  ');", "filled", "Hello\nworld"},
      {"a draft", "fixtureComposer.setText('mine');", "draft-exists", "mine"},
      {"an emoji", "fixtureComposer.focus(); fixtureComposer.insertEmoji();", "draft-exists",
       "\xF0\x9F\x98\x80"},
      {"a mention", "fixtureComposer.focus(); fixtureComposer.insertMention('Ana');", "draft-exists", "@Ana"},
  };
  for (const char* shape : {"classic", "2026"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shape) + ": " + c.what);
      open(shape, chat_of(json::array()));
      // The fixture's composer changes at once (discrete updates): the
      // draft is in place when the call returns.
      page_->run(c.before);
      EXPECT_EQ(assist("fill", {{"text", "Hello\nworld"}}), json({{"status", c.status}}));
      EXPECT_EQ(page_->run("return fixtureComposer.text()"), c.text);
      EXPECT_EQ(page_->run("return fixtureComposer.sent().length"), 0) << "nothing is sent";
    }
  }
  // No jid: the chat is named by its label, and written to alike; no
  // composer.
  open("classic",
       {{"label", "Wei Zhang"}, {"messages", {{{"out", false}, {"key", nullptr}, {"text", "hi"}}}}});
  EXPECT_EQ(page_->assist(request("fill", {{"key", "|Wei Zhang"}, {"text", "x"}})),
            json({{"status", "filled"}}));
  EXPECT_EQ(page_->run("return fixtureComposer.text()"), "x");
  open("classic", chat_of(json::array(), {{"noComposer", true}}));
  EXPECT_EQ(assist("fill", {{"text", "x"}}), json({{"status", "no-composer"}}));
}

}  // namespace
}  // namespace korvel::assist_testing
