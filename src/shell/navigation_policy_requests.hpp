#pragma once

// The shell's half of the navigation policy's request rule
// (main/navigation_policy.hpp, decide_request): loads the client's web
// process module (web_process/navigation_policy_requests.cpp), which applies
// it, into every web process of the default web context; and the main
// window's answer to HTTP authentication.

#include <webkit/webkit.h>

#include <expected>
#include <string>

namespace korvel::shell {

// Main thread, before the first web view exists: the engine reads the
// module directory and the sandbox's paths when it starts a web process.
// The installed client loads the installed module, a client started from
// its build tree the one beside it. Fails when that module is missing; the
// client then
// does not start, since without it a redirect could carry credentials into a
// view.
[[nodiscard]] std::expected<void, std::string> install_request_guard(WebKitWebContext* context);

// Main thread. Every HTTP authentication challenge to `view` is answered
// with no credential: the ERP signs in through its own pages, and a
// credential offered for a challenge can have come from a URL. The view then
// shows the server's 401 page, as a browser does once its dialog is
// dismissed.
void refuse_http_authentication(WebKitWebView* view);

}  // namespace korvel::shell
