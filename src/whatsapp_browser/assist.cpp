#include "whatsapp_browser/commands.hpp"

namespace korvel::whatsapp_browser {

// The assistant comes with the pane; until then the page is told so instead
// of being left waiting.
Task<CommandResult> whatsapp_assist(CommandContext, WhatsappAssistArgs) {
  co_return std::unexpected(std::string("whatsapp_assist is not built yet"));
}

}  // namespace korvel::whatsapp_browser
