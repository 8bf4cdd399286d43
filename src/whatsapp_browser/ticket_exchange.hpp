#pragma once

// The one network request the client makes itself: the pane's ticket is
// posted to the ERP server, which answers with the profile and the lease.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/runtime.hpp"

namespace korvel {
struct App;
}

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
  std::string detail;  // libcurl's own words; never shown to the page
};

using ExchangeResult = std::expected<ExchangeResponse, TransportFailure>;

class TicketExchange {
 public:
  virtual ~TicketExchange() = default;
  // Any task thread. Posts the ticket and waits for the answer without
  // holding a task thread.
  [[nodiscard]] virtual Task<ExchangeResult> post(App& app, std::string ticket) = 0;
};

struct CurlExchangeOptions {
  std::string url;
  // Total time per request: connection, request and response body together.
  long timeout_ms = 8000;
  // Nothing: libcurl's default proxy rules. An empty string: no proxy at all.
  std::optional<std::string> proxy;
  // Nothing: the system's trust store. Otherwise the only CA certificates
  // that are trusted.
  std::optional<std::string> ca_file;

  // The ERP's bind endpoint with the system's trust; a test build reaches the
  // fixture origin through the fixture proxy and trusts the fixture CA.
  [[nodiscard]] static CurlExchangeOptions for_erp();
};

// The exchange over libcurl: one easy handle of its own per request, copied
// from a template built once, performed on a blocking worker thread of the
// runtime. No redirect is followed, no cookie, authorization or user-agent
// header is sent, and server certificates are verified.
class CurlTicketExchange final : public TicketExchange,
                                 public std::enable_shared_from_this<CurlTicketExchange> {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<CurlTicketExchange>, std::string> create(
      CurlExchangeOptions options);
  ~CurlTicketExchange() override;
  CurlTicketExchange(const CurlTicketExchange&) = delete;
  CurlTicketExchange& operator=(const CurlTicketExchange&) = delete;

  [[nodiscard]] Task<ExchangeResult> post(App& app, std::string ticket) override;

  // Blocking; any thread. The whole request, for the runtime's blocking
  // workers and for tests.
  [[nodiscard]] ExchangeResult perform(const std::string& ticket);

 private:
  struct Handles;
  explicit CurlTicketExchange(std::unique_ptr<Handles> handles);

  std::mutex template_mutex_;  // libcurl handles are used by one thread at a time
  std::unique_ptr<Handles> handles_;
};

}  // namespace korvel::whatsapp_browser
