#include "main/client_settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/atomic_file.hpp"
#include "url/url.hpp"

namespace korvel {

namespace {

// Browsers' usual steps, so that a few presses reach the common sizes.
constexpr std::array<double, 13> zoom_steps = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels closer than this count as the same step (the engine keeps a float).
constexpr double zoom_tolerance = 0.005;

constexpr std::string_view mode_names[] = {"system", "none", "custom"};

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::expected<std::string, ProxyAddressError> check_proxy_address(std::string_view typed) {
  const std::string_view text = trim(typed);
  if (text.empty()) return std::unexpected(ProxyAddressError::empty);
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::unexpected(ProxyAddressError::not_an_address);
  std::string scheme(text.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  std::uint16_t port_if_none = 0;
  if (scheme == "http")
    port_if_none = 80;
  else if (scheme == "https")
    port_if_none = 443;
  else if (scheme == "socks5")
    port_if_none = 1080;
  else
    return std::unexpected(ProxyAddressError::unsupported_kind);
  // A socks5 URL has no special scheme, so its host would stay opaque text;
  // read as an http URL, the host is checked and written the standard way
  // (lower case, IDNA, IP addresses) like the other two.
  auto url = url::parse("http" + std::string(text.substr(colon)));
  if (!url) return std::unexpected(ProxyAddressError::not_an_address);
  if (url->has_credentials()) return std::unexpected(ProxyAddressError::credentials);
  if (url->hostname().empty()) return std::unexpected(ProxyAddressError::no_host);
  if (url->pathname() != "/" || url->query() || url->fragment())
    return std::unexpected(ProxyAddressError::has_path);
  // The URL Standard drops a scheme's default port, so whether the text gave
  // one at all is read from two schemes with different defaults.
  auto as_ftp = url::parse("ftp" + std::string(text.substr(colon)));
  std::uint16_t port = port_if_none;
  if (url->port_number())
    port = *url->port_number();
  else if (as_ftp && as_ftp->port_number())
    port = 80;  // ":80" was written out
  if (port == 0) return std::unexpected(ProxyAddressError::not_an_address);
  return scheme + "://" + url->hostname() + ":" + std::to_string(port);
}

double clamp_zoom(double level) {
  if (!std::isfinite(level)) return 1.0;
  return std::clamp(level, zoom_steps.front(), zoom_steps.back());
}

double zoom_in(double level) {
  level = clamp_zoom(level);
  for (double step : zoom_steps)
    if (step > level + zoom_tolerance) return step;
  return zoom_steps.back();
}

double zoom_out(double level) {
  level = clamp_zoom(level);
  for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it)
    if (*it < level - zoom_tolerance) return *it;
  return zoom_steps.front();
}

std::string serialize_settings(const ClientSettings& settings) {
  nlohmann::json proxy = {{"mode", mode_names[static_cast<int>(settings.pane_proxy.mode)]}};
  if (settings.pane_proxy.mode == PaneProxyMode::custom) proxy["address"] = settings.pane_proxy.address;
  const nlohmann::json file = {{"zoom_level", settings.zoom_level}, {"whatsapp_proxy", proxy}};
  return file.dump(2) + "\n";
}

ClientSettings parse_settings(std::string_view text) {
  ClientSettings settings;
  const nlohmann::json file = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!file.is_object()) return settings;
  if (auto zoom = file.find("zoom_level"); zoom != file.end() && zoom->is_number())
    settings.zoom_level = clamp_zoom(zoom->get<double>());
  auto proxy = file.find("whatsapp_proxy");
  if (proxy == file.end() || !proxy->is_object()) return settings;
  auto mode = proxy->find("mode");
  if (mode == proxy->end() || !mode->is_string()) return settings;
  const auto& name = mode->get_ref<const std::string&>();
  if (name == "none") {
    settings.pane_proxy.mode = PaneProxyMode::none;
  } else if (name == "custom") {
    // An address edited by hand must pass the same check as a typed one.
    auto address = proxy->find("address");
    if (address != proxy->end() && address->is_string()) {
      if (auto checked = check_proxy_address(address->get_ref<const std::string&>()))
        settings.pane_proxy = {PaneProxyMode::custom, std::move(*checked)};
    }
  }
  return settings;
}

ClientSettings read_settings(const std::filesystem::path& file) {
  auto text = read_small_file(file);
  return text ? parse_settings(*text) : ClientSettings{};
}

std::expected<void, std::string> write_settings(const std::filesystem::path& file,
                                                const ClientSettings& settings) {
  return replace_file(file, serialize_settings(settings));
}

}  // namespace korvel
