#pragma once

// The permission requests of the client's web views. WebKit refuses every
// request that nobody answers; the client asks the user about notifications
// and the microphone, in a modal dialog over the view's window that names who
// asks and for what, once per profile and kind for the life of the process,
// and refuses every other kind (camera, screen, location, pointer lock,
// clipboard, device names, media keys...) without asking.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/site_permissions.hpp"
#include "shell/gobject_ptr.hpp"

namespace korvel::shell {

class PermissionPrompts final : public std::enable_shared_from_this<PermissionPrompts> {
 public:
  // Main thread. Answers every permission request of `view`: with the
  // answers given for `profile`, and when there is none yet, by asking the
  // user in a dialog that names `requester`.
  void connect(WebKitWebView* view, std::string profile, std::string requester);

  // Main thread. Gives `request` of `view` its answer (see above).
  void handle(WebKitWebView* view, WebKitPermissionRequest* request, const std::string& profile,
              const std::string& requester);

  // Main thread. The user's answer to the question for `profile` and `kind`,
  // or nothing when its dialog went without one; every request waiting for
  // it is answered.
  void settle(const std::string& profile, SitePermission kind, std::optional<bool> allowed);

 private:
  struct Waiting {
    explicit Waiting(WebKitWebView* view, WebKitPermissionRequest* request)
        : view(view), request(Ref<WebKitPermissionRequest>::retain(request)) {}
    // A request whose view has gone is not granted.
    WeakRef<WebKitWebView> view;
    Ref<WebKitPermissionRequest> request;
  };
  using Key = std::pair<std::string, SitePermission>;

  // Main thread. Shows the question over the view's window; false when the
  // view has no window to show it over.
  bool ask(WebKitWebView* view, const std::string& profile, const std::string& requester,
           SitePermission kind);

  PermissionMemory memory_;
  std::map<Key, std::vector<std::unique_ptr<Waiting>>> waiting_;
};

}  // namespace korvel::shell
