#pragma once

// The command whatsapp_view and its arguments, and the limits on where the
// workspace page may put the pane: its rectangle and the page elements that
// cover it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/command.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/runtime.hpp"
#include "url/url.hpp"

namespace korvel::whatsapp_browser {

struct WhatsappViewArgs {
  std::string action;
  std::optional<double> x, y, width, height;
  std::optional<std::vector<std::array<double, 4>>> covers;
  std::optional<std::string> user_agent;
};

[[nodiscard]] Task<CommandResult> whatsapp_view(CommandContext context, WhatsappViewArgs args);

// The largest coordinate or size the page may give, in logical points.
inline constexpr double max_extent = contract::max_extent;
// The smallest width and height of the pane.
inline constexpr double min_size = contract::min_pane_size;
// The most covers one placement may carry.
inline constexpr std::size_t max_covers = contract::max_covers;
// How far a cover may reach past the pane's area, for the page's rounding.
inline constexpr double cover_slack = 0.001;

// True when all four are present and inside the limits: x and y finite in
// 0..16000 (-0 counts as 0), width and height finite in 48..16000.
[[nodiscard]] bool valid_geometry(std::optional<double> x, std::optional<double> y,
                                  std::optional<double> width, std::optional<double> height);

// True when there are at most two covers, each [x, y, width, height] finite,
// not negative, and inside the pane's area give or take `cover_slack`.
[[nodiscard]] bool valid_covers(const std::vector<std::array<double, 4>>& covers, double width,
                                double height);

// True exactly when the URL is https on the WhatsApp Web origin's host, on
// port 443 or none, with no user name and no password.
[[nodiscard]] bool whatsapp_origin(const url::Url& url);
[[nodiscard]] bool whatsapp_origin(std::string_view url_text);

// The pane's data store identifier: the profile's 32 hexadecimal characters
// read in pairs, first pair first; nothing when a pair is not hexadecimal.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> data_store_identifier(std::string_view profile);

// The identifier as a UUID in lower case ("8-4-4-4-12"), which names the
// store's folders.
[[nodiscard]] std::string uuid_text(const std::array<std::uint8_t, 16>& identifier);

// The script that tells the ERP page that WhatsApp Web started (false) or
// finished (true) loading.
[[nodiscard]] std::string load_event_script(bool loaded);

}  // namespace korvel::whatsapp_browser
