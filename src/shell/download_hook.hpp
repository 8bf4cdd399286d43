#pragma once

// The main window's download hook. Downloads are accepted from the ERP only;
// an accepted one is saved in the user's download directory under the name
// the server or page suggests, made safe and never over an existing file.

#include <webkit/webkit.h>

#include "foundation/app.hpp"
#include "shell/gtk_shell.hpp"

namespace korvel::shell {

// Main thread. Applies the hook to every download that starts in `session`.
void connect_download_hook(WebKitNetworkSession* session, App& app, GtkShell& shell);

}  // namespace korvel::shell
