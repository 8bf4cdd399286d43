#pragma once

// What the client tells the desktop besides its window: the languages it
// checks spelling in, and the unread count that the launcher shows.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The languages spelling is checked in, for a user whose locale names are
// `locale_names` as GLib lists them, most preferred first ("zh_CN.UTF-8",
// "zh_CN", "zh", "C"): the locale's own language ("zh_CN"), then English
// ("en_US"), which the users write to their customers in, unless the
// locale's language is English already. The engine skips a language without
// a dictionary (there is none for Chinese), so English is always checked.
[[nodiscard]] std::vector<std::string> spell_checking_languages(std::span<const std::string> locale_names);

// The unread count that WhatsApp Web shows at the start of its document
// title ("(3) WhatsApp" is 3); 0 for a title without one.
[[nodiscard]] unsigned unread_count(std::string_view title);

}  // namespace korvel
