#pragma once

// The command whatsapp_bind and its arguments: the workspace page exchanges a
// ticket for a leased profile under which the pane may be shown.

#include <string>

#include "foundation/command.hpp"
#include "foundation/runtime.hpp"

namespace korvel::whatsapp_browser {

struct WhatsappBindArgs {
  std::string ticket;
};

[[nodiscard]] Task<CommandResult> whatsapp_bind(CommandContext context, WhatsappBindArgs args);

}  // namespace korvel::whatsapp_browser
