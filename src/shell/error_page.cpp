#include "shell/error_page.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "shell/i18n.hpp"

namespace korvel::shell {

std::optional<LoadFailure> classify_load_failure(const GError* error) {
  if (error == nullptr) return LoadFailure::other;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD))
    return std::nullopt;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::host_not_found;
  if (error->domain == G_TLS_ERROR)
    return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadFailure::certificate
                                                      : LoadFailure::cannot_connect;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::host_not_found;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timed_out;
      // "Connection terminated unexpectedly": the server or a proxy closed
      // the connection before it answered.
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return LoadFailure::cannot_connect;
      default:
        return LoadFailure::other;
    }
  }
  return LoadFailure::other;
}

namespace {

using Shown = std::function<void()>;

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri, GError* error,
                        gpointer data) noexcept {
  try {
    auto failure = classify_load_failure(error);
    // The engine shows nothing for these either.
    if (!failure) return FALSE;
    // The page itself never fails to load, but if it did, the engine's text
    // is better than an endless round of error pages.
    if (failing_uri == nullptr || std::strcmp(failing_uri, error_page_address) == 0) return FALSE;
    const std::string html = error_page_html(failing_uri, *failure, _);
    webkit_web_view_load_alternate_html(view, html.c_str(), error_page_address, nullptr);
    if (auto& shown = *static_cast<Shown*>(data)) shown();
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

void show_error_pages(WebKitWebView* view, std::function<void()> shown) {
  g_signal_connect_data(
      view, "load-failed", G_CALLBACK(on_load_failed), new Shown(std::move(shown)),
      +[](gpointer data, GClosure*) noexcept { delete static_cast<Shown*>(data); }, GConnectFlags{});
}

}  // namespace korvel::shell
