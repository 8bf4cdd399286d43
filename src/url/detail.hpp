// Internal building blocks of the URL module, shared by the URL parser and the
// URL Pattern matcher. Not part of the module's public interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace korvel::url::detail {

// The basic URL parser's states, named as in the URL Standard.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser. With `url_given` false this is the plain entry
// point (leading and trailing C0 control or space is stripped first); with a
// state override it modifies `url` in place the way the URL API setters and
// the URL Pattern canonicalization steps use it. An early "return" of the
// standard's algorithm is a success here.
[[nodiscard]] std::expected<void, ParseError> basic_url_parse(std::u32string_view input,
                                                              const UrlRecord* base, UrlRecord& url,
                                                              bool url_given,
                                                              std::optional<State> state_override);

// The URL path serializer.
[[nodiscard]] std::string serialize_path(const UrlRecord& url);
// The URL serializer.
[[nodiscard]] std::string serialize_url(const UrlRecord& url, bool exclude_fragment);

// --- UTF-8 -----------------------------------------------------------------

inline constexpr char32_t replacement_character = U'\uFFFD';

// UTF-8 decode: ill-formed subsequences become U+FFFD (maximal subpart
// replacement, as in the Encoding Standard's UTF-8 decoder). A leading BOM is
// kept, i.e. this is "UTF-8 decode without BOM".
[[nodiscard]] std::u32string utf8_decode(std::string_view bytes);
// UTF-8 encode. Surrogates (which a scalar value string cannot hold) are
// encoded as U+FFFD.
void utf8_append(std::string& out, char32_t code_point);
[[nodiscard]] std::string utf8_encode(std::u32string_view code_points);

// --- Percent-encoding --------------------------------------------------------

enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
};

[[nodiscard]] bool in_encode_set(char32_t code_point, EncodeSet set) noexcept;
// "UTF-8 percent-encode" a code point / a string using an encode set.
void utf8_percent_encode(std::string& out, char32_t code_point, EncodeSet set);
void utf8_percent_encode(std::string& out, std::u32string_view input, EncodeSet set);
// "percent-decode" a byte sequence.
[[nodiscard]] std::string percent_decode(std::string_view input);

// --- Hosts -------------------------------------------------------------------

// The host parser.
[[nodiscard]] std::expected<Host, ParseError> parse_host(std::u32string_view input, bool is_opaque);
// The domain parser with beStrict false ("domain to ASCII").
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::u32string_view domain);
// UTS #46 ToASCII with the options the URL Standard uses for non-ASCII
// domains; returns nullopt when ToASCII records an error the URL Standard
// treats as fatal.
[[nodiscard]] std::optional<std::string> unicode_to_ascii(std::u32string_view domain);

// --- Small character classes ---------------------------------------------------

[[nodiscard]] constexpr bool is_ascii_alpha(char32_t c) noexcept {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }
[[nodiscard]] constexpr bool is_ascii_hex_digit(char32_t c) noexcept {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
[[nodiscard]] constexpr bool is_ascii_alphanumeric(char32_t c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
[[nodiscard]] constexpr char32_t ascii_lowercase(char32_t c) noexcept {
  return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}
[[nodiscard]] constexpr unsigned hex_value(char32_t c) noexcept {
  if (is_ascii_digit(c)) {
    return static_cast<unsigned>(c - U'0');
  }
  return static_cast<unsigned>(ascii_lowercase(c) - U'a') + 10U;
}

}  // namespace korvel::url::detail
