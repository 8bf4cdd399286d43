#pragma once

// The saved-login store on the Secret Service (libsecret).

#include <memory>

#include "saved_logins/store.hpp"

namespace korvel::saved_logins {

// The managed SavedLogins of the running client, backed by the user's
// default Secret Service collection.
[[nodiscard]] std::shared_ptr<SavedLogins> create_saved_logins();

}  // namespace korvel::saved_logins
