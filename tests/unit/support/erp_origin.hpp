#pragma once

// The configured ERP origin taken apart for tables of URLs that must or must
// not belong to it, whether the build's origin names a port or not.

#include <string>
#include <string_view>

#include "config.hpp"

namespace korvel::testing_support {

namespace detail {
inline std::string_view erp_port() {
  const std::string_view host_port = config::erp_origin.substr(std::string_view("https://").size());
  const auto colon = host_port.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : host_port.substr(colon + 1);
}
}  // namespace detail

// What follows "https://" in the ERP origin: the host, and the port if it
// names one.
inline const std::string erp_authority(config::erp_origin.substr(std::string_view("https://").size()));

// The same origin with its port written another way: 443 written out, or
// the configured port with a leading zero. The parser reads both as the
// ERP's own port, so it is still the ERP.
inline const std::string erp_explicit_port_authority =
    std::string(config::erp_host) + ":" +
    (detail::erp_port().empty() ? std::string("443") : "0" + std::string(detail::erp_port()));

// The ERP's host on a port the ERP does not use: another origin.
inline const std::string erp_other_port_authority =
    std::string(config::erp_host) + ":" + (detail::erp_port() == "8443" ? "8444" : "8443");

}  // namespace korvel::testing_support
