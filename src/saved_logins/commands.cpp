#include "saved_logins/commands.hpp"

namespace korvel::saved_logins {

// Placeholder bodies until the saved-login store lands.
Task<CommandResult> saved_logins(CommandContext) { co_return std::unexpected("saved_logins is not built yet"); }
Task<CommandResult> saved_login_read(CommandContext, SavedLoginReadArgs) {
  co_return std::unexpected("saved_login_read is not built yet");
}
Task<CommandResult> saved_login_write(CommandContext, SavedLoginWriteArgs) {
  co_return std::unexpected("saved_login_write is not built yet");
}
Task<CommandResult> saved_login_remove(CommandContext, SavedLoginRemoveArgs) {
  co_return std::unexpected("saved_login_remove is not built yet");
}

}  // namespace korvel::saved_logins
