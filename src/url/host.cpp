// Host parsing and serialization (URL Standard, "hosts").
#include <array>
#include <cstdint>
#include <vector>

#include "url/detail.hpp"

namespace korvel::url::detail {
namespace {

[[nodiscard]] constexpr bool is_forbidden_host_code_point(char32_t c) noexcept {
  switch (c) {
    case U'\0':
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}

[[nodiscard]] constexpr bool is_forbidden_domain_code_point(char32_t c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// "strictly split" on U+002E (.).
[[nodiscard]] std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Result of the IPv4 number parser. Values beyond 2^32 are clamped: every
// caller only compares against limits of at most 2^32.
struct Ipv4Number {
  std::uint64_t value = 0;
  bool validation_error = false;
};

constexpr std::uint64_t ipv4_number_clamp = std::uint64_t{1} << 33U;

// IPv4 number parser.
[[nodiscard]] std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) {
    return std::nullopt;
  }
  bool validation_error = false;
  unsigned radix = 10;
  // 4. "0x"/"0X" prefix: hexadecimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 5. Leading zero: octal.
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) {
    return Ipv4Number{0, true};
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      // 7. A code point that is not a radix-R digit: failure.
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > ipv4_number_clamp) {
      value = ipv4_number_clamp;
    }
  }
  return Ipv4Number{value, validation_error};
}

// The ends in a number checker.
[[nodiscard]] bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  // 3. If the last item is the empty string, remove it.
  if (parts.back().empty()) {
    parts.pop_back();
  }
  if (parts.empty()) {
    return false;
  }
  const std::string_view last = parts.back();
  // 5. Non-empty and only ASCII digits ("09" is rejected later, by the
  // IPv4 parser).
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) {
      all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    }
    if (all_digits) {
      return true;
    }
  }
  // 6. "0x" followed by hex digits also counts as a number.
  return parse_ipv4_number(last).has_value();
}

// IPv4 parser.
[[nodiscard]] std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  // 2. A trailing dot is tolerated ("1.2.3.4.").
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  // 4. More than four parts: failure.
  if (parts.size() > 4) {
    return std::unexpected(ParseError::ipv4_invalid);
  }
  std::vector<std::uint64_t> numbers;
  numbers.reserve(parts.size());
  for (const std::string_view part : parts) {
    const auto result = parse_ipv4_number(part);
    if (!result) {
      return std::unexpected(ParseError::ipv4_invalid);
    }
    numbers.push_back(result->value);
  }
  // 8. Any but the last number above 255: failure.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::unexpected(ParseError::ipv4_invalid);
    }
  }
  // 9. The last number must fit the remaining bytes: 256^(5 - size).
  const std::uint64_t limit = std::uint64_t{1} << (8U * (5U - numbers.size()));
  if (numbers.back() >= limit) {
    return std::unexpected(ParseError::ipv4_invalid);
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8U * (3U - counter));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// IPv6 parser.
[[nodiscard]] std::expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto c_at = [&](std::size_t i) -> char32_t {
    return i < input.size() ? input[i] : char32_t{0xFFFFFFFF};
  };
  const auto fail = [] { return std::unexpected(ParseError::ipv6_invalid); };

  // 5. Leading "::".
  if (c_at(pointer) == U':') {
    if (c_at(pointer + 1) != U':') {
      return fail();
    }
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. Main loop.
  while (pointer < input.size()) {
    if (piece_index == 8) {
      return fail();
    }
    if (c_at(pointer) == U':') {
      if (compress) {
        return fail();
      }
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c_at(pointer))) {
      value = value * 0x10 + hex_value(c_at(pointer));
      ++pointer;
      ++length;
    }
    if (c_at(pointer) == U'.') {
      // IPv4 in IPv6.
      if (length == 0) {
        return fail();
      }
      pointer -= length;
      if (piece_index > 6) {
        return fail();
      }
      unsigned numbers_seen = 0;
      while (pointer < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c_at(pointer) == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (!is_ascii_digit(c_at(pointer))) {
          return fail();
        }
        while (is_ascii_digit(c_at(pointer))) {
          const unsigned number = c_at(pointer) - U'0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return fail();
          }
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return fail();
      }
      break;
    }
    if (c_at(pointer) == U':') {
      ++pointer;
      if (pointer >= input.size()) {
        return fail();
      }
    } else if (pointer < input.size()) {
      return fail();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Expand the compression.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  return address;
}

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> static_cast<unsigned>(shift)) & 0xFFU);
    if (shift != 0) {
      out.push_back('.');
    }
  }
  return out;
}

// Find the IPv6 address compressed piece index: the first longest run of at
// least two zero pieces.
[[nodiscard]] std::optional<std::size_t> compressed_piece_index(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) {
        found_index = i;
      }
      ++found_size;
    }
  }
  if (found_size > longest_size) {
    return found_index;
  }
  return longest_index;
}

[[nodiscard]] std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  static constexpr std::array<char, 16> lower_hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                     '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out = "[";
  const auto compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore0 && address[i] == 0) {
      continue;
    }
    ignore0 = false;
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // Shortest lowercase hexadecimal form.
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> static_cast<unsigned>(shift)) & 0xFU;
      if (digit != 0 || started || shift == 0) {
        out.push_back(lower_hex[digit]);
        started = true;
      }
    }
    if (i != 7) {
      out.push_back(':');
    }
  }
  out.push_back(']');
  return out;
}

// Opaque-host parser.
[[nodiscard]] std::expected<Host, ParseError> parse_opaque_host(std::u32string_view input) {
  for (const char32_t c : input) {
    if (is_forbidden_host_code_point(c)) {
      return std::unexpected(ParseError::host_invalid_code_point);
    }
  }
  Host host;
  utf8_percent_encode(host.serialized, input, EncodeSet::c0_control);
  host.kind = host.serialized.empty() ? HostKind::empty : HostKind::opaque;
  return host;
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::u32string_view domain) {
  bool is_ascii = true;
  for (const char32_t c : domain) {
    is_ascii = is_ascii && c < 0x80;
  }
  std::string result;
  if (is_ascii) {
    // An ASCII domain is only lowercased, whatever ToASCII would say
    // about it (e.g. "xn--a" is kept although it is invalid Punycode),
    // because that is what the web depends on.
    result.reserve(domain.size());
    for (const char32_t c : domain) {
      result.push_back(static_cast<char>(ascii_lowercase(c)));
    }
  } else {
    auto ascii = unicode_to_ascii(domain);
    if (!ascii) {
      return std::unexpected(ParseError::domain_to_ascii);
    }
    result = std::move(*ascii);
  }
  if (result.empty()) {
    return std::unexpected(ParseError::domain_to_ascii);
  }
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::domain_invalid_code_point);
    }
  }
  return result;
}

std::expected<Host, ParseError> parse_host(std::u32string_view input, bool is_opaque) {
  // 1. "[...]" is an IPv6 address, for every scheme.
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']' || input.size() < 2) {
      return std::unexpected(ParseError::ipv6_invalid);
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::unexpected(address.error());
    }
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  // 2. Non-special URLs get an opaque host.
  if (is_opaque) {
    return parse_opaque_host(input);
  }
  // 4. Percent-decode, then UTF-8 decode (ill-formed bytes become U+FFFD,
  // which the domain parser rejects).
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
  // 5-6. Domain to ASCII.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) {
    return std::unexpected(ascii_domain.error());
  }
  // 7. A domain whose last label is numeric must be an IPv4 address.
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) {
      return std::unexpected(ipv4.error());
    }
    return Host{HostKind::ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::domain, std::move(*ascii_domain)};
}

}  // namespace korvel::url::detail
