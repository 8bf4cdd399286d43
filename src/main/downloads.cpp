#include "main/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/utf8.hpp"
#include "url/url.hpp"

namespace korvel {

namespace {

constexpr std::string_view fallback_name = "download";

// A name and its extension (from the last "."; a leading dot starts no
// extension, so ".profile" has none).
struct NameParts {
  std::string_view stem;
  std::string_view extension;
};

NameParts split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// stem + tag + extension, with the stem shortened so the whole fits. An
// extension too long to keep becomes part of the stem.
std::string fit_name(std::string_view name, std::string_view tag) {
  NameParts parts = split_extension(name);
  if (parts.extension.size() + tag.size() >= max_file_name_bytes) parts = {name, {}};
  std::size_t budget = max_file_name_bytes - tag.size() - parts.extension.size();
  std::string out(utf8::prefix(parts.stem, budget));
  out += tag;
  out += parts.extension;
  return out;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    if (c != '\0') name += c;
  }
  if (name.empty() || name == "." || name == "..") return std::string(fallback_name);
  return fit_name(name, "");
}

std::string numbered_download_name(std::string_view safe_name, unsigned n) {
  if (n == 0) return fit_name(safe_name, "");
  return fit_name(safe_name, " (" + std::to_string(n) + ")");
}

std::string download_source_url(std::string_view url_text) {
  auto url = url::parse(url_text);
  if (url && url->scheme() == "blob") return url->pathname();
  return std::string(url_text);
}

bool is_blob_url(std::string_view url_text) {
  auto url = url::parse(url_text);
  return url && url->scheme() == "blob";
}

std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& directory, std::string_view suggested) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected("cannot create " + directory.string() + ": " + error.message());

  const std::string name = safe_download_name(suggested);
  // Far more alternatives than any download folder holds; the bound only
  // keeps a folder that refuses every name from looping for ever.
  constexpr unsigned max_alternatives = 100000;
  for (unsigned n = 0; n < max_alternatives; ++n) {
    std::filesystem::path path = directory / numbered_download_name(name, n);
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST)
      return std::unexpected("cannot create " + path.string() + ": " +
                             std::generic_category().message(errno));
  }
  return std::unexpected("no free file name for " + name + " in " + directory.string());
}

}  // namespace korvel
