// Page messages read as calls, and command results written as answers.

#include "bridge/page_call.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvel {
namespace {

// Parses a copy in a buffer of exactly the message's size, so a read past
// its end shows under AddressSanitizer.
std::expected<Call, std::string> parse_exact(const std::string& message) {
  auto buffer = std::make_unique<char[]>(message.size());
  message.copy(buffer.get(), message.size());
  return parse_page_call(std::string_view(buffer.get(), message.size()));
}

// `levels` nested containers in all: the message object, "args" and the
// arrays or objects inside it.
std::string nested_message(std::size_t levels, bool objects) {
  std::string inner;
  for (std::size_t i = 2; i < levels; ++i) inner += objects ? R"({"a":)" : "[";
  inner += objects ? "{}" : "[]";
  for (std::size_t i = 2; i < levels; ++i) inner += objects ? "}" : "]";
  return R"({"name":"whatsapp_assist","args":)" + inner + "}";
}

const std::string too_deep = "invalid page call: the message nests deeper than 512 levels";
const std::string not_json = "invalid page call: the message is not JSON text";
const std::string not_object = "invalid page call: the message is not a JSON object";
const std::string no_name = "invalid page call: the message names no command";

TEST(PageCall, MessageForms) {
  struct Case {
    std::string message;
    std::string name_or_error;
    Json args;
    bool ok;
  };
  const Case cases[] = {
      {R"({"name":"saved_login_read","args":{"email":"a@b.c"}})",
       "saved_login_read",
       {{"email", "a@b.c"}},
       true},
      {R"({"name":"saved_logins"})", "saved_logins", nullptr, true},
      {R"({"args":[1],"name":"x","extra":true})", "x", Json::array({1}), true},
      {R"({"name":"x","args":null})", "x", nullptr, true},
      {R"(  {"name":"x"}  )", "x", nullptr, true},
      {"", not_json, nullptr, false},
      {"{", not_json, nullptr, false},
      {R"({"name":"x"} {})", not_json, nullptr, false},
      {R"({"name":"x",})", not_json, nullptr, false},
      {"\"text\"", not_object, nullptr, false},
      {R"([{"name":"x"}])", not_object, nullptr, false},
      {"7", not_object, nullptr, false},
      {"{}", no_name, nullptr, false},
      {R"({"name":7})", no_name, nullptr, false},
      {R"({"name":null,"args":{}})", no_name, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto call = parse_exact(c.message);
    ASSERT_EQ(call.has_value(), c.ok) << (call ? call->name : call.error());
    if (c.ok) {
      EXPECT_EQ(call->name, c.name_or_error);
      EXPECT_EQ(call->args, c.args);
    } else {
      EXPECT_EQ(call.error(), c.name_or_error);
    }
  }
}

TEST(PageCall, NestingIsLimitedOverTheWholeMessage) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    auto at_limit = parse_exact(nested_message(page_call_max_depth, objects));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->name, "whatsapp_assist");
    auto over = parse_exact(nested_message(page_call_max_depth + 1, objects));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), too_deep);
  }
  // Depth beats the other checks: a deep array is refused for its depth.
  EXPECT_EQ(parse_exact(std::string(513, '[') + std::string(513, ']')).error(), too_deep);
  EXPECT_EQ(parse_exact(std::string(512, '[') + std::string(512, ']')).error(), not_object);
}

TEST(PageCall, HundredThousandLevelsAreRefusedNotFollowed) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    EXPECT_EQ(parse_exact(nested_message(100'000, objects)).error(), too_deep);
    // Unclosed: refused for its depth before the missing end is reached.
    std::string unclosed = R"({"name":"x","args":)";
    for (int i = 0; i < 100'000; ++i) unclosed += objects ? R"({"a":)" : "[";
    EXPECT_EQ(parse_exact(unclosed).error(), too_deep);
  }
}

TEST(PageAnswer, SuccessIsJsonTextAndFailureItsMessage) {
  PageAnswer ok = page_answer(Json{{"a", {1, "二"}}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, R"({"a":[1,"二"]})");
  EXPECT_EQ(page_answer(Json(nullptr)).text, "null");
  // Invalid UTF-8 is replaced, not a reason to fail the answer.
  PageAnswer replaced = page_answer(Json(std::string("a\xff")));
  EXPECT_TRUE(replaced.ok);
  EXPECT_EQ(replaced.text, "\"a\xEF\xBF\xBD\"");
  PageAnswer refused = page_answer(std::unexpected(std::string("Command x not allowed by ACL")));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Command x not allowed by ACL");
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST(PageKey, IsSixtyFourHexDigitsFreshEachTime) {
  auto first = PageKey::create();
  auto second = PageKey::create();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->text().size(), 64u);
  EXPECT_EQ(first->text().find_first_not_of("0123456789abcdef"), std::string::npos) << first->text();
  EXPECT_NE(first->text(), second->text());
  EXPECT_TRUE(first->matches(first->text()));
  EXPECT_FALSE(first->matches(second->text()));
}

TEST(KeyedPageCall, OnlyTheKeyGetsTheCallThrough) {
  const PageKey key = PageKey::from_text("5f1e");
  const std::string refused = "Command saved_login_read not allowed by ACL";
  struct Case {
    std::string message;
    std::string error;  // empty: admitted
  };
  const Case cases[] = {
      {R"({"key":"5f1e","name":"saved_login_read","args":{"email":"a@b.c"}})", ""},
      {R"({"name":"saved_login_read","args":{"email":"a@b.c"},"key":"5f1e"})", ""},
      {R"({"name":"saved_login_read","args":{"email":"a@b.c"}})", refused},
      {R"({"key":"5f1f","name":"saved_login_read"})", refused},
      {R"({"key":"5f1","name":"saved_login_read"})", refused},
      {R"({"key":"5f1e0","name":"saved_login_read"})", refused},
      {R"({"key":"","name":"saved_login_read"})", refused},
      {R"({"key":null,"name":"saved_login_read"})", refused},
      {R"({"key":["5f1e"],"name":"saved_login_read"})", refused},
      {R"({"name":"saved_login_read","args":{"key":"5f1e"}})", refused},
      // The message's own faults are told before the key is looked at.
      {R"({"key":"5f1f"})", no_name},
      {R"({"key":"5f1f","name":"x",)", not_json},
      {nested_message(100'000, false), too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    auto buffer = std::make_unique<char[]>(c.message.size());
    c.message.copy(buffer.get(), c.message.size());
    auto call = parse_page_call(std::string_view(buffer.get(), c.message.size()), key);
    if (c.error.empty()) {
      ASSERT_TRUE(call.has_value()) << call.error();
      EXPECT_EQ(call->name, "saved_login_read");
      EXPECT_EQ(call->args, (Json{{"email", "a@b.c"}}));
    } else {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error(), c.error);
    }
  }
  // A key that is empty admits nothing, not even an empty key.
  EXPECT_FALSE(parse_page_call(R"({"key":"","name":"x"})", PageKey::from_text("")).has_value());
}

}  // namespace
}  // namespace korvel
