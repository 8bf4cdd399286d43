#pragma once

// The four commands of the ERP login pages and their arguments.

#include <string>
#include <string_view>

#include "foundation/command.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/runtime.hpp"

namespace korvel::saved_logins {

// The two ERP pages that manage saved logins. Listing and saving are offered
// on both; reading a password and forgetting an account only on the sign-in
// page itself.
inline constexpr std::string_view login_path = contract::login_path;
inline constexpr std::string_view change_password_path = contract::change_password_path;

struct SavedLoginReadArgs {
  std::string email;
};
struct SavedLoginWriteArgs {
  std::string email;
  std::string password;
};
struct SavedLoginRemoveArgs {
  std::string email;
};

[[nodiscard]] Task<CommandResult> saved_logins(CommandContext context, NoArgs args = {});
[[nodiscard]] Task<CommandResult> saved_login_read(CommandContext context, SavedLoginReadArgs args);
[[nodiscard]] Task<CommandResult> saved_login_write(CommandContext context, SavedLoginWriteArgs args);
[[nodiscard]] Task<CommandResult> saved_login_remove(CommandContext context, SavedLoginRemoveArgs args);

}  // namespace korvel::saved_logins
