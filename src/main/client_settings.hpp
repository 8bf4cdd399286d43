#pragma once

// The user's own settings of the client: the zoom level of the ERP pages and
// the proxy of the WhatsApp pane. They live in one small JSON file in the
// user's configuration directory, read once at start-up and replaced whole
// (atomically) whenever the user changes one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

// How the WhatsApp pane reaches the network. The main window always uses
// the system's settings; only the pane follows this.
enum class PaneProxyMode {
  system,  // the desktop's proxy settings, like the main window
  none,    // direct connections
  custom,  // the address below
};

struct PaneProxy {
  PaneProxyMode mode = PaneProxyMode::system;
  // custom only: a checked address (check_proxy_address), port included.
  std::string address;
  friend bool operator==(const PaneProxy&, const PaneProxy&) = default;
};

struct ClientSettings {
  double zoom_level = 1.0;
  PaneProxy pane_proxy;
  friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

// Why a typed proxy address was refused.
enum class ProxyAddressError {
  empty,
  not_an_address,    // does not parse as a URL
  unsupported_kind,  // a scheme other than http, https and socks5
  credentials,       // a user name or password in it: the file would keep it in the clear
  no_host,
  has_path,  // a path, query or fragment: a proxy is a host and a port
};

// The address the pane's connections go through: "http://", "https://" or
// "socks5://" with a host and an optional port, nothing else. White space
// around it is ignored. Answers the address in one form: the scheme and
// host as the URL Standard writes them, and the port always given (80, 443
// or 1080 where it was left out), so the engine never has to guess one.
[[nodiscard]] std::expected<std::string, ProxyAddressError> check_proxy_address(std::string_view typed);

// The zoom levels the client steps through, smallest first; 1 is the
// page's own size.
[[nodiscard]] double zoom_in(double level);
[[nodiscard]] double zoom_out(double level);
// A level read from the file, within the steps' range (1 when it is no
// number at all).
[[nodiscard]] double clamp_zoom(double level);

// The settings as the file holds them, and back. Parsing never fails: a
// missing, broken or partly wrong file gives the defaults for what it does
// not say correctly, so a damaged file never keeps the client from starting.
[[nodiscard]] std::string serialize_settings(const ClientSettings& settings);
[[nodiscard]] ClientSettings parse_settings(std::string_view text);

// Blocking: file work. Reading a file that is not there gives the defaults.
[[nodiscard]] ClientSettings read_settings(const std::filesystem::path& file);
// Blocking: file work. Replaces the file atomically (a temporary file named
// after the process id, synced, then renamed over it); creates its folder.
// The error says what failed, in the system's words.
[[nodiscard]] std::expected<void, std::string> write_settings(const std::filesystem::path& file,
                                                              const ClientSettings& settings);

}  // namespace korvel
