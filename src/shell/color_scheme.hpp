#pragma once

// Light and dark: the client's windows, and with them what pages see as
// `prefers-color-scheme`, follow the colour scheme the desktop asks for.

namespace korvel::shell {

// Main thread, once at start-up. Reads the desktop's colour scheme and
// follows its changes: from the settings portal's "color-scheme" of
// org.freedesktop.appearance, or, where no portal answers, from GNOME's
// org.gnome.desktop.interface color-scheme. Without either the client stays
// light. Never blocks: both are asked asynchronously.
void follow_desktop_color_scheme();

}  // namespace korvel::shell
