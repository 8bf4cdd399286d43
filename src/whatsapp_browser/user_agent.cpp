#include "whatsapp_browser/user_agent.hpp"

#if KORVEL_PROPERTY_LISTS
#include <plist/plist.h>
#endif

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/utf8.hpp"

namespace korvel::whatsapp_browser {

namespace {

constexpr std::string_view khtml_marker = " (KHTML, like Gecko)";
constexpr std::string_view webkit_marker = " AppleWebKit/";
constexpr std::string_view macintosh_prefix = "Mozilla/5.0 (Macintosh;";
constexpr std::size_t longest_user_agent = 240;

bool only_digits_and_dots(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

bool plain_ascii_without_controls(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128 || byte < 32 || byte == 127) return false;
  }
  return true;
}

#if KORVEL_PROPERTY_LISTS
struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The whole file, or nothing when it cannot be read (missing, a directory,
// no permission).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return std::nullopt;
  std::string data;
  char buffer[16384];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    data.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return data;
}

std::optional<std::string> short_version_in(const std::filesystem::path& path) {
  std::optional<std::string> data = read_file(path);
  // libplist takes a 32-bit length; nothing that large is a bundle's Info.plist.
  if (!data || data->empty() || data->size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_memory(data->data(), static_cast<std::uint32_t>(data->size()), &parsed);
  PlistPtr root(parsed);
  if (root == nullptr || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t value = plist_dict_get_item(root.get(), "CFBundleShortVersionString");
  if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  if (text == nullptr) return std::nullopt;
  std::string version(text, length);
  if (version.empty() || !only_digits_and_dots(version)) return std::nullopt;
  return version;
}
#else
// Built without a property-list reader (Linux, where no Safari exists): no
// file is a readable Info.plist, so the user agent falls back as it does
// when Safari is missing.
std::optional<std::string> short_version_in(const std::filesystem::path&) { return std::nullopt; }
#endif

}  // namespace

std::optional<std::string> safari_user_agent(std::string_view page_user_agent,
                                             const SafariVersionProbe& probe) {
  const std::string_view u = page_user_agent;
  const std::size_t k = u.find(khtml_marker);
  if (k == std::string_view::npos) return std::nullopt;
  const std::size_t marker = u.substr(0, k).rfind(webkit_marker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view webkit_version =
      u.substr(marker + webkit_marker.size(), k - marker - webkit_marker.size());

  if (u.size() > longest_user_agent || !plain_ascii_without_controls(u)) return std::nullopt;
  if (k < macintosh_prefix.size() || webkit_version.empty() || !u.starts_with(macintosh_prefix))
    return std::nullopt;
  if (!only_digits_and_dots(webkit_version)) return std::nullopt;

  std::optional<std::string> safari = probe ? probe() : std::nullopt;
  if (!safari) return std::nullopt;

  std::string agent(u.substr(0, k));
  agent += " (KHTML, like Gecko) Version/";
  agent += *safari;
  agent += " Safari/";
  agent += webkit_version;
  return agent;
}

std::optional<std::string> safari_user_agent(std::string_view page_user_agent) {
  return safari_user_agent(page_user_agent, [] { return safari_version(); });
}

std::optional<std::string> safari_version(std::span<const std::filesystem::path> plists) {
  for (const std::filesystem::path& path : plists) {
    if (auto version = short_version_in(path)) return version;
  }
  return std::nullopt;
}

std::optional<std::string> safari_version() {
  const std::array<std::filesystem::path, 2> paths = {std::filesystem::path(safari_info_plists[0]),
                                                      std::filesystem::path(safari_info_plists[1])};
  return safari_version(paths);
}

bool supports_profile_stores() { return true; }

std::optional<std::uint32_t> parse_major_version(std::string_view output) {
  if (!utf8::valid(output)) return std::nullopt;
  std::string_view major = output.substr(0, output.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : major) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace korvel::whatsapp_browser
