// WHATWG URL Standard: URL records, the URL parser and the URL API getters.
//
// Everything here works on UTF-8 input and produces ASCII output, the way
// the URL Standard's serializers do. A malformed URL is reported as a
// ParseError value; nothing in this module throws on bad input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvel::url {

// The fatal validation errors of the basic URL parser and the host parser.
// Non-fatal validation errors are not reported.
enum class ParseError : std::uint8_t {
  missing_scheme_non_relative_url,  // relative input without a usable base
  host_missing,                     // "https://", "https://user@", "http://:80"
  host_invalid_code_point,          // opaque host with a forbidden host code point
  domain_to_ascii,                  // IDNA (UTS #46 ToASCII) rejected the domain
  domain_invalid_code_point,        // domain contains a forbidden domain code point
  ipv4_invalid,                     // domain ends in a number but is no IPv4 address
  ipv6_invalid,                     // malformed "[...]" host
  port_invalid,                     // non-digit in the port
  port_out_of_range,                // port above 65535
  scheme_invalid,                   // only with a state override (setters, patterns)
};

[[nodiscard]] std::string_view describe(ParseError error) noexcept;

// What kind of host a URL's host is (URL Standard, "hosts").
enum class HostKind : std::uint8_t { domain, ipv4, ipv6, opaque, empty };

// A host, kept in its serialized form ("example.com", "192.0.2.1", "[::1]").
struct Host {
  HostKind kind = HostKind::empty;
  std::string serialized;

  friend bool operator==(const Host&, const Host&) = default;
};

// A URL path: either a list of URL path segments, or one opaque path segment
// (e.g. "text/plain,hello" in "data:text/plain,hello").
using ListPath = std::vector<std::string>;
using OpaquePath = std::string;
using Path = std::variant<ListPath, OpaquePath>;

// The URL record as the URL Standard defines it.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  Path path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend bool operator==(const UrlRecord&, const UrlRecord&) = default;
};

class Url;

// Parses `input` (UTF-8; ill-formed sequences are decoded to U+FFFD, as the
// URL Standard's UTF-8 decode does) against an optional base URL.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  // URL Standard API getters (the URL interface's attributes).
  [[nodiscard]] std::string href() const;      // the URL serializer's output
  [[nodiscard]] std::string origin() const;    // ASCII serialization, "null" if opaque
  [[nodiscard]] std::string protocol() const;  // scheme followed by ':'
  [[nodiscard]] const std::string& username() const noexcept { return record_.username; }
  [[nodiscard]] const std::string& password() const noexcept { return record_.password; }
  [[nodiscard]] std::string host() const;      // hostname plus ":port" if any
  [[nodiscard]] std::string hostname() const;  // serialized host or empty
  [[nodiscard]] std::string port() const;      // empty when the port is null
  [[nodiscard]] std::string pathname() const;  // the URL path serializer's output
  [[nodiscard]] std::string search() const;    // "?query", empty when null or empty
  [[nodiscard]] std::string hash() const;      // "#fragment", empty when null or empty

  // Raw record access.
  [[nodiscard]] const std::string& scheme() const noexcept { return record_.scheme; }
  [[nodiscard]] const std::optional<Host>& host_record() const noexcept { return record_.host; }
  [[nodiscard]] std::optional<std::uint16_t> port_number() const noexcept { return record_.port; }
  [[nodiscard]] const std::optional<std::string>& query() const noexcept { return record_.query; }
  [[nodiscard]] const std::optional<std::string>& fragment() const noexcept { return record_.fragment; }
  [[nodiscard]] const UrlRecord& record() const noexcept { return record_; }

  // "includes credentials": the username or the password is non-empty.
  [[nodiscard]] bool has_credentials() const noexcept;
  [[nodiscard]] bool is_special() const noexcept;
  [[nodiscard]] bool has_opaque_path() const noexcept;
  // True when origin() is an opaque origin. Opaque origins are never the
  // same origin as anything, even though they all serialize as "null".
  [[nodiscard]] bool has_opaque_origin() const;

  // The URL serializer with "exclude fragment" set.
  [[nodiscard]] std::string href_without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.record_ == b.record_; }

 private:
  explicit Url(UrlRecord record) : record_(std::move(record)) {}
  friend std::expected<Url, ParseError> parse(std::string_view, const Url*);

  UrlRecord record_;
};

// "same origin": both origins are tuple origins with equal scheme, host and
// port. Opaque origins only equal themselves, and a freshly computed opaque
// origin is never equal to another, so two opaque URLs are not same origin.
[[nodiscard]] bool same_origin(const Url& a, const Url& b);

// Special schemes and their default ports (URL Standard, "special scheme").
[[nodiscard]] bool is_special_scheme(std::string_view scheme) noexcept;
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace korvel::url
