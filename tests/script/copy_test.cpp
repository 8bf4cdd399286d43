// The assistant made once per document, as the client calls it: the small
// body calls the document's copy and answers "" where there is none, the
// making body makes it first. A copy nothing can replace, made again in a
// reloaded document, and never one of another script text.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "assist_page.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;

class Copy : public shell::testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    page_.emplace();
    ASSERT_TRUE(page_->load("?state=chats&shape=classic"));
  }
  void TearDown() override { page_.reset(); }

  // The window property a body's copy lives in.
  static std::string holder(const whatsapp_browser::AssistantBodies& bodies) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(bodies.call, match,
                                  std::regex("\"(__korvelAssistant_[0-9a-f]{16}_[0-9a-f]{16})\"")));
    return match.size() > 1 ? match[1].str() : "";
  }
  std::string call(const std::string& body, const json& r = request("login-status")) {
    return page_->call(body, r.dump());
  }

  const whatsapp_browser::AssistantBodies bodies_ =
      whatsapp_browser::assistant_bodies(std::string(embedded::assist_js_text()), whatsapp_origin);
  std::optional<AssistPage> page_;
};

TEST_F(Copy, MadeOnceAndCalledUntilTheDocumentGoes) {
  EXPECT_EQ(call(bodies_.call), "") << "no copy in a new document";
  const std::string signed_in = R"({"status":"signed-in"})";
  EXPECT_EQ(call(bodies_.install), signed_in);
  EXPECT_EQ(call(bodies_.call), signed_in);
  EXPECT_EQ(call(bodies_.install), signed_in) << "the making body calls an existing copy";

  // Nothing in the page replaces or removes it.
  const std::string name = json(holder(bodies_)).dump();
  const json tries = page_->run("const name = " + name +
                                "; const ours = window[name]; const fake = () => ({ status: 'fake' });"
                                "window[name] = fake; const deleted = delete window[name];"
                                "let redefined = true; try { Object.defineProperty(window, name, { value: "
                                "fake }); } catch (e) { redefined = false; }"
                                "return { same: window[name] === ours, deleted, redefined, listed: "
                                "Object.keys(window).includes(name) };");
  EXPECT_EQ(tries, json({{"same", true}, {"deleted", false}, {"redefined", false}, {"listed", false}}));
  EXPECT_EQ(call(bodies_.call), signed_in);

  // A reloaded document has none until it is made again.
  ASSERT_TRUE(page_->load("?state=chats&shape=classic"));
  EXPECT_EQ(call(bodies_.call), "");
  EXPECT_EQ(call(bodies_.install), signed_in);
}

TEST_F(Copy, NeverAnotherTextsCopyNorThePagesOwn) {
  // A copy of another script text lives under another name: a request never
  // runs it.
  const auto other = whatsapp_browser::assistant_bodies(
      "function (request) { return { status: \"outdated\" }; }", whatsapp_origin);
  ASSERT_NE(holder(other), holder(bodies_));
  EXPECT_EQ(call(other.install), R"({"status":"outdated"})");
  EXPECT_EQ(call(bodies_.call), "");
  EXPECT_EQ(call(bodies_.install), R"({"status":"signed-in"})");
  EXPECT_EQ(call(other.call), R"({"status":"outdated"})");

  // A page's own property of the name is not called, and gives way where
  // it can.
  ASSERT_TRUE(page_->load("?state=chats&shape=classic"));
  const std::string name = json(holder(bodies_)).dump();
  page_->run("window[" + name + "] = () => ({ status: 'fake' });");
  EXPECT_EQ(call(bodies_.call), "");
  EXPECT_EQ(call(bodies_.install), R"({"status":"signed-in"})");
}

}  // namespace
}  // namespace korvel::assist_testing
