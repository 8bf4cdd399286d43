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

// Main thread, from the download's "download-started". Saves an accepted
// download there, under the same name rules.
void save_download(WebKitDownload* download, App& app, GtkShell& shell);

// Main thread. The downloads that child views of `shell` accept are saved
// like the main window's from now on.
void save_child_downloads(App& app, GtkShell& shell);

}  // namespace korvel::shell
