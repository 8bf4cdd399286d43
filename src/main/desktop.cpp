#include "main/desktop.hpp"

#include <algorithm>

namespace korvel {

namespace {

constexpr std::string_view english = "en_US";

// "zh_CN.UTF-8@pinyin" is "zh_CN"; nothing for the portable locales, which
// name no language.
std::string language_of(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  return std::string(locale);
}

}  // namespace

std::vector<std::string> spell_checking_languages(std::span<const std::string> locale_names) {
  std::vector<std::string> languages;
  for (const std::string& name : locale_names) {
    if (std::string language = language_of(name); !language.empty()) {
      languages.push_back(std::move(language));
      break;
    }
  }
  const bool has_english = std::any_of(languages.begin(), languages.end(), [](const std::string& language) {
    return language == "en" || language.starts_with("en_");
  });
  if (!has_english) languages.emplace_back(english);
  return languages;
}

unsigned unread_count(std::string_view title) {
  while (!title.empty() && (title.front() == ' ' || title.front() == '\t')) title.remove_prefix(1);
  if (!title.starts_with('(')) return 0;
  title.remove_prefix(1);
  unsigned count = 0;
  std::size_t digits = 0;
  // More than nine digits is no count WhatsApp shows.
  while (digits < title.size() && digits < 10 && title[digits] >= '0' && title[digits] <= '9')
    count = count * 10 + static_cast<unsigned>(title[digits++] - '0');
  if (digits == 0 || digits == 10 || digits >= title.size() || title[digits] != ')') return 0;
  return count;
}

}  // namespace korvel
