#include "wpt_data.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

namespace korvel::url::testing {
namespace {

[[nodiscard]] bool parse_hex4(std::string_view text, std::size_t at, unsigned& value) {
  if (at + 4 > text.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  return true;
}

}  // namespace

std::filesystem::path wpt_data_dir() { return std::filesystem::path{KORVEL_WPT_DATA_DIR}; }

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // In valid JSON a backslash only occurs inside strings, always as the
    // start of an escape; "\\u" is an escaped backslash followed by 'u'.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    unsigned unit = 0;
    if (text[i + 1] != 'u' || !parse_hex4(text, i + 2, unit)) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    unsigned next = 0;
    if (high && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        parse_hex4(text, i + 8, next) && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));  // a proper surrogate pair
      i += 12;
      continue;
    }
    if (high || low) {
      out += "\\uFFFD";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

std::expected<nlohmann::json, std::string> load_wpt_json(std::string_view file_name) {
  const std::filesystem::path path = wpt_data_dir() / file_name;
  std::ifstream stream{path, std::ios::binary};
  if (!stream) {
    return std::unexpected("cannot open " + path.string());
  }
  std::ostringstream contents;
  contents << stream.rdbuf();
  try {
    return nlohmann::json::parse(replace_lone_surrogate_escapes(contents.str()));
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(path.string() + ": " + error.what());
  }
}

ExactBuffer::ExactBuffer(std::string_view text)
    : data_(std::make_unique_for_overwrite<char[]>(text.size())), size_(text.size()) {
  if (size_ != 0) {
    std::memcpy(data_.get(), text.data(), size_);
  }
}

}  // namespace korvel::url::testing
