#include "whatsapp_browser/commands.hpp"

namespace korvel::whatsapp_browser {

// The pane's placement and the assistant come later; until then the page is
// told so instead of being left waiting.
Task<CommandResult> whatsapp_view(CommandContext, WhatsappViewArgs) {
  co_return std::unexpected("whatsapp_view is not built yet");
}

Task<CommandResult> whatsapp_assist(CommandContext, WhatsappAssistArgs) {
  co_return std::unexpected("whatsapp_assist is not built yet");
}

}  // namespace korvel::whatsapp_browser
