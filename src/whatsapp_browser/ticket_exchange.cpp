#include "whatsapp_browser/ticket_exchange.hpp"

#include "config.hpp"
#include "foundation/test_proxy.hpp"

namespace korvel::whatsapp_browser {

ExchangeOptions ExchangeOptions::for_erp() {
  ExchangeOptions options;
  options.url = std::string(config::erp_origin) + std::string(bind_path);
  if constexpr (config::test_fixtures) {
    // The fixture ERP host exists only behind the loopback proxy, and its
    // certificate is signed by the fixture CA alone.
    options.proxy = test_proxy::address();
    options.ca_file = std::string(config::test_ca_file);
  }
  return options;
}

}  // namespace korvel::whatsapp_browser
