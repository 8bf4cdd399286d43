// Conformance with the web-platform-tests URL data: urltestdata.json (the URL
// constructor) and toascii.json (host parsing / domain to ASCII).
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "url/url.hpp"
#include "wpt_data.hpp"

namespace korvel::url {
namespace {

using testing::ExactBuffer;
using testing::load_wpt_json;

[[nodiscard]] std::expected<Url, ParseError> parse_exact(std::string_view input, const Url* base = nullptr) {
  const ExactBuffer buffer{input};
  return parse(buffer.view(), base);
}

// The URL API getter a urltestdata.json field is compared with.
[[nodiscard]] std::optional<std::string> getter(const Url& url, std::string_view field) {
  if (field == "href") return url.href();
  if (field == "origin") return url.origin();
  if (field == "protocol") return url.protocol();
  if (field == "username") return url.username();
  if (field == "password") return url.password();
  if (field == "host") return url.host();
  if (field == "hostname") return url.hostname();
  if (field == "port") return url.port();
  if (field == "pathname") return url.pathname();
  if (field == "search") return url.search();
  if (field == "hash") return url.hash();
  return std::nullopt;
}

constexpr std::string_view url_fields[] = {"href",     "origin", "protocol", "username", "password", "host",
                                           "hostname", "port",   "pathname", "search",   "hash"};

// Mirrors url-constructor.any.js: `new URL(input, base)` either throws (when
// "failure" is set; a base that fails to parse also counts) or yields a URL
// whose getters equal every field the case gives.
TEST(UrlWpt, UrlTestData) {
  const auto data = load_wpt_json("urltestdata.json");
  ASSERT_TRUE(data.has_value()) << data.error();
  ASSERT_TRUE(data->is_array());

  int checked = 0;
  int failed = 0;
  for (const auto& test_case : *data) {
    if (test_case.is_string()) {
      continue;  // a comment
    }
    ++checked;
    const std::string input = test_case.at("input").get<std::string>();
    const auto& base_field = test_case.at("base");
    const bool expect_failure = test_case.value("failure", false);
    std::string description = "input <" + input + ">";

    std::optional<Url> base;
    if (!base_field.is_null()) {
      description += " base <" + base_field.get<std::string>() + ">";
      auto parsed_base = parse_exact(base_field.get<std::string>());
      if (!parsed_base) {
        if (!expect_failure) {
          ++failed;
          ADD_FAILURE() << description << ": the base failed to parse (" << describe(parsed_base.error())
                        << ")";
        }
        continue;
      }
      base = std::move(*parsed_base);
    }

    const auto url = parse_exact(input, base ? &*base : nullptr);
    if (expect_failure) {
      if (url) {
        ++failed;
        ADD_FAILURE() << description << ": expected failure, got <" << url->href() << ">";
      }
      continue;
    }
    if (!url) {
      ++failed;
      ADD_FAILURE() << description << ": failed to parse (" << describe(url.error()) << "), expected <"
                    << test_case.value("href", "") << ">";
      continue;
    }
    std::string mismatches;
    for (const std::string_view field : url_fields) {
      const std::string key{field};
      if (!test_case.contains(key)) {
        continue;
      }
      const std::string expected = test_case.at(key).get<std::string>();
      const std::string actual = *getter(*url, field);
      if (actual != expected) {
        mismatches += "\n  " + key + ": expected <" + expected + "> got <" + actual + ">";
      }
    }
    if (!mismatches.empty()) {
      ++failed;
      ADD_FAILURE() << description << mismatches;
    }
  }
  std::cout << "[urltestdata.json] " << checked << " cases checked, " << failed << " failed\n";
}

// Mirrors toascii.window.js (the URL constructor part): "https://" + input +
// "/x" either fails (output null) or has host and hostname equal to output.
TEST(UrlWpt, ToAsciiData) {
  const auto data = load_wpt_json("toascii.json");
  ASSERT_TRUE(data.has_value()) << data.error();
  ASSERT_TRUE(data->is_array());

  int checked = 0;
  int failed = 0;
  for (const auto& test_case : *data) {
    if (test_case.is_string()) {
      continue;
    }
    ++checked;
    const std::string input = test_case.at("input").get<std::string>();
    const auto& output = test_case.at("output");
    const auto url = parse_exact("https://" + input + "/x");
    if (output.is_null()) {
      if (url) {
        ++failed;
        ADD_FAILURE() << "<" << input << ">: expected failure, got host <" << url->host() << ">";
      }
      continue;
    }
    const std::string expected = output.get<std::string>();
    if (!url) {
      ++failed;
      ADD_FAILURE() << "<" << input << ">: failed to parse (" << describe(url.error()) << "), expected host <"
                    << expected << ">";
      continue;
    }
    if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x" ||
        url->href() != "https://" + expected + "/x") {
      ++failed;
      ADD_FAILURE() << "<" << input << ">: expected host <" << expected << ">, got host <" << url->host()
                    << "> hostname <" << url->hostname() << "> href <" << url->href() << ">";
    }
  }
  std::cout << "[toascii.json] " << checked << " cases checked, " << failed << " failed\n";
}

}  // namespace
}  // namespace korvel::url
