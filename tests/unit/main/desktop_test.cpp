#include "main/desktop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(SpellCheckingLanguages, AreTheLocalesLanguageAndEnglish) {
  struct Case {
    std::vector<std::string> locale_names;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh_CN", "en_US"}},
      {{"zh_TW.UTF-8", "zh_TW", "zh", "C"}, {"zh_TW", "en_US"}},
      {{"de_DE.UTF-8@euro", "de_DE", "de", "C"}, {"de_DE", "en_US"}},
      // English users check English only, in their own variant.
      {{"en_GB.UTF-8", "en_GB", "en", "C"}, {"en_GB"}},
      {{"en", "C"}, {"en"}},
      // No language at all: English.
      {{"C.UTF-8", "C"}, {"en_US"}},
      {{"POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spell_checking_languages(c.locale_names), c.expected)
        << (c.locale_names.empty() ? "(none)" : c.locale_names.front());
  }
}

TEST(UnreadCount, IsTheNumberInParenthesesAtTheStartOfTheTitle) {
  struct Case {
    std::string title;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"(3) WhatsApp", 3},
      {"(120) WhatsApp", 120},
      {" (7) WhatsApp", 7},
      {"(0) WhatsApp", 0},
      {"WhatsApp", 0},
      {"", 0},
      {"()", 0},
      {"(3", 0},
      {"(3x) WhatsApp", 0},
      {"(-3) WhatsApp", 0},
      {"WhatsApp (3)", 0},
      {"(999999999) WhatsApp", 999999999},
      // More digits than any count: not a count, and no overflow.
      {"(99999999999999999999) WhatsApp", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(unread_count(c.title), c.expected) << c.title;
}

}  // namespace
}  // namespace korvel
