// A command's value: a JSON value written out for the page, or JSON text
// handed on untouched.

#include <gtest/gtest.h>

#include <string>

#include "foundation/command.hpp"
#include "foundation/runtime.hpp"
#include "support/run_task.hpp"

namespace korvel {
namespace {

TEST(CommandValue, ValuesAreWrittenOutAndRawTextGoesAsItCame) {
  struct Case {
    const char* name;
    CommandValue value;
    std::string text;
  };
  const Case cases[] = {
      {"null by default", CommandValue(), "null"},
      {"a value", Json{{"ok", true}, {"list", {1, 2}}}, R"({"list":[1,2],"ok":true})"},
      {"a string with invalid UTF-8", Json("a\xFF"), "\"a\xEF\xBF\xBD\""},
      // Key order, spacing and escapes stay as the text has them; a parse and
      // a dump would sort, squeeze and unescape them.
      {"raw text", RawJson{R"({"b": 1,  "a": "\u00e9"})"}, R"({"b": 1,  "a": "\u00e9"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.dump(), c.text) << c.name;

  const CommandValue raw = RawJson{"[1]"};
  ASSERT_NE(raw.raw(), nullptr);
  EXPECT_EQ(raw.json(), nullptr);
  EXPECT_NE(raw, CommandValue(Json::array({1})));  // compared as text, not parsed
  EXPECT_EQ(raw, CommandValue(RawJson{"[1]"}));
  EXPECT_EQ(CommandValue(Json(true)), CommandValue(true));
}

TEST(CommandValue, BodiesReturnEitherKind) {
  Runtime runtime(1, 1);
  auto body = [](bool raw) -> Task<CommandResult> {
    if (raw) co_return RawJson{std::string(1 << 20, '1')};
    co_return Json(nullptr);
  };
  const CommandResult value = testing_support::run(runtime, body(false));
  ASSERT_TRUE(value);
  EXPECT_EQ(value, CommandResult(Json(nullptr)));
  const CommandResult raw = testing_support::run(runtime, body(true));
  ASSERT_TRUE(raw && raw->raw());
  EXPECT_EQ(raw->raw()->text.size(), 1u << 20);
}

}  // namespace
}  // namespace korvel
