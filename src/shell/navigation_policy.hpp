#pragma once

// The shell's half of the navigation policy: the small steps every
// decide-policy handler of the client takes to read the engine's question and
// carry out the answer. The answers themselves are the navigation policy's
// (main/navigation_policy.hpp).

#include <webkit/webkit.h>

namespace korvel::shell {

// The navigation action of a navigation or new-window decision.
inline WebKitNavigationAction* navigation_action(WebKitPolicyDecision* decision) {
  return webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

// The URL an action asks for; "" when it names none.
inline const char* request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// Main thread. Carries out a navigation decision and answers for the handler
// that made it.
inline gboolean decide(WebKitPolicyDecision* decision, bool allow) {
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace korvel::shell
