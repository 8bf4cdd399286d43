#pragma once

// The four commands of the ERP login pages.

#include "main/commands.hpp"

namespace korvel::saved_logins {

[[nodiscard]] Task<CommandResult> saved_logins(CommandContext context);
[[nodiscard]] Task<CommandResult> saved_login_read(CommandContext context, SavedLoginReadArgs args);
[[nodiscard]] Task<CommandResult> saved_login_write(CommandContext context, SavedLoginWriteArgs args);
[[nodiscard]] Task<CommandResult> saved_login_remove(CommandContext context, SavedLoginRemoveArgs args);

}  // namespace korvel::saved_logins
