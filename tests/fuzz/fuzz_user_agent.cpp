// libFuzzer entry point for the pane's user agent rule and the system probes
// behind it. The input is the page's user agent up to the first newline, then
// the bytes of Safari's bundle information (an XML or binary property list),
// which also stand for the output of the macOS version query.
//
// Besides "no crash, no sanitizer report" it checks what the rule promises: a
// version read from the property list is digits and dots, and a user agent
// built from it keeps the page's Macintosh WebKit prefix and ends in Safari's
// Version and Safari tokens.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "whatsapp_browser/user_agent.hpp"

namespace {

namespace wb = korvel::whatsapp_browser;

// One in-memory file, rewritten for every input, that the probe reads through
// its /proc path like any bundle file.
struct PlistFile {
  int fd = ::memfd_create("fuzz-info-plist", MFD_CLOEXEC);
  std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);

  void write(std::string_view bytes) const {
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

bool digits_and_dots(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PlistFile plist;
  const std::string_view input{reinterpret_cast<const char*>(data), size};
  const std::size_t newline = input.find('\n');
  const std::string_view page_user_agent = input.substr(0, newline);
  const std::string_view rest =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  plist.write(rest);
  // A missing first file is passed over for the next one.
  const std::array<std::filesystem::path, 2> plists = {"/nonexistent/Info.plist", plist.path};
  const std::optional<std::string> version = wb::safari_version(plists);
  if (version && !digits_and_dots(*version)) __builtin_trap();

  const auto agent = wb::safari_user_agent(page_user_agent, [&] { return version; });
  if (agent) {
    const std::string tail = " Safari/";
    if (!version || !agent->starts_with("Mozilla/5.0 (Macintosh;") ||
        agent->find(" (KHTML, like Gecko) Version/" + *version + tail) == std::string::npos ||
        !page_user_agent.starts_with(agent->substr(0, agent->find(" (KHTML, like Gecko) Version/"))))
      __builtin_trap();
  }
  // The rule with a version but no property list behind it.
  static_cast<void>(wb::safari_user_agent(page_user_agent, [&] { return std::optional<std::string>(rest); }));

  static_cast<void>(wb::parse_major_version(rest));
  return 0;
}
