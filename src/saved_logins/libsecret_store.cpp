/*
 * Makes the saved-login state; each call yields a separate store lock.
 */
#include "saved_logins/libsecret_store.hpp"

namespace korvel::saved_logins {

std::shared_ptr<SavedLogins> create_saved_logins() { return std::make_shared<SavedLogins>(); }

}  // namespace korvel::saved_logins
