#pragma once

// What the client does when a page asks for a permission: notifications and
// the microphone are asked of the user, once per profile and kind for the
// life of the process; every other kind is refused without asking.

#include <map>
#include <string>
#include <string_view>

#include "foundation/translation.hpp"

namespace korvel {

// The kinds a page may ask the user for.
enum class SitePermission { notifications, microphone };

// The user's answers, per profile (a key that names whose web data the page
// runs with) and kind. While a question is open, further requests of the
// same profile and kind wait for its answer instead of asking again. Not
// synchronised: the shell keeps it on the main thread.
class PermissionMemory {
 public:
  enum class Step {
    allow,  // answered before: granted
    deny,   // answered before: refused
    ask,    // ask the user; the answer comes back through `answer` or `abandon`
    wait,   // a question for this profile and kind is open already
  };

  // What to do with a new request.
  [[nodiscard]] Step request(std::string_view profile, SitePermission kind);
  // The user answered the open question; later requests get this answer.
  void answer(std::string_view profile, SitePermission kind, bool allowed);
  // The question went without an answer (its dialog was closed): nothing is
  // remembered, and the next request asks again.
  void abandon(std::string_view profile, SitePermission kind);

 private:
  enum class State { asking, allowed, denied };
  std::map<std::string, std::map<SitePermission, State>, std::less<>> states_;
};

// The question put to the user: who asks for what, through `translate`
// (none: Simplified Chinese).
[[nodiscard]] std::string permission_question(std::string_view requester, SitePermission kind,
                                              Translate translate = nullptr);

inline constexpr const char* permission_allow_label = N_("允许");
inline constexpr const char* permission_deny_label = N_("拒绝");

}  // namespace korvel
