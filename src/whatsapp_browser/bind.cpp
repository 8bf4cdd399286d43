#include "whatsapp_browser/commands.hpp"

namespace korvel::whatsapp_browser {

// Placeholder body until the pane binding lands.
Task<CommandResult> whatsapp_bind(CommandContext, WhatsappBindArgs) {
  co_return std::unexpected("whatsapp_bind is not built yet");
}

}  // namespace korvel::whatsapp_browser
