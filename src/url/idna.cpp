// UTS #46 ToASCII through ICU, configured the way the URL Standard's domain
// parser calls it with beStrict false.
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "url/detail.hpp"

namespace korvel::url::detail {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// CheckBidi and CheckJoiners on, Transitional_Processing off; UseSTD3ASCIIRules
// off (no UIDNA_USE_STD3_RULES) so that e.g. "=" or "_" survive here and the
// URL Standard's own forbidden-code-point check decides.
[[nodiscard]] const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    if (U_FAILURE(status)) {
      return std::unique_ptr<UIDNA, UidnaCloser>{};
    }
    return std::unique_ptr<UIDNA, UidnaCloser>{idna};
  }();
  return instance.get();
}

// Errors that ICU records for options the URL Standard turns off:
// CheckHyphens false (leading, trailing, 3rd/4th position hyphens) and
// VerifyDnsLength false (empty labels, label and domain length).
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU 72 carries the Unicode 15.0 IDNA mapping table. The table changed for
// characters that already existed in 15.0 (UTS #46 for Unicode 15.1 and
// 16.0 dropped the special cases kept for IDNA2003 stability), and browsers
// follow the newer table. For those characters the newer mapping is applied
// here, before ICU sees the domain; since UTS #46 maps code point by code
// point and only then normalizes, this gives the newer result with the
// older data. Characters added to Unicode after 15.0 are unknown to ICU 72
// and stay disallowed, as does U+1806 MONGOLIAN TODO SOFT HYPHEN (valid
// since 16.0, but a valid character cannot be supplied to ICU by mapping).
enum class NewerMapping : std::uint8_t { unchanged, mapped, ignored };

[[nodiscard]] NewerMapping newer_idna_mapping(char32_t c, char32_t& mapped) {
  // Ignored now (formerly disallowed): Hangul fillers, Khmer inherent
  // vowels, invisible operators, deprecated format characters, Mongolian
  // vowel separator, musical symbol format characters.
  if (c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E ||
      (c >= 0x2061 && c <= 0x2063) || (c >= 0x206A && c <= 0x206F) || c == 0x3164 || c == 0xFFA0 ||
      (c >= 0x1D173 && c <= 0x1D17A)) {
    return NewerMapping::ignored;
  }
  // Georgian capital letters AN..HOE map to Nuskhuri small letters.
  if (c >= 0x10A0 && c <= 0x10C5) {
    mapped = c - 0x10A0 + 0x2D00;
    return NewerMapping::mapped;
  }
  struct Remap {
    char32_t from;
    char32_t to;
  };
  static constexpr Remap remaps[] = {
      {0x04C0, 0x04CF},   // CYRILLIC LETTER PALOCHKA
      {0x1E9E, 0x00DF},   // LATIN CAPITAL LETTER SHARP S (formerly "ss")
      {0x2132, 0x214E},   // TURNED CAPITAL F
      {0x2183, 0x2184},   // ROMAN NUMERAL REVERSED ONE HUNDRED
      {0x2F868, 0x36FC},  // CJK compatibility ideographs whose decompositions
      {0x2F874, 0x5F53},  // were corrected in Unicode 4.0
      {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE}, {0x2F9BF, 0x45D7},
  };
  for (const Remap& remap : remaps) {
    if (remap.from == c) {
      mapped = remap.to;
      return NewerMapping::mapped;
    }
  }
  return NewerMapping::unchanged;
}

void append_utf16(std::vector<UChar>& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<UChar>(0xD800 + (c >> 10U)));
    out.push_back(static_cast<UChar>(0xDC00 + (c & 0x3FFU)));
  } else {
    out.push_back(static_cast<UChar>(c));
  }
}

// With CheckHyphens false, UTS #46 (since Unicode 15.1) still rejects a
// label that begins with "xn--" after Punycode decoding, e.g. "xn--xn--a-ecp".
// ICU 72 only reports that as a hyphen error, which is ignored above, so the
// A-labels of the result are decoded and checked here.
[[nodiscard]] bool decodes_to_xn_label(const UIDNA* idna, std::string_view ascii) {
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) {
      end = ascii.size();
    }
    const std::string_view label = ascii.substr(start, end - start);
    if (label.size() > 4 && label.starts_with("xn--")) {
      std::vector<UChar> source(label.begin(), label.end());
      std::vector<UChar> decoded(label.size() * 4 + 16);
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length =
          uidna_labelToUnicode(idna, source.data(), static_cast<int32_t>(source.size()), decoded.data(),
                               static_cast<int32_t>(decoded.size()), &info, &status);
      if (U_SUCCESS(status) && length >= 4 && decoded[0] == u'x' && decoded[1] == u'n' &&
          decoded[2] == u'-' && decoded[3] == u'-') {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> unicode_to_ascii(std::u32string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) {
    return std::nullopt;
  }
  std::vector<UChar> source;
  source.reserve(domain.size() + 1);
  for (const char32_t c : domain) {
    char32_t mapped = c;
    switch (newer_idna_mapping(c, mapped)) {
      case NewerMapping::ignored:
        break;
      case NewerMapping::mapped:
      case NewerMapping::unchanged:
        append_utf16(source, mapped);
        break;
    }
  }
  if (source.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }

  std::vector<UChar> dest(source.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII(idna, source.data(), static_cast<int32_t>(source.size()),
                                             dest.data(), static_cast<int32_t>(dest.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      dest.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
      return std::nullopt;
    }
    std::string result;
    result.reserve(static_cast<std::size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
      const UChar unit = dest[static_cast<std::size_t>(i)];
      // Without recorded errors ToASCII only produces ASCII; anything
      // else means the input was not processed and must not pass.
      if (unit >= 0x80) {
        return std::nullopt;
      }
      result.push_back(static_cast<char>(unit));
    }
    if (decodes_to_xn_label(idna, result)) {
      return std::nullopt;
    }
    return result;
  }
  return std::nullopt;
}

}  // namespace korvel::url::detail
