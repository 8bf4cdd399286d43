#pragma once

// The fixture page in a real web view with real clicks and key presses
// into it (XTEST through xdotool, so the page sees trusted input as from
// the user), and a fixture chat in one page shape ("classic" or "2026", the
// test's parameter) with the assist script called on it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "assist_page.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that collide with
// GoogleTest's names.
#include <gdk/x11/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace korvel::assist_testing {

// The fixture page in a real web view, made afresh for each test, and real
// input into it.
class PageTest : public shell::testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    page_.emplace();
  }
  void TearDown() override { page_.reset(); }

  nlohmann::json run(const std::string& body) { return page_->run(body); }

  // A real (trusted) click at the centre of the first element matching
  // `selector`, through XTEST. Answers once the page has had the click: the
  // fixture records every click in a capturing listener of its own, so the
  // page's other click handlers have run by then too.
  void click(const std::string& selector) {
    if (!shell::testing_support::have_program("xdotool"))
      GTEST_SKIP() << "xdotool is needed for real clicks (tools/install-deps.sh)";
    nlohmann::json box = run("const e = document.querySelector(" + nlohmann::json(selector).dump() +
                             "); e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();"
                             "return [r.left + r.width / 2, r.top + r.height / 2, waFixture.clicks.length];");
    graphene_point_t origin;
    const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(page_->view()), page_->window(), &zero, &origin));
    double dx = 0;
    double dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(page_->window()), &dx, &dy);
    auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(page_->window())));
    const int x = static_cast<int>(dx + origin.x + box[0].get<double>());
    const int y = static_cast<int>(dy + origin.y + box[1].get<double>());
    // One request after the other: the X server moves the pointer before
    // the button goes down.
    ASSERT_TRUE(shell::testing_support::xdotool(
        {"mousemove", "--window", std::to_string(xid), std::to_string(x), std::to_string(y), "click", "1"}));
    const int before = box[2];
    shell::testing_support::spin_until(
        [&] { return run("return waFixture.clicks.length").get<int>() > before; }, std::chrono::seconds(5));
    ASSERT_EQ(run("return waFixture.clicks.at(-1)?.trusted ?? false"), true) << "no real click arrived";
  }

  // A real key press (an X key name) into the focused page; answers once
  // the page has had its keydown (counted by a capturing listener added
  // last, so the page's own listeners have run by then).
  void press_key(const std::string& key) {
    const int before =
        run("if (!window.testKeydowns) {"
            "  window.testKeydowns = [];"
            "  document.addEventListener('keydown', (e) => testKeydowns.push(e.isTrusted), true);"
            "}"
            "return testKeydowns.length;")
            .get<int>();
    ASSERT_TRUE(shell::testing_support::xdotool({"key", key}));
    shell::testing_support::spin_until([&] { return run("return testKeydowns.length").get<int>() > before; },
                                       std::chrono::seconds(5));
    ASSERT_EQ(run("return testKeydowns.at(-1) ?? false"), true) << "no real key press arrived";
  }

  std::optional<AssistPage> page_;
};

// A fixture chat in the test's page shape.
class ChatTest : public PageTest, public testing::WithParamInterface<std::string> {
 protected:
  bool classic() const { return GetParam() == "classic"; }

  // Loads the fixture in this test's shape with `settings` (fixture.set).
  void load(nlohmann::json settings = nlohmann::json::object()) {
    ASSERT_TRUE(page_->load());
    settings["shape"] = GetParam();
    run("fixture.set(" + settings.dump() + ");");
  }

  // Loads the fixture in this test's shape and opens `chat` (fixture.openChat).
  void open(const nlohmann::json& chat, nlohmann::json settings = nlohmann::json::object()) {
    settings["state"] = "chats";
    load(std::move(settings));
    if (HasFatalFailure()) return;
    run("fixture.openChat(" + chat.dump() + ");");
    refresh_key();
  }

  // Takes the open chat's key from snapshots. The 2026 page names the chat
  // only once a snapshot has read the contact's number from the
  // contact-info panel that the one before opened.
  void refresh_key() {
    key_ = assist("snapshot")["key"];
    key_ = assist("snapshot")["key"];
  }

  // The script's answer; `key` is the open chat's unless `extra` names one.
  nlohmann::json assist(const std::string& action, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json r = request(action, {{"key", key_}});
    r.update(extra);
    return page_->assist(r);
  }

  nlohmann::json snapshot(nlohmann::json extra = {{"observeAudio", true}}) {
    return assist("snapshot", extra);
  }

  // The entry of `id` and `part` in a snapshot, or null.
  static nlohmann::json entry(const nlohmann::json& answer, const std::string& id,
                              const std::string& part = "body") {
    for (const auto& m : answer["messages"])
      if (m["id"] == id && m["part"] == part) return m;
    return nullptr;
  }

  // Types `keys` into the fixture's composer as the user would: the window
  // gets the X input focus, the composer the page's focus, the caret goes to
  // the end of the draft. Answers once the editor holds `expected`.
  void type_into_composer(const std::string& keys, const std::string& expected) {
    if (!shell::testing_support::have_program("xdotool"))
      GTEST_SKIP() << "xdotool is needed for real key presses (tools/install-deps.sh)";
    GtkWidget* window = page_->window();
    auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
    ASSERT_TRUE(shell::testing_support::xdotool({"windowfocus", "--sync", std::to_string(xid)}));
    gtk_widget_grab_focus(GTK_WIDGET(page_->view()));
    shell::testing_support::spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); },
                                       std::chrono::seconds(5));
    run(R"(
      const el = fixtureComposer.element;
      el.focus({ preventScroll: true });
      const range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);)");
    shell::testing_support::spin_until(
        [&] { return run("return document.activeElement === fixtureComposer.element") == true; },
        std::chrono::seconds(5));
    ASSERT_TRUE(shell::testing_support::xdotool({"type", "--delay", "15", keys}));
    shell::testing_support::spin_until([&] { return composer_text() == expected; }, std::chrono::seconds(10));
    ASSERT_EQ(composer_text(), expected);
  }

  // The editor's own text (what WhatsApp would send).
  std::string composer_text() {
    return run("return window.fixtureComposer ? fixtureComposer.text() : ''").get<std::string>();
  }

  std::string status(const std::string& action, nlohmann::json extra = nlohmann::json::object()) {
    return assist(action, std::move(extra)).value("status", "");
  }
  // What the fixture's WhatsApp did (menu, settings, log-out, contact-info…).
  std::vector<std::string> log() { return run("return fixture.log").get<std::vector<std::string>>(); }
  // The body entries' ids, newest first.
  static std::vector<std::string> ids(const nlohmann::json& answer) {
    std::vector<std::string> found;
    for (const auto& m : answer["messages"])
      if (m["part"] == "body") found.push_back(m["id"]);
    return found;
  }

  std::string key_;
};

// 32-bit FNV-1a over the first UTF-16 unit of each code point, in base 36:
// the signature the snapshot gives texts. Enough of UTF-8 for the tests'
// texts (no check of malformed input).
inline std::string text_signature(const std::string& utf8) {
  std::uint32_t hash = 0x811c9dc5u;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    cp = n == 1 ? c : c & (0xff >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    i += n;
    std::uint32_t unit = cp < 0x10000 ? cp : 0xd800 + ((cp - 0x10000) >> 10);
    hash ^= unit;
    hash *= 0x01000193u;
  }
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[hash % 36]);
    hash /= 36;
  } while (hash != 0);
  return out;
}

}  // namespace korvel::assist_testing
