// Conformance with the web-platform-tests URL Pattern data
// (urlpatterntestdata.json), for the cases within what UrlPattern supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>

#include "url/url_pattern.hpp"
#include "wpt_data.hpp"

namespace korvel::url {
namespace {

using nlohmann::json;
using testing::ExactBuffer;
using testing::load_wpt_json;

constexpr std::array<std::string_view, 8> component_names = {"protocol", "username", "password", "hostname",
                                                             "port",     "pathname", "search",   "hash"};

// Pattern syntax UrlPattern supports: fixed text (including "\x" escapes
// and "{...}" groups of plain text, which the filter leaves out for
// simplicity) and "*" wildcards that carry no modifier. A character filter
// is used rather than UrlPattern itself, so that a wrongly rejected pattern
// shows up as a failure instead of being filtered out:
//   - no "(", ")", "{", "}" or "+" (regexp groups, groups, modifiers);
//   - no ":" starting a name (":id");
//   - no "*" directly followed by "*" or "?" (a modifier on the wildcard);
//   - in a dictionary component, no "?" at all (a modifier); in a
//     constructor string "?" outside those positions separates the search.
[[nodiscard]] bool uses_supported_syntax(std::string_view pattern, bool constructor_string) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '\\') {
      ++i;  // escaped: fixed text
      continue;
    }
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+') {
      return false;
    }
    if (c == ':' && (std::isalpha(static_cast<unsigned char>(next)) != 0 || next == '_' || next == '$' ||
                     static_cast<unsigned char>(next) >= 0x80)) {
      return false;
    }
    if (c == '*' && (next == '*' || next == '?')) {
      return false;
    }
    if (c == '?' && !constructor_string) {
      return false;
    }
  }
  return true;
}

// The supported input shapes: pattern is [constructor string] or
// [dictionary of components] (no base URL, no options); inputs, when given,
// are [URL string] or [URL string, base URL string]; "test() throws" cases
// (expected_match "error") are left out.
[[nodiscard]] bool is_supported_case(const json& test_case) {
  const json& pattern = test_case.at("pattern");
  if (!pattern.is_array() || pattern.size() != 1) {
    return false;
  }
  if (pattern[0].is_string()) {
    if (!uses_supported_syntax(pattern[0].get<std::string>(), true)) {
      return false;
    }
  } else if (pattern[0].is_object()) {
    for (const auto& [key, value] : pattern[0].items()) {
      if (std::find(component_names.begin(), component_names.end(), key) == component_names.end() ||
          !value.is_string() || !uses_supported_syntax(value.get<std::string>(), false)) {
        return false;
      }
    }
  } else {
    return false;
  }
  if (test_case.contains("inputs")) {
    const json& inputs = test_case.at("inputs");
    if (!inputs.is_array() || inputs.empty() || inputs.size() > 2) {
      return false;
    }
    for (const json& input : inputs) {
      if (!input.is_string()) {
        return false;
      }
    }
  }
  const json expected_match = test_case.value("expected_match", json{});
  return !(expected_match.is_string() && expected_match.get<std::string>() == "error");
}

[[nodiscard]] std::expected<UrlPattern, std::string> create_pattern(const json& pattern) {
  if (pattern.is_string()) {
    const ExactBuffer buffer{pattern.get<std::string>()};
    return UrlPattern::create(buffer.view());
  }
  UrlPatternInit init;
  std::array<std::optional<std::string>*, 8> fields = {&init.protocol, &init.username, &init.password,
                                                       &init.hostname, &init.port,     &init.pathname,
                                                       &init.search,   &init.hash};
  for (std::size_t i = 0; i < component_names.size(); ++i) {
    const std::string key{component_names[i]};
    if (pattern.contains(key)) {
      *fields[i] = pattern.at(key).get<std::string>();
    }
  }
  return UrlPattern::create(init);
}

[[nodiscard]] const std::string& pattern_component(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return pattern.protocol();
  if (name == "username") return pattern.username();
  if (name == "password") return pattern.password();
  if (name == "hostname") return pattern.hostname();
  if (name == "port") return pattern.port();
  if (name == "pathname") return pattern.pathname();
  if (name == "search") return pattern.search();
  return pattern.hash();
}

// Mirrors urlpattern.any.js for the supported cases: construction fails
// when expected_obj is "error"; otherwise the normalized component patterns
// equal expected_obj (and exactly_empty_components are empty), and test()
// of the inputs is true exactly when expected_match is an object.
TEST(UrlPatternWpt, UrlPatternTestData) {
  const auto data = load_wpt_json("urlpatterntestdata.json");
  ASSERT_TRUE(data.has_value()) << data.error();
  ASSERT_TRUE(data->is_array());

  int checked = 0;
  int failed = 0;
  for (const json& test_case : *data) {
    if (!test_case.is_object() || !is_supported_case(test_case)) {
      continue;
    }
    ++checked;
    const std::string description =
        "pattern " + test_case.at("pattern").dump() +
        (test_case.contains("inputs") ? " inputs " + test_case.at("inputs").dump() : std::string{});
    const json expected_obj = test_case.value("expected_obj", json::object());
    const auto pattern = create_pattern(test_case.at("pattern")[0]);

    if (expected_obj.is_string() && expected_obj.get<std::string>() == "error") {
      if (pattern) {
        ++failed;
        ADD_FAILURE() << description << ": expected construction to fail";
      }
      continue;
    }
    if (!pattern) {
      ++failed;
      ADD_FAILURE() << description << ": construction failed: " << pattern.error();
      continue;
    }

    std::string mismatches;
    for (const auto& [name, value] : expected_obj.items()) {
      const std::string actual = pattern_component(*pattern, name);
      if (actual != value.get<std::string>()) {
        mismatches += "\n  " + name + ": expected <" + value.get<std::string>() + "> got <" + actual + ">";
      }
    }
    for (const json& name : test_case.value("exactly_empty_components", json::array())) {
      const std::string actual = pattern_component(*pattern, name.get<std::string>());
      if (!actual.empty()) {
        mismatches += "\n  " + name.get<std::string>() + ": expected empty, got <" + actual + ">";
      }
    }
    if (test_case.contains("inputs")) {
      const json& inputs = test_case.at("inputs");
      const bool expect_match = test_case.value("expected_match", json{}).is_object();
      bool matched = false;
      std::optional<Url> base;
      bool base_ok = true;
      if (inputs.size() == 2) {
        const ExactBuffer base_buffer{inputs[1].get<std::string>()};
        auto parsed = parse(base_buffer.view());
        base_ok = parsed.has_value();
        if (parsed) {
          base = std::move(*parsed);
        }
      }
      if (base_ok) {
        const ExactBuffer input_buffer{inputs[0].get<std::string>()};
        matched = pattern->test(input_buffer.view(), base ? &*base : nullptr);
      }
      if (matched != expect_match) {
        mismatches += std::string{"\n  test(): expected "} + (expect_match ? "a match" : "no match") +
                      ", got " + (matched ? "a match" : "no match");
      }
    }
    if (!mismatches.empty()) {
      ++failed;
      ADD_FAILURE() << description << mismatches;
    }
  }
  std::cout << "[urlpatterntestdata.json] " << checked << " supported cases checked, " << failed
            << " failed\n";
}

}  // namespace
}  // namespace korvel::url
