#pragma once

// The preferences window (Ctrl+comma): how the WhatsApp pane reaches the
// network. The main window keeps the desktop's proxy settings whatever is
// chosen here.

#include <gtk/gtk.h>

#include <string_view>

#include "main/client_settings.hpp"

namespace korvel::shell {

// Main thread. Shows the window over `parent`, or brings the open one to
// the front.
void show_preferences(GtkWindow* parent);

// The message for an address the window refuses, in the user's language.
[[nodiscard]] const char* proxy_address_message(ProxyAddressError error);

}  // namespace korvel::shell
