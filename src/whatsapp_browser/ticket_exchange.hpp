#pragma once

// The one network request the client makes itself: the pane's ticket is
// posted to the ERP server, which answers with the profile and the lease.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/app.hpp"
#include "foundation/runtime.hpp"

namespace korvel::whatsapp_browser {

// The path of the exchange on the ERP origin.
inline constexpr std::string_view bind_path = "/api/whatsapp/native/bind";

// What the server answered, once the whole response head has arrived.
struct ExchangeResponse {
  long status = 0;
  // The whole body; nothing when the transfer broke off after the response
  // head (the connection dropped or the time limit ran out mid-body).
  std::optional<std::string> body;
};

// No response head: no connection, a TLS failure, the time limit, a broken
// connection before the status line and headers were complete.
struct TransportFailure {
  std::string detail;  // the HTTP client's own words; never shown to the page
};

using ExchangeResult = std::expected<ExchangeResponse, TransportFailure>;

class TicketExchange {
 public:
  virtual ~TicketExchange() = default;
  // Any task thread. Posts the ticket and waits for the answer without
  // holding a task thread.
  [[nodiscard]] virtual Task<ExchangeResult> post(AppRef app, std::string ticket) = 0;
};

// How the exchange reaches the ERP; the HTTP client behind it lives in the
// platform layer.
struct ExchangeOptions {
  std::string url;
  // Total time per request: connection, request and response body together.
  long timeout_ms = 8000;
  // Nothing: the desktop's proxy settings and the environment, as the web
  // engine follows them. An empty string: no proxy at all. Otherwise the
  // only proxy (http://host:port).
  std::optional<std::string> proxy;
  // Nothing: what the web engine trusts (the system's trust store).
  // Otherwise the only CA certificates that are trusted.
  std::optional<std::string> ca_file;

  // The ERP's bind endpoint with the system's trust and proxy settings; a
  // test build reaches the fixture origin through the fixture proxy and
  // trusts the fixture CA.
  [[nodiscard]] static ExchangeOptions for_erp();
};

}  // namespace korvel::whatsapp_browser
