// The one UTF-8 module: what counts as well-formed, how long text is in
// scalar values, and where it may be cut.

#include "foundation/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/param_names.hpp"

namespace korvel {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::optional<std::size_t> scalars;  // nothing: not well-formed
};

class Utf8Table : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, CountsScalarValuesOfWellFormedTextOnly) {
  const Utf8Case& c = GetParam();
  // An exactly sized copy, so an over-read shows under AddressSanitizer.
  auto copy = std::make_unique<char[]>(c.bytes.size());
  std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
  std::string_view text(copy.get(), c.bytes.size());
  EXPECT_EQ(utf8::scalar_count(text), c.scalars);
  EXPECT_EQ(utf8::valid(text), c.scalars.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Table,
                         testing::Values(Utf8Case{"empty", "", 0}, Utf8Case{"ascii", "abc", 3},
                                         Utf8Case{"two_byte", "\xC3\xA9", 1},
                                         Utf8Case{"chinese", "\xE5\xB2\x9A\xE8\x88\x9F", 2},
                                         Utf8Case{"emoji_is_one_scalar", "\xF0\x9F\x98\x80", 1},
                                         Utf8Case{"highest_scalar", "\xF4\x8F\xBF\xBF", 1},
                                         Utf8Case{"nul_is_text", std::string("a\0b", 3), 3},
                                         Utf8Case{"stray_continuation", "\x80", std::nullopt},
                                         Utf8Case{"overlong_slash", "\xC0\xAF", std::nullopt},
                                         Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", std::nullopt},
                                         Utf8Case{"surrogate", "\xED\xA0\x80", std::nullopt},
                                         Utf8Case{"above_10FFFF", "\xF4\x90\x80\x80", std::nullopt},
                                         Utf8Case{"truncated_at_end", "ab\xE5\xB2", std::nullopt},
                                         Utf8Case{"lead_byte_F5", "\xF5\x80\x80\x80", std::nullopt}),
                         testing_support::name_by<Utf8Case>([](const Utf8Case& c) {
                           return testing_support::param_name(c.name);
                         }));

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  const std::string text =
      "a\xE5\xB2\x9A"
      "b";  // a 岚 b
  EXPECT_EQ(utf8::prefix(text, 0), "");
  EXPECT_EQ(utf8::prefix(text, 1), "a");
  EXPECT_EQ(utf8::prefix(text, 2), "a");
  EXPECT_EQ(utf8::prefix(text, 3), "a");
  EXPECT_EQ(utf8::prefix(text, 4), "a\xE5\xB2\x9A");
  EXPECT_EQ(utf8::prefix(text, 99), text);
}

}  // namespace
}  // namespace korvel
