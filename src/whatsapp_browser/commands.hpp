#pragma once

// The three commands of the ERP's WhatsApp workspace.

#include "main/commands.hpp"

namespace korvel::whatsapp_browser {

[[nodiscard]] Task<CommandResult> whatsapp_bind(CommandContext context, WhatsappBindArgs args);
[[nodiscard]] Task<CommandResult> whatsapp_view(CommandContext context, WhatsappViewArgs args);
[[nodiscard]] Task<CommandResult> whatsapp_assist(CommandContext context, WhatsappAssistArgs args);

}  // namespace korvel::whatsapp_browser
