#pragma once

// A fixture chat in one page shape ("classic" or "2026", the test's
// parameter), the assist script called on it, and real key presses into the
// page (XTEST through xdotool, so the page sees trusted input as from the
// user).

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

class ChatTest : public shell::testing_support::DisplayTest, public testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    page_.emplace();
  }
  void TearDown() override { page_.reset(); }

  bool classic() const { return GetParam() == "classic"; }

  // Loads the fixture in this test's shape and opens `chat` (fixture.openChat).
  void open(const nlohmann::json& chat, nlohmann::json settings = nlohmann::json::object()) {
    ASSERT_TRUE(page_->load());
    settings["shape"] = GetParam();
    settings["state"] = "chats";
    run("fixture.set(" + settings.dump() + "); fixture.openChat(" + chat.dump() + ");");
    refresh_key();
  }

  // Takes the open chat's key from snapshots. The 2026 page names the chat
  // only once a snapshot has read the contact's number from the
  // contact-info panel that the one before opened.
  void refresh_key() {
    key_ = assist("snapshot")["key"];
    key_ = assist("snapshot")["key"];
  }

  nlohmann::json run(const std::string& body) { return page_->run(body); }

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

  std::optional<AssistPage> page_;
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
