#pragma once

// The three commands of the ERP's WhatsApp workspace and their arguments.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "foundation/command.hpp"
#include "foundation/runtime.hpp"

namespace korvel::whatsapp_browser {

struct WhatsappBindArgs {
  std::string ticket;
};
struct WhatsappViewArgs {
  std::string action;
  std::optional<double> x, y, width, height;
  std::optional<std::vector<std::array<double, 4>>> covers;
  std::optional<std::string> user_agent;
};
struct WhatsappAssistArgs {
  std::string action;
  std::optional<std::string> key, id, text;
  std::optional<Json> items;  // an array
  std::optional<Json> file;   // any JSON value but null
  std::optional<bool> observe_audio;
  std::optional<std::string> language;
};

[[nodiscard]] Task<CommandResult> whatsapp_bind(CommandContext context, WhatsappBindArgs args);
[[nodiscard]] Task<CommandResult> whatsapp_view(CommandContext context, WhatsappViewArgs args);
[[nodiscard]] Task<CommandResult> whatsapp_assist(CommandContext context, WhatsappAssistArgs args);

}  // namespace korvel::whatsapp_browser
