#pragma once

// The saved-login store on the Secret Service (libsecret): one item per
// account in the default collection, with the attributes "service" (the
// client's fixed service name) and "account" (the normalised address).

#include <memory>

#include "saved_logins/store.hpp"

namespace korvel::shell {

// The user's Secret Service. Where it needs the user, the service's own prompt
// asks (its prompter's dialog, on the desktop): to unlock a locked collection
// holding the account's item, or a locked default collection where none was
// found, and to unlock the default collection, or create it, where storing
// finds it locked or missing. Each call blocks its thread, never the main one,
// until the prompt is answered. A dismissed prompt, one the service cannot
// show (no prompter in the session), reading or deleting without a default
// collection, and an unreachable service are failures. The connection is
// opened on first use and again after a failure, so a restarted keyring daemon
// is reached without restarting the client. Where each account's item was
// last found or stored is kept, and a read goes to it directly while the
// service reports no change of any item or collection.
[[nodiscard]] std::shared_ptr<saved_logins::SecretStore> create_libsecret_store();

// The managed SavedLogins of the running client, backed by the store above.
[[nodiscard]] std::shared_ptr<saved_logins::SavedLogins> create_saved_logins();

}  // namespace korvel::shell
