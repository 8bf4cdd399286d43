// The client's web process module: it stops, in every page of the client,
// each request whose URL or redirect target includes credentials.
//
// The engine takes a user name and a password out of such a URL in the
// network process, before the navigation policy sees it, and answers a later
// 401 challenge with them on its own, without the view's "authenticate"
// signal; the main window's navigation hook therefore only ever sees the URL
// without them. Here the request's URL and the redirect response's own
// Location header are still whole, and returning TRUE from "send-request"
// stops the request before it leaves. The rule is the navigation policy's
// decide_request, compiled into this module
// (main/navigation_policy_requests.cpp); the module links nothing the web
// process does not already load.

#include <webkit/webkit-web-process-extension.h>

#include <optional>
#include <string_view>

#include "main/navigation_policy.hpp"

namespace {

std::optional<std::string_view> text(const char* value) {
  return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

bool allowed(WebKitURIRequest* request, WebKitURIResponse* redirect_response) {
  const auto uri = text(webkit_uri_request_get_uri(request));
  if (redirect_response == nullptr) return korvel::decide_request(uri);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(redirect_response);
  const auto location =
      text(headers != nullptr ? soup_message_headers_get_one(headers, "Location") : nullptr);
  return korvel::decide_request(uri, location,
                                text(webkit_uri_response_get_uri(redirect_response)).value_or(""));
}

// TRUE stops the request.
gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse* redirect_response,
                         gpointer) noexcept {
  try {
    return allowed(request, redirect_response) ? FALSE : TRUE;
  } catch (...) {
    return TRUE;
  }
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
