// The page's answer to a command: the JSON text the bridge parses, or the
// rejection message.

#include <gtest/gtest.h>

#include "bridge/page_call.hpp"

namespace korvel {
namespace {

TEST(PageAnswer, RawTextGoesToThePageUntouchedAndValuesAreWrittenOut) {
  const std::string text = R"({"z": [1,  2], "a": "\u00e9"})";
  const PageAnswer raw = page_answer(CommandValue(RawJson{text}));
  EXPECT_TRUE(raw.ok);
  EXPECT_EQ(raw.text, text);

  const PageAnswer value = page_answer(Json{{"z", 1}, {"a", "\xFF"}});
  EXPECT_TRUE(value.ok);
  EXPECT_EQ(value.text, "{\"a\":\"\xEF\xBF\xBD\",\"z\":1}");

  const PageAnswer refused = page_answer(std::unexpected(std::string("浏览器操作失败")));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "浏览器操作失败");
}

}  // namespace
}  // namespace korvel
