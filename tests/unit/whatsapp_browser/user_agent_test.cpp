// The pane's user agent, the Safari version read from property lists of
// both encodings, and the macOS version rule.

#include "whatsapp_browser/user_agent.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/param_names.hpp"

namespace korvel::whatsapp_browser {
namespace {

namespace fs = std::filesystem;

const std::string mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";

struct AgentCase {
  std::string name;
  std::string page;
  std::optional<std::string> expected;
};

class SafariUserAgent : public testing::TestWithParam<AgentCase> {};

TEST_P(SafariUserAgent, CutsAfterTheWebKitVersionAndAppendsSafarisTokens) {
  const AgentCase& c = GetParam();
  EXPECT_EQ(safari_user_agent(c.page, [] { return std::optional<std::string>("17.4.1"); }), c.expected)
      << c.page;
}

// A user agent of exactly `length` bytes, well formed.
std::string padded_to(std::size_t length) {
  const std::string tail = ") AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
  const std::string head = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

std::string completed(const std::string& up_to_khtml, const std::string& webkit) {
  return up_to_khtml + " (KHTML, like Gecko) Version/17.4.1 Safari/" + webkit;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafariUserAgent,
    testing::Values(
        AgentCase{"safari_marker_completed", mac + " AppleWebKit/605.1.15 (KHTML, like Gecko)",
                  completed(mac + " AppleWebKit/605.1.15", "605.1.15")},
        // Tokens after the marker are replaced, not repeated.
        AgentCase{"safari_tokens_replaced",
                  mac + " AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15",
                  completed(mac + " AppleWebKit/605.1.15", "605.1.15")},
        AgentCase{"chrome_tokens_replaced",
                  mac + " AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
                  completed(mac + " AppleWebKit/537.36", "537.36")},
        // Two WebKit markers before the KHTML marker: the last one counts.
        AgentCase{"last_webkit_marker_counts",
                  "Mozilla/5.0 (Macintosh; AppleWebKit/1.0) AppleWebKit/612.1 (KHTML, like Gecko)",
                  completed("Mozilla/5.0 (Macintosh; AppleWebKit/1.0) AppleWebKit/612.1", "612.1")},
        // Only the first KHTML marker counts.
        AgentCase{"first_khtml_marker_counts",
                  mac + " AppleWebKit/605 (KHTML, like Gecko) AppleWebKit/9 (KHTML, like Gecko)",
                  completed(mac + " AppleWebKit/605", "605")},
        AgentCase{"240_bytes", padded_to(240),
                  completed(padded_to(240).substr(0, padded_to(240).find(" (KHTML")), "605.1.15")},
        // Not the expected shape.
        AgentCase{"241_bytes", padded_to(241), std::nullopt},
        AgentCase{"linux_platform",
                  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 "
                  "Safari/605.1.15",
                  std::nullopt},
        AgentCase{"windows_platform",
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)",
                  std::nullopt},
        AgentCase{"lower_case_mozilla",
                  "mozilla/5.0 (macintosh; Intel Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko)",
                  std::nullopt},
        AgentCase{"no_space_after_semicolon",
                  "Mozilla/5.0 (Macintosh;AppleWebKit/605.1.15 (KHTML, like Gecko)", std::nullopt},
        AgentCase{"webkit_version_with_plus", mac + " AppleWebKit/605.1.15+ (KHTML, like Gecko)",
                  std::nullopt},
        AgentCase{"webkit_version_with_letter", mac + " AppleWebKit/605.1.15b (KHTML, like Gecko)",
                  std::nullopt},
        AgentCase{"webkit_version_empty", mac + " AppleWebKit/ (KHTML, like Gecko)", std::nullopt},
        AgentCase{"no_khtml_marker", mac + " AppleWebKit/605.1.15", std::nullopt},
        AgentCase{"khtml_before_webkit", mac + " (KHTML, like Gecko) AppleWebKit/605.1.15", std::nullopt},
        AgentCase{"khtml_in_lower_case", mac + " AppleWebKit/605.1.15 (khtml, like gecko)", std::nullopt},
        AgentCase{"empty", "", std::nullopt},
        // Bytes outside printable ASCII anywhere in it.
        AgentCase{"non_ascii_letter",
                  "Mozilla/5.0 (Macintosh; Intel Mac OS X \xc3\xa9) AppleWebKit/605.1.15 (KHTML, like Gecko)",
                  std::nullopt},
        AgentCase{"zero_width_space", mac + " AppleWebKit/605.1.15 (KHTML, like Gecko) \xe2\x80\x8b",
                  std::nullopt},
        AgentCase{"tab", mac + "\t AppleWebKit/605.1.15 (KHTML, like Gecko)", std::nullopt},
        AgentCase{"delete_character", mac + " AppleWebKit/605.1.15 (KHTML, like Gecko)\x7f", std::nullopt},
        AgentCase{"trailing_newline", mac + " AppleWebKit/605.1.15 (KHTML, like Gecko)\n", std::nullopt}),
    testing_support::name_by<AgentCase>([](const AgentCase& c) {
      return testing_support::param_name(c.name);
    }));

TEST(SafariUserAgentProbe, IsAskedOnlyForAWellFormedAgentAndItsSilenceGivesNothing) {
  int asked = 0;
  auto silent = [&] {
    ++asked;
    return std::optional<std::string>();
  };
  EXPECT_EQ(
      safari_user_agent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", silent),
      std::nullopt);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(safari_user_agent(mac + " AppleWebKit/605.1.15 (KHTML, like Gecko)", silent), std::nullopt);
  EXPECT_EQ(asked, 1);
}

TEST(SafariUserAgentProbe, WithoutSafariThePaneKeepsTheDefaultAgent) {
  for (std::string_view plist : safari_info_plists) {
    if (fs::exists(plist)) GTEST_SKIP() << plist << " exists on this machine";
  }
  EXPECT_EQ(safari_version(), std::nullopt);
  EXPECT_EQ(safari_user_agent(mac + " AppleWebKit/605.1.15 (KHTML, like Gecko)"), std::nullopt);
}

// Property lists written with libplist, as Safari's bundle would carry them.
class InfoPlists : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/korvel-plist-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  enum class Encoding { xml, binary };

