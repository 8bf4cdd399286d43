#pragma once

// The ticket exchange over libsoup 3, the web engine's own HTTP stack: it
// follows the desktop's proxy settings and the proxy environment through
// GLib's proxy resolver, and trusts what the engine trusts (GLib's default
// TLS database), unless the options name a proxy or CA certificates.

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

#include "shell/gobject_ptr.hpp"
#include "whatsapp_browser/ticket_exchange.hpp"

namespace korvel::shell {

// No redirect is followed; no cookie, authorization, user-agent or
// accept-encoding header is sent; server certificates are verified. Each
// request runs on a blocking worker of the runtime with a main context and
// a session of its own, so requests never share a thread's GLib state.
class SoupTicketExchange final : public whatsapp_browser::TicketExchange,
                                 public std::enable_shared_from_this<SoupTicketExchange> {
 public:
  // Main thread (the desktop's proxy settings are watched from its main
  // context). Fails when TLS is not available (GLib without its TLS backend), the
  // proxy is not a URI or the CA file cannot be read.
  [[nodiscard]] static std::expected<std::shared_ptr<SoupTicketExchange>, std::string> create(
      whatsapp_browser::ExchangeOptions options);

  [[nodiscard]] Task<whatsapp_browser::ExchangeResult> post(AppRef app, std::string ticket) override;

  // Blocking; any thread. The whole request, for the runtime's blocking
  // workers and for tests.
  [[nodiscard]] whatsapp_browser::ExchangeResult perform(const std::string& ticket);

 private:
  SoupTicketExchange() = default;

  std::string url_;
  unsigned timeout_ms_ = 8000;
  Ref<GProxyResolver> proxy_;  // null: no proxy at all
  Ref<GTlsDatabase> trusted_;  // null: the default database
};

}  // namespace korvel::shell
