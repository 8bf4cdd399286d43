#pragma once

// The saved-login store: the accounts file and one secret-store item per
// saved account, with the lock that serialises jobs on them.

namespace korvel::saved_logins {

class SavedLogins {
 public:
  SavedLogins() = default;
};

}  // namespace korvel::saved_logins
