// Translated drafts and translation notes of the assist script on the
// WhatsApp-like fixture in a real web view, in both page shapes. The
// composer is the real Lexical editor; the user's edits are real key presses.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "chat_test.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;

class Drafts : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    if (IsSkipped()) return;
    open(chat());
  }

  static json chat() {
    return {{"label", "Maria Garcia"},
            {"chatId", "4915123456789@c.us"},
            {"phone", "+49 1512 3456789"},
            {"messages",
             {{{"out", false}, {"key", "3EB0000000000000CC01"}, {"text", "Hola"}},
              {{"out", true}, {"key", "3EB0000000000000CC02"}, {"text", "Hi"}}}}};
  }

  json draft(const std::string& id, const std::string& text) {
    return assist("translate-draft", {{"id", id}, {"text", text}});
  }
  std::string status(const std::string& id, const std::string& text) {
    return draft(id, text).value("status", "");
  }
  // Counts the input events the composer sees from now on.
  void count_writes() {
    run(R"(
      window.writes = 0;
      if (!window.countingWrites) {
        window.countingWrites = true;
        document.addEventListener("beforeinput", () => { window.writes += 1; }, true);
      })");
  }
  int writes() { return run("return window.writes").get<int>(); }
};

INSTANTIATE_TEST_SUITE_P(Shapes, Drafts, testing::Values("classic", "2026"),
                         [](const auto& info) { return "shape_" + info.param; });

const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST_P(Drafts, AUserDraftIsReplacedOnlyWithAnApprovalThatMatches) {
  struct Case {
    const char* what;
    std::function<void()> between;  // after the offer
    std::string approved_id;        // "" : the offer's own
    const char* approved_text;
    json answer;
    const char* composer;  // the editor's text afterwards
  };
  const json filled = {{"status", "filled"}, {"restoreFocus", true}};
  const json changed = {{"status", "draft-changed"}};
  const std::vector<Case> cases = {
      {"approved", [] {}, "", "Hola, amigo", filled, "Hola, amigo"},
      {"approved, not typing",
       [] {},
       "update-t1~",
       "Hola, amigo",
       {{"status", "filled"}, {"restoreFocus", false}},
       "Hola, amigo"},
      {"the user edited the draft", [this] { type_into_composer("!", "my own words!"); }, "", "Hola, amigo",
       changed, "my own words!"},
      {"another text", [] {}, "", "Hola", changed, "my own words"},
      {"another nonce", [] {}, "typing-t1~00000000-0000-4000-8000-000000000000", "Hola, amigo", changed,
       "my own words"},
      {"another token", [] {}, "typing-t2~", "Hola, amigo", changed, "my own words"},
      {"the offer expired", [this] { run("window.__waTranslationGuard.conflict.until = Date.now() - 1;"); },
       "", "Hola, amigo", changed, "my own words"},
      {"a second request in between", [this] { draft("typing-t1", "Hola, amigo"); }, "", "Hola, amigo",
       changed, "my own words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("fixtureComposer.clear();");
    type_into_composer("my own words", "my own words");
    count_writes();
    json offer = draft("typing-t1", "Hola, amigo");
    ASSERT_EQ(offer["status"], "draft-exists") << offer;
    const std::string nonce = offer.value("replacementId", "");
    EXPECT_TRUE(std::regex_match(nonce, uuid)) << nonce;
    EXPECT_EQ(offer.size(), 2u) << offer;
    EXPECT_EQ(composer_text(), "my own words");
    c.between();
    std::string id = c.approved_id.empty() ? "typing-t1~" + nonce : c.approved_id;
    if (id.back() == '~') id += nonce;
    const int before = writes();
    EXPECT_EQ(draft(id, c.approved_text), c.answer);
    EXPECT_EQ(composer_text(), c.composer);
    if (c.answer["status"] != "filled") {
      EXPECT_EQ(writes(), before) << "wrote over the user's draft";
    }
  }
}

}  // namespace
}  // namespace korvel::assist_testing
