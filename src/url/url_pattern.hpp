// A URL Pattern (WHATWG URL Pattern Standard) matcher restricted to fixed text
// and "*" full wildcards, e.g. "https://erp.example.com/login" or
// "https://erp.example.com/*".
//
// Named groups (":id"), regexp groups ("(\\d+)"), modifiers ("?", "+", "*"
// after a group) and ignoreCase are not supported: create() reports them as
// an error instead of silently matching something else. Component strings
// are canonicalized and matched exactly as the URL Pattern Standard does for
// the supported syntax, including its defaults for components a
// constructor string leaves out.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace korvel::url {

// The URLPatternInit dictionary without baseURL: an absent component is a
// wildcard ("*").
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
};

class UrlPattern {
 public:
  // From a constructor string such as "https://erp.example.com/*". It must
  // name a protocol: relative constructor strings need a base URL, which is
  // not supported. Components after the last one given (pathname, search,
  // hash) match anything, username and password match anything unless
  // given, and a hostname without a port means the default port.
  [[nodiscard]] static std::expected<UrlPattern, std::string> create(std::string_view constructor_string);
  [[nodiscard]] static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init);

  // URL Pattern "match" succeeding, component by component.
  [[nodiscard]] bool test(const Url& url) const;
  // Parses `input` (against `base`) first; an unparsable URL never matches.
  [[nodiscard]] bool test(std::string_view input, const Url* base = nullptr) const;

  // The normalized pattern string of each component.
  [[nodiscard]] const std::string& protocol() const noexcept { return protocol_.pattern; }
  [[nodiscard]] const std::string& username() const noexcept { return username_.pattern; }
  [[nodiscard]] const std::string& password() const noexcept { return password_.pattern; }
  [[nodiscard]] const std::string& hostname() const noexcept { return hostname_.pattern; }
  [[nodiscard]] const std::string& port() const noexcept { return port_.pattern; }
  [[nodiscard]] const std::string& pathname() const noexcept { return pathname_.pattern; }
  [[nodiscard]] const std::string& search() const noexcept { return search_.pattern; }
  [[nodiscard]] const std::string& hash() const noexcept { return hash_.pattern; }

  // A compiled component: fixed text pieces with one "*" between each two,
  // i.e. literals = {"a", "b"} matches "a*b". One literal is exact text.
  struct Component {
    std::string pattern;
    std::vector<std::string> literals;

    [[nodiscard]] bool matches(std::string_view input) const;
  };

 private:
  struct Builder;
  UrlPattern() = default;

  Component protocol_;
  Component username_;
  Component password_;
  Component hostname_;
  Component port_;
  Component pathname_;
  Component search_;
  Component hash_;
};

}  // namespace korvel::url