  fs::path write(const std::string& name, plist_t root, Encoding encoding) {
    char* data = nullptr;
    uint32_t length = 0;
    if (encoding == Encoding::xml)
      plist_to_xml(root, &data, &length);
    else
      plist_to_bin(root, &data, &length);
    plist_free(root);
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(data, length);
    if (encoding == Encoding::xml)
      plist_to_xml_free(data);
    else
      plist_to_bin_free(data);
    return path;
  }

  static plist_t bundle(plist_t version) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.apple.Safari"));
    if (version != nullptr) plist_dict_set_item(dict, "CFBundleShortVersionString", version);
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("19618.1.15.11.14"));
    return dict;
  }

  fs::path version(const std::string& name, const std::string& text, Encoding encoding) {
    return write(name, bundle(plist_new_string(text.c_str())), encoding);
  }

  fs::path raw(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::optional<std::string> probe(std::vector<fs::path> paths) { return safari_version(paths); }

  fs::path dir_;
};

TEST_F(InfoPlists, TheFirstUsableVersionWinsInBothEncodings) {
  constexpr Encoding xml = Encoding::xml, binary = Encoding::binary;
  const fs::path x = version("xml.plist", "17.4.1", xml);
  const fs::path b = version("bin.plist", "18.0", binary);
  const fs::path missing = dir_ / "missing.plist";

  struct Case {
    std::string name;
    std::vector<fs::path> paths;
    std::optional<std::string> expected;
  } cases[] = {
      {"xml", {x, b}, "17.4.1"},
      {"binary", {b, x}, "18.0"},
      {"first missing", {missing, x}, "17.4.1"},
      {"first empty (xml)", {version("empty.plist", "", xml), b}, "18.0"},
      {"first empty (binary)", {version("empty.bplist", "", binary), x}, "17.4.1"},
      {"first not numeric (xml)", {version("beta.plist", "17.4 beta", xml), b}, "18.0"},
      {"first not numeric (binary)", {version("comma.bplist", "17,4", binary), x}, "17.4.1"},
      {"first with a sign", {version("plus.plist", "+17", xml), b}, "18.0"},
      {"first without the key", {write("nokey.plist", bundle(nullptr), xml), b}, "18.0"},
      {"first an integer", {write("int.bplist", bundle(plist_new_uint(17)), binary), x}, "17.4.1"},
      {"first an array", {write("array.plist", plist_new_array(), xml), b}, "18.0"},
      {"first not a plist", {raw("junk.plist", "CFBundleShortVersionString = 17.4;\x01"), b}, "18.0"},
      {"first truncated binary", {raw("cut.bplist", "bplist00\x01\x02"), x}, "17.4.1"},
      {"first empty file", {raw("zero.plist", ""), x}, "17.4.1"},
      {"first a directory", {dir_, x}, "17.4.1"},
      {"dots only", {version("dots.plist", "1.", xml), x}, "1."},
      {"both missing", {missing, missing}, std::nullopt},
      {"neither usable", {version("e2.plist", "", xml), version("x2.bplist", "x", binary)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(probe(c.paths), c.expected) << c.name;
}

struct VersionCase {
  std::string output;
  std::optional<std::uint32_t> expected;
};

class MajorVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(MajorVersion, ReadsTheNumberBeforeTheFirstDot) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(parse_major_version(c.output), c.expected) << testing::PrintToString(c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MajorVersion,
    testing::Values(VersionCase{"14.5\n", 14}, VersionCase{"14\n", std::nullopt}, VersionCase{"26.0", 26},
                    VersionCase{"26", 26}, VersionCase{"13.6.7\n", 13}, VersionCase{"+14.5", 14},
                    VersionCase{"014.1", 14}, VersionCase{"0", 0}, VersionCase{"4294967295.1", 4294967295u},
                    VersionCase{"4294967296.1", std::nullopt},
                    VersionCase{"99999999999999999999", std::nullopt}, VersionCase{"++14", std::nullopt},
                    VersionCase{"+", std::nullopt}, VersionCase{"-14.5", std::nullopt},
                    VersionCase{" 14.5", std::nullopt}, VersionCase{"14 .5", std::nullopt},
                    VersionCase{"", std::nullopt}, VersionCase{".5", std::nullopt},
                    VersionCase{"1a.0", std::nullopt},
                    VersionCase{"\xd9\xa1\xd9\xa4.5", std::nullopt},    // Arabic-Indic digits
                    VersionCase{"14.\xc3\xa9", 14},                     // valid UTF-8
                    VersionCase{"14.\xff", std::nullopt},               // invalid after the dot
                    VersionCase{"14.5\xc0\xae", std::nullopt},          // overlong
                    VersionCase{"14.5\xed\xa0\x80", std::nullopt},      // surrogate
                    VersionCase{"14.5\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF
                    VersionCase{"14.5\xe2\x82", std::nullopt}),         // cut short
    testing_support::name_by<VersionCase>([](const VersionCase& c) {
      return testing_support::spelled_param_name(c.output);
    }));

}  // namespace
}  // namespace korvel::whatsapp_browser
