#pragma once

// What a web view needs whose page records and plays sound (the WhatsApp
// pane): media streams and Web Audio, and sound that may start without a
// click of the user's. WhatsApp's voice recorder builds its own audio
// context when its microphone control is clicked, and the assistant clicks
// that control from a timer while it stages a clip; under the engine's
// default autoplay rule such a context stays suspended, and the recorder
// records silence. Tests and benches that stand in for the pane build
// their views from the same parts.

#include <webkit/webkit.h>

#include "shell/gobject_ptr.hpp"

namespace korvel::shell {

// Main thread. Turns media streams and Web Audio on in `settings`.
void enable_media(WebKitSettings* settings);

// Main thread. The website policies of such a view (set when the view is
// made; they cannot change later): audio and video may start with sound.
[[nodiscard]] Ref<WebKitWebsitePolicies> media_website_policies();

}  // namespace korvel::shell
