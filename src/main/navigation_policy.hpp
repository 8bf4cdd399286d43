#pragma once

// The navigation policy of the client, whole: every decision the web engine
// asks of the client about where a view may go, read here and nowhere else.
//
// The main window's view asks five things: may a navigation (of the
// top-level document or of a frame) go on, what becomes of a request for a
// new window, whether a response is shown or downloaded, whether a download
// is kept, and, in the web process, whether a request or a redirect may be
// sent at all. A child view (the WhatsApp pane) asks the first and the
// download question of the filters its owner gave it, with the blob: rule
// below around them.
//
// The shell's handlers only read the engine's call into these functions and
// carry out the answer (shell/navigation_policy.hpp; the handlers are in
// shell/main_window.cpp, shell/gtk_shell.cpp for child views and
// shell/downloads.cpp; the web process module is
// shell/web_process/navigation_policy_requests.cpp). The client's navigation
// hook (client/navigation_hook.cpp) adds the pane's release to
// `allow_and_release`. An HTTP authentication challenge is never answered
// with a credential (shell/navigation_policy_requests.hpp), and a download
// link to another site is refused in the page itself, since the engine
// follows it as a plain navigation without saying it asked for a file
// (scripts/download_links.js). Nothing here decides whether a page may run a
// command: that is the page bridge's (only the main window's top-level ERP
// document may), and a view this policy lets a page open never gets it.

#include <functional>
#include <optional>
#include <string_view>

#include "foundation/erp.hpp"
#include "foundation/platform.hpp"

namespace korvel {

// ---------------------------------------------------------------- the desktop

// Main thread. Hands https and mailto URLs without credentials to the
// desktop's default handler; anything else is dropped without a word.
void open_external(Launcher& launcher, std::string_view url_text);

// ---------------------------------------------------------------- the main window

enum class NavigationDecision {
  allow,              // the workspace page, or a blob: URL of the ERP: the pane stays
  allow_and_release,  // another ERP page: the pane is released in the background
  cancel,             // not the ERP: handed to open_external, the view stays
};

// Main thread. A navigation of the main view, of its top-level document or a
// frame, and a server redirect of one. A cancelled URL has been handed to
// open_external by the time this returns. A URL that does not parse is
// allowed: the engine never asks about one.
[[nodiscard]] NavigationDecision decide_navigation(Launcher& launcher, std::string_view url_text);

// Main thread. Whether the main view, showing `url_text`, is on the
// workspace page, where the pane is (a click on one of the pane's
// notifications loads the workspace otherwise).
[[nodiscard]] bool on_workspace(std::string_view url_text);

enum class NewWindowDecision {
  open_separate_window,  // an ERP page: a plain window of its own, without the page bridge
  handed_out,            // anything else: handed to open_external
};

// Main thread. A link, a form or window.open asking for a new window. The
// engine's own window is never used: it would share the main view's page
// bridge.
[[nodiscard]] NewWindowDecision decide_new_window(Launcher& launcher, std::string_view url_text);

enum class ResponseDecision {
  download,     // content the engine cannot show
  engine_rule,  // the engine's own rule: an attachment is downloaded, anything else shown
};

// Main thread. A response to a navigation of the main view, by whether the
// engine can show its content type.
[[nodiscard]] ResponseDecision decide_response(bool mime_type_supported);

// Main thread. A download of the main view (or of a window it opened) is
// kept only when it comes from the ERP, a blob: URL by the URL inside it; a
// refused one is cancelled without any message.
[[nodiscard]] bool decide_download(std::string_view url_text);

// ---------------------------------------------------------------- requests and redirects

// Any thread. Whether the engine may request `target_text`: a URL, or the
// Location header of a redirect, resolved against `base_text` (the URL that
// answered with the redirect; empty for a request of its own). Refused when
// the target includes credentials, the same test by which a direct
// navigation to it leaves the ERP, or when it does not parse.
//
// The engine takes a user name and a password out of a request's URL, and
// out of a redirect's target, before decide_navigation sees the URL, and
// later answers an authentication challenge with them without asking the
// client. Such a target is therefore judged in the web process, before the
// request leaves, where its text is still whole.
[[nodiscard]] bool request_target_allowed(std::string_view target_text, std::string_view base_text = {});

// Any thread (the web process, for every page of the client). A request the
// engine is about to send: its URL (none when the engine names none) and,
// for a redirect, the Location header the server sent (none when it sent
// none) and the URL that answered with it. Sent only when every target
// passes request_target_allowed; a request without a URL never is.
[[nodiscard]] bool decide_request(std::optional<std::string_view> url_text,
                                  std::optional<std::string_view> redirect_location = std::nullopt,
                                  std::string_view redirect_base = {});

// ---------------------------------------------------------------- child views

// A filter a child view's owner gives it (ChildWebViewRequest's
// allow_navigation and allow_download); an empty one refuses everything.
using UrlFilter = std::function<bool(std::string_view url)>;

// Main thread. A navigation of any frame of a child view. The owner's
// navigation filter decides, except for a blob: URL: the view's page made it
// itself (WhatsApp hands the media it decrypted to the browser this way, as
// downloads), so it goes on when the download filter accepts the URL inside
// it; the download it turns into is judged again by decide_child_download.
// A refused navigation goes nowhere.
[[nodiscard]] bool decide_child_navigation(const UrlFilter& allow_navigation, const UrlFilter& allow_download,
                                           std::string_view url_text);

// Main thread. A download of a child view is kept when the download filter
// accepts the URL it comes from, a blob: URL by the URL inside it.
[[nodiscard]] bool decide_child_download(const UrlFilter& allow_download, std::string_view url_text);

}  // namespace korvel
