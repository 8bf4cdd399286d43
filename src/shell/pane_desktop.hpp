#pragma once

// The WhatsApp pane on the desktop: the notifications WhatsApp shows (once
// the user has allowed them) go to the desktop's notification service with
// the product's name and icon, a click on one brings the main window to the
// front on the workspace and lets WhatsApp open the chat, and the unread
// count in WhatsApp's document title goes to the launcher as a badge. The
// window keeps the product's name as its title.

#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace korvel::shell {

// Main thread. Brings the main window to the front on the WhatsApp
// workspace, with the activation token the notification service gave (empty
// when none).
using PresentWorkspace = std::function<void(const std::string& activation_token)>;

// Main thread. What a click on a pane's notification calls, for every pane
// from now on.
void set_workspace_presenter(PresentWorkspace present);

// Main thread. Connects `pane`'s notifications and title to the desktop
// until the view goes.
void connect_pane_desktop(WebKitWebView* pane);

}  // namespace korvel::shell
