// UTF-8 decoding/encoding and the URL Standard's percent-encode sets.
#include <array>

#include "url/detail.hpp"

namespace korvel::url::detail {

// Turns UTF-8 bytes into code points and back, and writes and reads %XX escapes on top of that.
// Encoding runs code point by code point: in_encode_set decides whether an ASCII character is
// escaped, while anything above ASCII goes through utf8_append and has each resulting byte
// escaped. Decoding is two separate passes, because percent_decode yields raw bytes that may be
// ill-formed UTF-8 and utf8_decode then repairs them. Nothing here fails or keeps state between
// calls; bad input becomes U+FFFD or is copied through unchanged.
std::u32string utf8_decode(std::string_view bytes) {
  // The Encoding Standard's UTF-8 decoder: each maximal ill-formed
  // subsequence becomes one U+FFFD, so the output (and therefore every
  // percent-encoded byte derived from it) matches what browsers produce.
  std::u32string out;
  // Each code point or U+FFFD written uses up at least one input byte, so this capacity is enough.
  out.reserve(bytes.size());
  char32_t code_point = 0;
  unsigned bytes_needed = 0;
  unsigned bytes_seen = 0;
  // Allowed range of the next continuation byte. Only the second byte of a sequence is ever
  // narrowed; once it is accepted, the range returns to 80..BF.
  unsigned lower_boundary = 0x80;
  unsigned upper_boundary = 0xBF;

  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1FU;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // E0 followed by a byte below A0 would be an overlong form of a shorter sequence, and ED
        // followed by one above 9F would encode a surrogate. Example: ED A0 80 fails at A0, and A0
        // and 80 are then rejected as lead bytes, giving three U+FFFD.
        if (byte == 0xE0) {
          lower_boundary = 0xA0;
        }
        if (byte == 0xED) {
          upper_boundary = 0x9F;
        }
        bytes_needed = 2;
        code_point = byte & 0xFU;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // The same narrowing for four bytes: F0 needs 90 or more to avoid overlong forms, F4 needs
        // 8F or less to stay within U+10FFFF.
        if (byte == 0xF0) {
          lower_boundary = 0x90;
        }
        if (byte == 0xF4) {
          upper_boundary = 0x8F;
        }
        bytes_needed = 3;
        code_point = byte & 0x7U;
      } else {
        out.push_back(replacement_character);
      }
      continue;
    }
    if (byte < lower_boundary || byte > upper_boundary) {
      // Emit U+FFFD for the truncated sequence and reprocess this byte.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      out.push_back(replacement_character);
      // The index has not advanced, so this byte is read again as a possible lead byte. In E2 41,
      // E2 becomes U+FFFD and the "A" survives.
      continue;
    }
    ++i;
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6U) | (byte & 0x3FU);
    ++bytes_seen;
    if (bytes_seen == bytes_needed) {
      out.push_back(code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  // Input that ends inside a sequence yields one U+FFFD for the whole unfinished tail.
  if (bytes_needed != 0) {
    out.push_back(replacement_character);
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  // Must run before the length is chosen, so that the replacement is itself encoded as three
  // bytes, EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = replacement_character;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6U)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12U)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18U)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
  }
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) {
    utf8_append(out, c);
  }
  return out;
}

bool in_encode_set(char32_t c, EncodeSet set) noexcept {
  // C0 control percent-encode set: C0 controls and everything above U+007E.
  if (c < 0x20 || c > 0x7E) {
    return true;
  }
  // Only 0x20 to 0x7E gets here. The sets nest: component includes userinfo, which includes path,
  // which includes query, so a character added to query also changes special_query, path, userinfo
  // and component. The fragment set stands apart: it has the backtick but not "#".
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::query:
      return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == U'\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == U'?' || c == U'^' || c == U'`' || c == U'{' ||
             c == U'}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == U'/' || c == U':' || c == U';' || c == U'=' ||
             c == U'@' || (c >= U'[' && c <= U']') || c == U'|';
    case EncodeSet::component:
      // The range covers "$", "%" and "&". Only this set escapes "%"; under the others an existing
      // "%20" stays as it is instead of becoming "%2520".
      return in_encode_set(c, EncodeSet::userinfo) || (c >= U'$' && c <= U'&') || c == U'+' || c == U',';
  }
  return true;
}

namespace {

constexpr std::array<char, 16> upper_hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

void percent_encode_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(upper_hex[byte >> 4U]);
  out.push_back(upper_hex[byte & 0xFU]);
}

}  // namespace

void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set) {
  // Percent-encode after encoding with UTF-8: every byte whose isomorphic
  // code point is in the set is written as %XX. Non-ASCII bytes are always
  // in the set, so only ASCII ever appears unencoded.
  if (c < 0x80) {
    if (in_encode_set(c, set)) {
      percent_encode_byte(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
    return;
  }
  // U+00E9 becomes the bytes C3 A9 and is written as "%C3%A9".
  std::string bytes;
  utf8_append(bytes, c);
  for (const char byte : bytes) {
    percent_encode_byte(out, static_cast<unsigned char>(byte));
  }
}

void utf8_percent_encode(std::string& out, std::u32string_view input, EncodeSet set) {
  for (const char32_t c : input) {
    utf8_percent_encode(out, c, set);
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char byte = input[i];
    // A "%" without two hex digits after it is kept literally, so "a%4" and "%zz" come back
    // unchanged. The size test comes first and guards both lookaheads.
    if (byte == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      const unsigned value = hex_value(static_cast<unsigned char>(input[i + 1])) * 16U +
                             hex_value(static_cast<unsigned char>(input[i + 2]));
      out.push_back(static_cast<char>(value));
      // Skipping both digits makes this a single pass: "%2541" gives "%41", not "A".
      i += 2;
      continue;
    }
    out.push_back(byte);
  }
  return out;
}

}  // namespace korvel::url::detail
