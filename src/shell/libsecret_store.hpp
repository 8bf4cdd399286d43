#pragma once

// The saved-login store on the Secret Service (libsecret): one item per
// account in the default collection, with the attributes "service" (the
// client's fixed service name) and "account" (the normalised address).

#include <memory>

#include "saved_logins/store.hpp"

namespace korvel::saved_logins {

// The user's Secret Service. It never prompts: storing into a locked or
// missing default collection, reading or deleting a locked item, and an
// unreachable service are failures. The connection is opened on first use and
// again after a failure, so a restarted keyring daemon is reached without
// restarting the client.
[[nodiscard]] std::shared_ptr<SecretStore> create_libsecret_store();

// The managed SavedLogins of the running client, backed by the store above.
[[nodiscard]] std::shared_ptr<SavedLogins> create_saved_logins();

}  // namespace korvel::saved_logins
