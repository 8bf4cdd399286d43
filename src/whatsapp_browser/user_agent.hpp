#pragma once

// The user agent the pane presents to WhatsApp Web, and what the system can
// tell about the pane's web data. Nothing here keeps state or caches: every
// probe reads the system again each time a pane is created.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel::whatsapp_browser {

// Answers the installed Safari's short version ("17.4.1"), or nothing.
using SafariVersionProbe = std::function<std::optional<std::string>()>;

// The page's user agent cut after its WebKit version and completed with
// Safari's Version and Safari tokens; nothing when the page's user agent is
// not a well-formed Macintosh WebKit one or no Safari version is found, and
// the pane then keeps the web view's own user agent.
[[nodiscard]] std::optional<std::string> safari_user_agent(std::string_view page_user_agent,
                                                           const SafariVersionProbe& probe);
// The same with the system's Safari.
[[nodiscard]] std::optional<std::string> safari_user_agent(std::string_view page_user_agent);

// Where Safari's bundle information is looked for, in this order.
inline constexpr std::array<std::string_view, 2> safari_info_plists = {
    "/Applications/Safari.app/Contents/Info.plist",
    "/System/Applications/Safari.app/Contents/Info.plist",
};

// The first of `plists` that is a readable property list (XML or binary)
// whose top-level dictionary has a "CFBundleShortVersionString" made only of
// digits and dots answers it; nothing when none does.
[[nodiscard]] std::optional<std::string> safari_version(std::span<const std::filesystem::path> plists);
// The same over safari_info_plists. Linux has no Safari, so this answers
// nothing there.
[[nodiscard]] std::optional<std::string> safari_version();

// Whether the pane may keep its web data in a persistent store of its own
// per profile. WebKitGTK 6.0 always can (a network session per data
// directory); the macOS rule needs major version 14 or later.
[[nodiscard]] bool supports_profile_stores();

// The macOS version rule on the output of "sw_vers -productVersion": the
// text before the first "." as a decimal unsigned 32-bit number, an optional
// leading "+" allowed and no white space trimmed; nothing when the output is
// not UTF-8 or does not read as such a number.
[[nodiscard]] std::optional<std::uint32_t> parse_major_version(std::string_view output);

}  // namespace korvel::whatsapp_browser
