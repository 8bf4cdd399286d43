#pragma once

// The main window "main": the ERP in a web view with the page bridge, and the
// handlers through which its engine asks the navigation policy
// (main/navigation_policy.hpp).

#include <gtk/gtk.h>

#include <expected>
#include <string>

#include "foundation/app.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_call.hpp"

namespace korvel::shell {

// The web view area of the main window: the page gets exactly this much room
// at first and never less than the minimum; the menu bar comes on top.
inline constexpr int main_view_width = 1320;
inline constexpr int main_view_height = 860;
inline constexpr int main_view_min_width = 760;
inline constexpr int main_view_min_height = 540;

// Main thread, from the setup step; called once. Creates and shows the
// window with its web view at the start address. Nothing is shown when it
// fails.
[[nodiscard]] std::expected<void, std::string> create_main_window(GtkApplication* application, App& app,
                                                                  GtkShell& shell, InvokeHandler invoke);

}  // namespace korvel::shell
