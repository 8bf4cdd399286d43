#pragma once

// Readable names for the cases of parameterised tables, made from each case's
// own data, so a failure and ctest's listing say which case it was.
//
//   INSTANTIATE_TEST_SUITE_P(Table, Membership, testing::Values(...),
//                            testing_support::name_by<MembershipCase>(
//                                [](const MembershipCase& c) { return param_name(c.url); }));

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace korvel::testing_support {

inline bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters and digits as they are; every run of other bytes becomes one
// underscore (none at the start, so "/" and "" still differ at the end). For
// URLs, JSON and prose, whose punctuation does not tell the cases of a table
// apart.
inline std::string param_name(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (name_character(c))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  return name.empty() ? "empty" : name;
}

// Every byte that is not a letter or digit spelled out between underscores
// (".": "dot", "/": "slash", any other: "x" and its hex value), for
// tables whose cases differ in exactly those bytes.
inline std::string spelled_param_name(std::string_view text) {
  std::string name;
  auto token = [&name](std::string_view word) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += word;
    name += '_';
  };
  for (char c : text) {
    if (name_character(c)) {
      name += c;
      continue;
    }
    switch (c) {
      case '.':
        token("dot");
        break;
      case '+':
        token("plus");
        break;
      case '-':
        token("minus");
        break;
      case ' ':
        token("space");
        break;
      case '_':
        token("underscore");
        break;
      case '/':
        token("slash");
        break;
      case ':':
        token("colon");
        break;
      case '?':
        token("query");
        break;
      case '#':
        token("hash");
        break;
      case '@':
        token("at");
        break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
        token(hex);
      }
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

// The fourth argument of INSTANTIATE_TEST_SUITE_P: the name `describe` gives
// each case's data.
template <class Param, class Describe>
auto name_by(Describe describe) {
  return [describe](const ::testing::TestParamInfo<Param>& info) { return describe(info.param); };
}

}  // namespace korvel::testing_support
