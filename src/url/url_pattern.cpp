// URL Pattern: tokenizer, constructor string parser, pattern string parser
// and canonicalization, following the URL Pattern Standard's algorithms for
// the supported subset (fixed text and "*" full wildcards).
#include "url/url_pattern.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstddef>

#include "url/detail.hpp"

namespace korvel::url {
namespace {

using detail::State;

// --- Tokenizing --------------------------------------------------------------

enum class TokenType : std::uint8_t {
  // Opens a "{...}" group. ConstructorStringParser counts these to avoid splitting inside a group,
  // and PatternParser reads a prefix, an optional "*" and a suffix from it.
  open,
  close,
  // The value is the text between the outer parentheses. As one token, "(a/b)" cannot be cut at
  // its slash when a constructor string is split into components.
  regexp,
  name,
  char_,
  escaped_char,
  // A "+" or "?". The "*" has its own type because its position decides whether it is a wildcard
  // or a modifier.
  other_modifier,
  asterisk,
  // Has an empty value and closes the list of a successful run. ConstructorStringParser falls back
  // to it when it looks past the end.
  end,
  invalid_char,
};

// The index is the code point offset where the token begins in the input, including a leading "\",
// ":" or "(", while the value leaves that character out. For ":foo" at offset 0 the index is 0 and
// the value is "foo". ConstructorStringParser cuts the original input by index, so escapes survive
// into the component strings.
struct Token {
  TokenType type = TokenType::invalid_char;
  std::size_t index = 0;
  std::u32string value;
};

// UrlPattern::create splits a whole constructor string with lenient, since its ":" separators are
// not valid pattern syntax. compile_component then tokenizes the separate components with strict,
// which is where real syntax errors surface.
enum class TokenizePolicy : std::uint8_t { strict, lenient };

// "is a valid name code point": ECMAScript IdentifierStart / IdentifierPart.
[[nodiscard]] bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == U'$' || c == U'_') {
    return true;
  }
  // A char32_t can hold values beyond Unicode's last code point, so these are turned away before
  // the cast to ICU's signed type.
  if (c > 0x10FFFF) {
    return false;
  }
  const auto code_point = static_cast<UChar32>(c);
  if (first) {
    return u_hasBinaryProperty(code_point, UCHAR_ID_START) != 0;
  }
  // The zero-width non-joiner and joiner may continue a name but not start one, as in ECMAScript
  // identifiers.
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(code_point, UCHAR_ID_CONTINUE) != 0;
}

// Scans the input once, left to right. index_ marks the start of the token being read and moves in
// add_token alone, while next_index_ runs ahead as the read cursor. A pass through the main loop
// must therefore add a token or return an error, or the loop would not advance.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // tokenize
  std::expected<std::vector<Token>, std::string> run() {
    while (index_ < input_.size()) {
      seek_and_get_next_code_point(index_);
      if (code_point_ == U'*') {
        add_token_with_default_position_and_length(TokenType::asterisk);
        continue;
      }
      if (code_point_ == U'+' || code_point_ == U'?') {
        add_token_with_default_position_and_length(TokenType::other_modifier);
        continue;
      }
      if (code_point_ == U'\\') {
        // A final backslash has nothing to escape. The loop condition guarantees a non-empty input
        // here, so the subtraction cannot wrap.
        if (index_ == input_.size() - 1) {
          if (!process_tokenizing_error(next_index_, index_)) {
            return std::unexpected(error_);
          }
          continue;
        }
        // Taken before the next read so that the value starts after the backslash. For "\*" at
        // offset 0 the token has index 0 and value "*", and scanning resumes at 2.
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token_with_default_length(TokenType::escaped_char, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == U'{') {
        add_token_with_default_position_and_length(TokenType::open);
        continue;
      }
      if (code_point_ == U'}') {
        add_token_with_default_position_and_length(TokenType::close);
        continue;
      }
      if (code_point_ == U':') {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        // name_position moves forward only past accepted code points, so the one that ends the
        // name is left for the next token. In ":id/x" the name runs from 1 to 3 and the "/" at 3
        // is scanned again.
        while (name_position < input_.size()) {
          seek_and_get_next_code_point(name_position);
          const bool first = name_position == name_start;
          if (!is_valid_name_code_point(code_point_, first)) {
            break;
          }
          name_position = next_index_;
        }
        // No name follows the ":". In "h:8080" the digit cannot start a name, so lenient mode
        // yields an invalid_char ":" that is_port_prefix later accepts, and scanning goes on at
        // the "8". Strict mode fails, so a literal ":" in a component must be written "\:".
        if (name_position <= name_start) {
          if (!process_tokenizing_error(name_start, index_)) {
            return std::unexpected(error_);
          }
          continue;
        }
        add_token_with_default_length(TokenType::name, name_position, name_start);
        continue;
      }
      if (code_point_ == U'(') {
        auto handled = tokenize_regexp();
        if (!handled) {
          return std::unexpected(handled.error());
        }
        continue;
      }
      add_token_with_default_position_and_length(TokenType::char_);
    }
    add_token_with_default_length(TokenType::end, index_, index_);
    // Moves the token list out, so a Tokenizer is good for one run. The tokens own copies of their
    // text and may outlive the input view.
    return std::move(tokens_);
  }

 private:
  // Reads a group after its "(" has been consumed. An empty success does not imply a regexp token:
  // under the lenient policy a malformed group becomes one invalid_char for the "(", and its
  // contents are then tokenized as ordinary text. An unexpected result stops the whole run.
  std::expected<void, std::string> tokenize_regexp() {
    std::size_t depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    bool error = false;
    // Sets the flag even when lenient mode has recovered. The invalid_char is already in the list
    // by then, and the checks after the loop must not add a second one.
    const auto fail = [&] {
      error = true;
      return process_tokenizing_error(regexp_start, index_);
    };
    while (regexp_position < input_.size()) {
      seek_and_get_next_code_point(regexp_position);
      // Regexp text has to be ASCII, and a "?" straight after the opening parenthesis is refused.
      if (code_point_ > 0x7F || (regexp_position == regexp_start && code_point_ == U'?')) {
        if (!fail()) {
          return std::unexpected(error_);
        }
        break;
      }
      if (code_point_ == U'\\') {
        if (regexp_position == input_.size() - 1) {
          if (!fail()) {
            return std::unexpected(error_);
          }
          break;
        }
        get_next_code_point();
        if (code_point_ > 0x7F) {
          if (!fail()) {
            return std::unexpected(error_);
          }
          break;
        }
        // Skips the escaped character as well, so "\)" does not close the group and "\(" does not
        // deepen it.
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        ++depth;
        if (regexp_position == input_.size() - 1) {
          if (!fail()) {
            return std::unexpected(error_);
          }
          break;
        }
        // Peeks one code point ahead: a nested "(" is accepted only when "?" follows, as in
        // "(?:...)". Nested capturing groups are errors.
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        if (code_point_ != U'?') {
          if (!fail()) {
            return std::unexpected(error_);
          }
          break;
        }
        // Undoes the peek so that the "?" is scanned in the next pass like other content.
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (error) {
      return {};
    }
    if (depth != 0) {
      if (!process_tokenizing_error(regexp_start, index_)) {
        return std::unexpected(error_);
      }
      return {};
    }
    // regexp_position is already past the closing ")", hence the extra 1. For "(a(?:b))" it is 8
    // and regexp_start is 1, giving length 6 and the value "a(?:b)". An empty "()" gives 0 and is
    // an error.
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) {
      if (!process_tokenizing_error(regexp_start, index_)) {
        return std::unexpected(error_);
      }
      return {};
    }
    add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
    return {};
  }

  // The caller must make sure that next_index_ is inside the input; there is no bounds check here.
  void get_next_code_point() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    // The token gets the old index_, which is replaced just afterwards. Swapping these two
    // statements would record the end of the token as its start.
    tokens_.push_back(Token{type, index_, std::u32string{input_.substr(value_position, value_length)}});
    index_ = next_position;
  }
  void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }
  // Returns false when the policy is strict (the pattern is invalid).
  [[nodiscard]] bool process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
    // Under the lenient policy the error becomes a token and index_ moves to next_position, so the
    // caller can carry on. Callers must stop when this returns false, because no token was added
    // and error_ holds the message.
    if (policy_ == TokenizePolicy::strict) {
      error_ = "invalid pattern syntax at offset " + std::to_string(value_position);
      return false;
    }
    add_token_with_default_length(TokenType::invalid_char, next_position, value_position);
    return true;
  }

  // A view, so the caller's text has to stay alive until run has returned.
  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string error_;
};

// --- Components ----------------------------------------------------------------

enum class ComponentName : std::uint8_t {
  protocol,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
};
// Must equal the number of ComponentName enumerators, because at() turns an enumerator straight
// into an index of Init.
constexpr std::size_t component_count = 8;

// A URLPatternInit as a map from component name to pattern string.
using Init = std::array<std::optional<std::string>, component_count>;

[[nodiscard]] constexpr std::size_t at(ComponentName name) noexcept { return static_cast<std::size_t>(name); }

using Encoded = std::expected<std::string, std::string>;
using EncodingCallback = Encoded (*)(std::string_view);

struct Options {
  // Only the prefix code point matters for full wildcards; the delimiter
  // code point only shapes segment wildcards, which are not supported.
  char32_t prefix_code_point = 0;  // 0: the empty string
};

constexpr Options default_options{};
constexpr Options hostname_options{};
constexpr Options pathname_options{U'/'};

// --- Canonicalization (encoding callbacks) ------------------------------------------

[[nodiscard]] Encoded canonicalize_protocol(std::string_view value) {
  // PatternParser also passes empty prefixes and suffixes through the callback. Without this exit
  // the text to parse would be "://dummy.test", which has no scheme and would be rejected.
  if (value.empty()) {
    return std::string{};
  }
  UrlRecord dummy;
  // Completes the piece to a full URL, since special schemes such as "https" require a host. The
  // normalized scheme is then read back from the record, so "HTTPS" gives "https".
  const std::u32string input = detail::utf8_decode(value) + U"://dummy.test";
  if (!detail::basic_url_parse(input, nullptr, dummy, true, std::nullopt)) {
    return std::unexpected("invalid protocol \"" + std::string{value} + "\"");
  }
  return dummy.scheme;
}

[[nodiscard]] Encoded canonicalize_userinfo(std::string_view value) {
  // "set the username" / "set the password".
  std::string out;
  detail::utf8_percent_encode(out, detail::utf8_decode(value), detail::EncodeSet::userinfo);
  return out;
}

[[nodiscard]] Encoded canonicalize_hostname(std::string_view value) {
  if (value.empty()) {
    return std::string{};
  }
  // The URL Pattern Standard runs the hostname state on a dummy URL without
  // a scheme, which would take the opaque-host path. Browsers, and the
  // web-platform-tests data, canonicalize pattern hostnames as domains of a
  // special URL ("café.com" -> "xn--caf-dma.com", "bad\host" -> "bad",
  // "bad%host" rejected), so the dummy URL is given a special scheme.
  UrlRecord dummy;
  dummy.scheme = "https";
  if (!detail::basic_url_parse(detail::utf8_decode(value), nullptr, dummy, true, State::hostname)) {
    return std::unexpected("invalid hostname \"" + std::string{value} + "\"");
  }
  // The serialized host is what hostname() returns for a parsed URL, so pattern text and URL text
  // can be compared byte by byte.
  return dummy.host ? dummy.host->serialized : std::string{};
}

// Works character by character and does not run the host parser, because a piece next to a
// wildcard, such as "[2001:" in "[2001\:*]", is no complete address. It lowercases hex digits but
// does not shorten the address: "[0:0::1]" stays as written. A "." is rejected, and so is a "%".
[[nodiscard]] Encoded canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!detail::is_ascii_hex_digit(u) && c != '[' && c != ']' && c != ':') {
      return std::unexpected("invalid IPv6 hostname \"" + std::string{value} + "\"");
    }
    result.push_back(static_cast<char>(detail::ascii_lowercase(u)));
  }
  return result;
}

[[nodiscard]] Encoded canonicalize_port(std::string_view value) {
  if (value.empty()) {
    return std::string{};
  }
  UrlRecord dummy;
  if (!detail::basic_url_parse(detail::utf8_decode(value), nullptr, dummy, true, State::port)) {
    return std::unexpected("invalid port \"" + std::string{value} + "\"");
  }
  // Going through the number drops leading zeros, so "0080" becomes "80". The dummy record has no
  // scheme, so no default port applies here; Builder::build handles that case.
  return dummy.port ? std::to_string(*dummy.port) : std::string{};
}

[[nodiscard]] Encoded canonicalize_pathname(std::string_view value) {
  if (value.empty()) {
    return std::string{};
  }
  // A piece of a pathname is parsed as if it followed "/-", so that the
  // parser neither adds a leading slash nor collapses a leading dot; the
  // two code points are removed again afterwards.
  const bool leading_slash = value.front() == '/';
  std::u32string modified = leading_slash ? U"" : U"/-";
  modified += detail::utf8_decode(value);
  UrlRecord dummy;
  if (!detail::basic_url_parse(modified, nullptr, dummy, true, State::path_start)) {
    return std::unexpected("invalid pathname \"" + std::string{value} + "\"");
  }
  // For the piece "foo" the parser sees "/-foo", and erasing two characters leaves "foo". A piece
  // with its own leading slash is kept whole.
  std::string result = detail::serialize_path(dummy);
  if (!leading_slash) {
    result.erase(0, 2);
  }
  return result;
}

[[nodiscard]] Encoded canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) {
    return std::string{};
  }
  UrlRecord dummy;
  // A new record holds a ListPath, the first alternative of the variant. Starting in the opaque
  // path state needs the string alternative in place beforehand.
  dummy.path = OpaquePath{};
  if (!detail::basic_url_parse(detail::utf8_decode(value), nullptr, dummy, true, State::opaque_path)) {
    return std::unexpected("invalid pathname \"" + std::string{value} + "\"");
  }
  return detail::serialize_path(dummy);
}

[[nodiscard]] Encoded canonicalize_search(std::string_view value) {
  if (value.empty()) {
    return std::string{};
  }
  UrlRecord dummy;
  // The parser starts directly in the query state and skips the step that would normally turn a
  // null query into an empty string, so that is done here first.
  dummy.query = std::string{};
  if (!detail::basic_url_parse(detail::utf8_decode(value), nullptr, dummy, true, State::query)) {
    return std::unexpected("invalid search \"" + std::string{value} + "\"");
  }
  return dummy.query.value_or(std::string{});
}

[[nodiscard]] Encoded canonicalize_hash(std::string_view value) {
  if (value.empty()) {
    return std::string{};
  }
  UrlRecord dummy;
  dummy.fragment = std::string{};
  if (!detail::basic_url_parse(detail::utf8_decode(value), nullptr, dummy, true, State::fragment)) {
    return std::unexpected("invalid hash \"" + std::string{value} + "\"");
  }
  return dummy.fragment.value_or(std::string{});
}

// --- Parsing pattern strings ---------------------------------------------------------

enum class PartType : std::uint8_t { fixed_text, full_wildcard };

// A part with modifier "none" (the only modifier supported).
struct Part {
  PartType type = PartType::fixed_text;
  std::string value;  // fixed text
  std::string name;   // numeric group name of a wildcard
  std::string prefix;
  std::string suffix;
};

// Turns the tokens of one component into fixed text and wildcard parts. Literal text collects in
// pending_fixed_value_ and is encoded as one run when a wildcard or the end is reached. This
// matters for callbacks that need context: a hostname label such as "café" can be converted to
// Punycode only as a whole.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, Options options, EncodingCallback callback)
      : tokens_(std::move(tokens)), options_(options), callback_(callback) {}

  // parse a pattern string
  std::expected<std::vector<Part>, std::string> run() {
    while (index_ < tokens_.size()) {
      // The order matters: a character directly before a group may be its prefix, so it is
      // consumed before looking for the group. If no group follows, the same token is used below
      // as fixed text. These pointers stay valid because tokens_ does not change while parsing.
      const Token* char_token = try_consume(TokenType::char_);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        if (auto unsupported = reject_group(name_token, regexp_or_wildcard)) {
          return std::unexpected(*unsupported);
        }
        std::u32string prefix = char_token != nullptr ? char_token->value : U"";
        // A character that is not the prefix character belongs to the text before the wildcard. In
        // the hostname "a*" the "a" is added to the pending text and the wildcard gets an empty
        // prefix.
        if (!prefix.empty() && (options_.prefix_code_point == 0 || prefix.size() != 1 ||
                                prefix[0] != options_.prefix_code_point)) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        // Flushes the earlier text before the wildcard is added, since the order of parts_ is the
        // order of matching.
        if (auto added = maybe_add_part_from_pending_fixed_value(); !added) {
          return std::unexpected(added.error());
        }
        // Catches "*?" and also "**", where the second "*" is read as a modifier of the first.
        if (try_consume_modifier() != nullptr) {
          return std::unexpected(unsupported_modifier);
        }
        if (auto added = add_wildcard_part(prefix, U""); !added) {
          return std::unexpected(added.error());
        }
        continue;
      }
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) {
        fixed_token = try_consume(TokenType::escaped_char);
      }
      if (fixed_token != nullptr) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      if (try_consume(TokenType::open) != nullptr) {
        const std::u32string prefix = consume_text();
        name_token = try_consume(TokenType::name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::u32string suffix = consume_text();
        if (try_consume(TokenType::close) == nullptr) {
          return std::unexpected("unbalanced \"{\" in pattern");
        }
        const Token* modifier = try_consume_modifier();
        if (name_token != nullptr || regexp_or_wildcard != nullptr) {
          if (auto unsupported = reject_group(name_token, regexp_or_wildcard)) {
            return std::unexpected(*unsupported);
          }
        }
        if (modifier != nullptr) {
          return std::unexpected(unsupported_modifier);
        }
        // Without a wildcard the first consume_text call has taken the whole content, so suffix is
        // empty here. The text joins the pending run, which lets "a{b}c" end up as the single
        // fixed part "abc".
        if (regexp_or_wildcard == nullptr) {
          // A "{foo}" grouping is plain fixed text.
          pending_fixed_value_ += prefix;
          continue;
        }
        if (auto added = maybe_add_part_from_pending_fixed_value(); !added) {
          return std::unexpected(added.error());
        }
        if (auto added = add_wildcard_part(prefix, suffix); !added) {
          return std::unexpected(added.error());
        }
        continue;
      }
      if (auto added = maybe_add_part_from_pending_fixed_value(); !added) {
        return std::unexpected(added.error());
      }
      // What remains at this point must be the end token. A stray "}", "+" or "?" matches none of
      // the branches above and is reported here. Consuming the end token also finishes the loop.
      if (try_consume(TokenType::end) == nullptr) {
        return std::unexpected("unexpected pattern syntax");
      }
    }
    return std::move(parts_);
  }

 private:
  static constexpr const char* unsupported_modifier =
      "modifiers (\"?\", \"+\", \"*\" after a group) are not supported";

  [[nodiscard]] static std::optional<std::string> reject_group(const Token* name_token,
                                                               const Token* regexp_or_wildcard) {
    if (name_token != nullptr) {
      return "named groups (\":name\") are not supported";
    }
    if (regexp_or_wildcard != nullptr && regexp_or_wildcard->type == TokenType::regexp) {
      return "regexp groups (\"(...)\") are not supported";
    }
    return std::nullopt;
  }

  // Advances only on a match, so callers can try several types in turn without having to step
  // back.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) {
      return nullptr;
    }
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* token = try_consume(TokenType::other_modifier)) {
      return token;
    }
    return try_consume(TokenType::asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    // After a name, a "*" is that name's modifier and must not be taken as a wildcard. It is left
    // for try_consume_modifier.
    if (name_token == nullptr && token == nullptr) {
      token = try_consume(TokenType::asterisk);
    }
    return token;
  }
  std::u32string consume_text() {
    std::u32string result;
    while (true) {
      const Token* token = try_consume(TokenType::char_);
      if (token == nullptr) {
        token = try_consume(TokenType::escaped_char);
      }
      if (token == nullptr) {
        return result;
      }
      result += token->value;
    }
  }
  [[nodiscard]] Encoded encode(std::u32string_view text) const {
    return callback_(detail::utf8_encode(text));
  }
  std::expected<void, std::string> maybe_add_part_from_pending_fixed_value() {
    // Makes the call harmless when nothing is pending, so two wildcards in a row do not get an
    // empty fixed part between them.
    if (pending_fixed_value_.empty()) {
      return {};
    }
    auto encoded = encode(pending_fixed_value_);
    pending_fixed_value_.clear();
    if (!encoded) {
      return std::unexpected(encoded.error());
    }
    parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), {}, {}, {}});
    return {};
  }
  // "add a part" for a "*" full wildcard with modifier none.
  std::expected<void, std::string> add_wildcard_part(std::u32string_view prefix, std::u32string_view suffix) {
    // Prefix and suffix are encoded separately from the neighbouring text, so the callback must
    // accept an empty string. Both are encoded before the part is built, and a failure leaves
    // parts_ unchanged.
    auto encoded_prefix = encode(prefix);
    if (!encoded_prefix) {
      return std::unexpected(encoded_prefix.error());
    }
    auto encoded_suffix = encode(suffix);
    if (!encoded_suffix) {
      return std::unexpected(encoded_suffix.error());
    }
    Part part;
    part.type = PartType::full_wildcard;
    part.name = std::to_string(next_numeric_name_++);
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    parts_.push_back(std::move(part));
    return {};
  }

  std::vector<Token> tokens_;
  Options options_;
  EncodingCallback callback_;
  std::vector<Part> parts_;
  std::u32string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

// "escape a pattern string".
[[nodiscard]] std::string escape_pattern_string(std::string_view input) {
  // Puts a backslash before characters with a meaning in pattern syntax, so that the generated
  // string reads back as the same literal text: "a+b" becomes "a\+b".
  std::string result;
  for (const char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

// "generate a pattern string" for fixed text and full wildcard parts.
[[nodiscard]] std::string generate_pattern_string(const std::vector<Part>& parts, Options options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      result += escape_pattern_string(part.value);
      continue;
    }
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended before it is
    // compared with a char32_t.
    const bool prefix_is_prefix_code_point =
        options.prefix_code_point != 0 && part.prefix.size() == 1 &&
        static_cast<unsigned char>(part.prefix[0]) == options.prefix_code_point;
    // Braces are needed for a suffix, or for a prefix that would not be recognized without them.
    // In "{a*b}" they keep "a" and "b" attached to the wildcard.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_prefix_code_point);
    // Covers a wildcard without prefix after text ending in the prefix character. The pathname
    // "/foo/{*}" has the fixed part "/foo/"; printed without braces it would read back as "/foo"
    // and a wildcard with prefix "/".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::fixed_text && !previous->value.empty() &&
        options.prefix_code_point != 0 &&
        static_cast<unsigned char>(previous->value.back()) == options.prefix_code_point) {
      needs_grouping = true;
    }
    if (needs_grouping) {
      result.push_back('{');
    }
    result += escape_pattern_string(part.prefix);
    // Wildcard names are numeric, i.e. never "custom".
    if (previous == nullptr || previous->type == PartType::fixed_text || needs_grouping ||
        !part.prefix.empty()) {
      result.push_back('*');
    } else {
      // Two bare wildcards in a row cannot be printed as "**", because the second "*" would read
      // as a modifier. "*{*}" is therefore written as "*(.*)".
      result += "(.*)";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) {
      result.push_back('}');
    }
  }
  return result;
}

// "compile a component".
[[nodiscard]] std::expected<UrlPattern::Component, std::string> compile_component(std::string_view input,
                                                                                  EncodingCallback callback,
                                                                                  Options options) {
  // The decoded string is a temporary that lives until the end of this statement. That is long
  // enough, because run returns tokens holding their own text.
  auto tokens = Tokenizer{detail::utf8_decode(input), TokenizePolicy::strict}.run();
  if (!tokens) {
    return std::unexpected(tokens.error());
  }
  auto parts = PatternParser{std::move(*tokens), options, callback}.run();
  if (!parts) {
    return std::unexpected(parts.error());
  }
  UrlPattern::Component component;
  component.pattern = generate_pattern_string(*parts, options);
  component.literals.emplace_back();
  for (const Part& part : *parts) {
    if (part.type == PartType::fixed_text) {
      component.literals.back() += part.value;
      continue;
    }
    component.literals.back() += part.prefix;
    // The suffix opens the next literal, and fixed text that follows is appended to it. "{a*b}c"
    // gives {"a", "bc"}.
    component.literals.push_back(part.suffix);
  }
  return component;
}

[[nodiscard]] bool protocol_component_matches_a_special_scheme(const UrlPattern::Component& protocol) {
  // Tests concrete schemes instead of inspecting the pattern, so a wildcard counts too: "http*"
  // matches "http", and "*" matches the first entry.
  for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.matches(scheme)) {
      return true;
    }
  }
  return false;
}

// --- Constructor string parsing ------------------------------------------------------

enum class ParserState : std::uint8_t {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

// Splits a constructor string into component strings with a state machine over lenient tokens.
// component_start_ marks the first token of the current component and token_index_ the one being
// examined. Some states scan ahead and then rewind, because what a stretch of text is becomes
// clear only at a later separator. The component strings are cut from the original input and are
// still raw pattern syntax.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // parse a constructor string
  std::expected<Init, std::string> run() {
    while (token_index_ < tokens_.size()) {
      // Restored for each pass because change_state and rewind set it to 0. That 0 keeps the
      // addition at the end of the pass from skipping the token they have just selected.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        if (state_ == ParserState::init) {
          // No protocol terminator: a relative constructor string,
          // starting with the hash, the search or the pathname.
          rewind();
          if (is_hash_prefix()) {
            change_state(ParserState::hash, 1);
          } else if (is_search_prefix()) {
            change_state(ParserState::search, 1);
          } else {
            change_state(ParserState::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == ParserState::authority) {
          // No "@": there is no username or password.
          rewind_and_set_state(ParserState::hostname);
          // The text after the slashes is scanned again as a hostname. The increment is 0 here, so
          // parsing restarts at component_start_, now in a state that can reach done.
          token_index_ += token_increment_;
          continue;
        }
        change_state(ParserState::done, 0);
        break;
      }
      // Component boundaries never lie inside "{ ... }".
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        // The closing brace itself goes on to the switch below, where it matches no separator.
        // Tokens still inside a group are skipped before they get there.
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case ParserState::init:
          // The ":" proves that the string starts with a protocol. The scan restarts in the
          // protocol state, which then finds the same ":" and stores the text before it.
          if (is_protocol_suffix()) {
            rewind_and_set_state(ParserState::protocol);
          }
          break;
        case ParserState::protocol:
          if (is_protocol_suffix()) {
            // Must run before change_state, since it compiles the text between component_start_
            // and the current ":". The flag then decides whether an authority follows without
            // slashes and whether a missing pathname becomes "/".
            if (auto computed = compute_protocol_matches_a_special_scheme_flag(); !computed) {
              return std::unexpected(computed.error());
            }
            ParserState next_state = ParserState::pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = ParserState::authority;
              skip = 3;
            } else if (protocol_matches_a_special_scheme_) {
              next_state = ParserState::authority;
            }
            change_state(next_state, skip);
          }
          break;
        case ParserState::authority:
          // An "@" shows that the text scanned so far holds credentials, so it is read again from
          // its start as a username. If a "/", "?" or "#" comes first, the same text is a
          // hostname.
          if (is_identity_terminator()) {
            rewind_and_set_state(ParserState::username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(ParserState::hostname);
          }
          break;
        case ParserState::username:
          if (is_password_prefix()) {
            change_state(ParserState::password, 1);
          } else if (is_identity_terminator()) {
            change_state(ParserState::hostname, 1);
          }
          break;
        case ParserState::password:
          if (is_identity_terminator()) {
            change_state(ParserState::hostname, 1);
          }
          break;
        case ParserState::hostname:
          if (is_ipv6_open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            // The depth is signed, so an unmatched "]" gives -1 instead of wrapping round. Any
            // value other than 0 stops a ":" from starting the port, which keeps the colons of
            // "[::1]" inside the hostname.
            --hostname_ipv6_bracket_depth_;
          } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
            change_state(ParserState::port, 1);
          } else if (is_pathname_start()) {
            change_state(ParserState::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(ParserState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(ParserState::hash, 1);
          }
          break;
        case ParserState::port:
          if (is_pathname_start()) {
            change_state(ParserState::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(ParserState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(ParserState::hash, 1);
          }
          break;
        case ParserState::pathname:
          if (is_search_prefix()) {
            change_state(ParserState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(ParserState::hash, 1);
          }
          break;
        case ParserState::search:
          if (is_hash_prefix()) {
            change_state(ParserState::hash, 1);
          }
          break;
        case ParserState::hash:
        case ParserState::done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port; "https://h:*"
    // is how any port is written.
    if (result_[at(ComponentName::hostname)] && !result_[at(ComponentName::port)]) {
      result_[at(ComponentName::port)] = std::string{};
    }
    return result_;
  }

 private:
  // States without text of their own give nullopt, which tells change_state to store nothing.
  [[nodiscard]] static std::optional<ComponentName> component_of(ParserState state) {
    switch (state) {
      case ParserState::protocol:
        return ComponentName::protocol;
      case ParserState::username:
        return ComponentName::username;
      case ParserState::password:
        return ComponentName::password;
      case ParserState::hostname:
        return ComponentName::hostname;
      case ParserState::port:
        return ComponentName::port;
      case ParserState::pathname:
        return ComponentName::pathname;
      case ParserState::search:
        return ComponentName::search;
      case ParserState::hash:
        return ComponentName::hash;
      case ParserState::init:
      case ParserState::authority:
      case ParserState::done:
        break;
    }
    return std::nullopt;
  }

  [[nodiscard]] static bool one_of(ParserState state, std::initializer_list<ParserState> set) {
    for (const ParserState s : set) {
      if (s == state) {
        return true;
      }
    }
    return false;
  }

  std::optional<std::string>& result(ComponentName name) { return result_[at(name)]; }

  void change_state(ParserState new_state, std::size_t skip) {
    using S = ParserState;
    // Has to come before token_index_ moves, because the component string ends at the current
    // token.
    if (const auto component = component_of(state_)) {
      result(*component) = make_a_component_string();
    }
    if (state_ != S::init && new_state != S::done) {
      if (one_of(state_, {S::protocol, S::authority, S::username, S::password}) &&
          one_of(new_state, {S::port, S::pathname, S::search, S::hash}) && !result(ComponentName::hostname)) {
        result(ComponentName::hostname) = std::string{};
      }
      if (one_of(state_, {S::protocol, S::authority, S::username, S::password, S::hostname, S::port}) &&
          one_of(new_state, {S::search, S::hash}) && !result(ComponentName::pathname)) {
        result(ComponentName::pathname) = protocol_matches_a_special_scheme_ ? "/" : std::string{};
      }
      if (one_of(state_,
                 {S::protocol, S::authority, S::username, S::password, S::hostname, S::port, S::pathname}) &&
          new_state == S::hash && !result(ComponentName::search)) {
        result(ComponentName::search) = std::string{};
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(ParserState state) {
    rewind();
    state_ = state;
  }

  // Lets next_is_authority_slashes look two tokens ahead without a bounds check. The end token has
  // an empty value and so compares unequal to any separator.
  [[nodiscard]] const Token& get_a_safe_token(std::size_t index) const {
    if (index < tokens_.size()) {
      return tokens_[index];
    }
    return tokens_.back();  // the "end" token
  }
  [[nodiscard]] bool is_a_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& token = get_a_safe_token(index);
    // The type is checked as well as the value, because a regexp "(/)" also has the value "/"
    // without being a separator. An escaped separator does count: "data\:foo" has the protocol
    // "data".
    if (token.value.size() != 1 || token.value[0] != value) {
      return false;
    }
    return token.type == TokenType::char_ || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }
  [[nodiscard]] bool is_protocol_suffix() const { return is_a_non_special_pattern_char(token_index_, U':'); }
  [[nodiscard]] bool next_is_authority_slashes() const {
    return is_a_non_special_pattern_char(token_index_ + 1, U'/') &&
           is_a_non_special_pattern_char(token_index_ + 2, U'/');
  }
  [[nodiscard]] bool is_identity_terminator() const {
    return is_a_non_special_pattern_char(token_index_, U'@');
  }
  [[nodiscard]] bool is_password_prefix() const { return is_a_non_special_pattern_char(token_index_, U':'); }
  [[nodiscard]] bool is_port_prefix() const { return is_a_non_special_pattern_char(token_index_, U':'); }
  [[nodiscard]] bool is_pathname_start() const { return is_a_non_special_pattern_char(token_index_, U'/'); }
  [[nodiscard]] bool is_search_prefix() const {
    if (is_a_non_special_pattern_char(token_index_, U'?')) {
      return true;
    }
    if (tokens_[token_index_].value != U"?") {
      return false;
    }
    if (token_index_ == 0) {
      return true;
    }
    // A "?" after a group is that group's modifier, not a search.
    const TokenType previous = get_a_safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
           previous != TokenType::asterisk;
  }
  [[nodiscard]] bool is_hash_prefix() const { return is_a_non_special_pattern_char(token_index_, U'#'); }
  [[nodiscard]] bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  [[nodiscard]] bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  [[nodiscard]] bool is_ipv6_open() const { return is_a_non_special_pattern_char(token_index_, U'['); }
  [[nodiscard]] bool is_ipv6_close() const { return is_a_non_special_pattern_char(token_index_, U']'); }

  [[nodiscard]] std::string make_a_component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = get_a_safe_token(component_start_).index;
    const std::size_t end = token.index;
    // Covers an empty component, where both positions are the same, and keeps the unsigned
    // subtraction below from wrapping.
    if (end <= start) {
      return {};
    }
    return detail::utf8_encode(input_.substr(start, end - start));
  }

  std::expected<void, std::string> compute_protocol_matches_a_special_scheme_flag() {
    // Compiling here also means that an unsupported group or a bad scheme in the protocol stops
    // the parse before the remaining text is split.
    auto protocol = compile_component(make_a_component_string(), canonicalize_protocol, default_options);
    if (!protocol) {
      return std::unexpected(protocol.error());
    }
    if (protocol_component_matches_a_special_scheme(*protocol)) {
      protocol_matches_a_special_scheme_ = true;
    }
    return {};
  }

  std::u32string_view input_;
  std::vector<Token> tokens_;
  Init result_{};
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::ptrdiff_t hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_a_special_scheme_ = false;
  ParserState state_ = ParserState::init;
};

// "hostname pattern is an IPv6 address".
[[nodiscard]] bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
  // Looks at the raw pattern text, so an opening bracket may also appear as "{[" or "\[".
  // Builder::build uses the answer to choose the hostname callback.
  if (input.size() < 2) {
    return false;
  }
  return input[0] == '[' || (input[0] == '{' && input[1] == '[') || (input[0] == '\\' && input[1] == '[');
}

[[nodiscard]] Init from_dictionary(const UrlPatternInit& init) {
  Init result;
  result[at(ComponentName::protocol)] = init.protocol;
  result[at(ComponentName::username)] = init.username;
  result[at(ComponentName::password)] = init.password;
  result[at(ComponentName::hostname)] = init.hostname;
  result[at(ComponentName::port)] = init.port;
  result[at(ComponentName::pathname)] = init.pathname;
  result[at(ComponentName::search)] = init.search;
  result[at(ComponentName::hash)] = init.hash;
  return result;
}

// "process a URLPatternInit" with type "pattern" and no base URL: only the
// separators a dictionary may carry are stripped; canonicalization happens
// piece by piece when compiling.
[[nodiscard]] Init process_init(Init init) {
  // Removes one separator at most, so a protocol may be given as "https:" or "https". Unset and
  // empty components pass through unchanged.
  if (auto& protocol = init[at(ComponentName::protocol)];
      protocol && !protocol->empty() && protocol->back() == ':') {
    protocol->pop_back();
  }
  if (auto& search = init[at(ComponentName::search)]; search && !search->empty() && search->front() == '?') {
    search->erase(0, 1);
  }
  if (auto& hash = init[at(ComponentName::hash)]; hash && !hash->empty() && hash->front() == '#') {
    hash->erase(0, 1);
  }
  return init;
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view input) const {
  // Without a wildcard the component is one literal and has to equal the input exactly.
  if (literals.size() == 1) {
    return input == literals.front();
  }
  // "a*b*c": anchored first and last literals, the middle ones found
  // left to right (leftmost is always best when every gap is a "*").
  const std::string& first = literals.front();
  const std::string& last = literals.back();
  // The length check keeps the first and last literals from sharing characters: "ab*ba" must not
  // match "aba", although that both starts with "ab" and ends with "ba".
  if (input.size() < first.size() + last.size() || !input.starts_with(first) || !input.ends_with(last)) {
    return false;
  }
  std::string_view middle = input.substr(first.size(), input.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
    const std::size_t found = middle.find(literals[i]);
    if (found == std::string_view::npos) {
      return false;
    }
    // Continues after the literal just found, so later ones cannot overlap it. For "/a*b*c" and
    // the input "/axbyc" the middle is "xby"; "b" is found at 1, "y" is left for the second
    // wildcard, and the result is true.
    middle.remove_prefix(found + literals[i].size());
  }
  return true;
}

// Compiles a processed URLPatternInit into the pattern's components (the
// tail of the URL Pattern Standard's "create").
struct UrlPattern::Builder {
  // Fills the gaps, normalizes the port and compiles the components in a fixed order, stopping at
  // the first error. Both create functions end here and must have run process_init first.
  static std::expected<UrlPattern, std::string> build(Init processed) {
    // Components not given are wildcards.
    for (auto& component : processed) {
      if (!component) {
        component = "*";
      }
    }
    const std::string& protocol = *processed[at(ComponentName::protocol)];
    std::string& port = *processed[at(ComponentName::port)];
    // A URL with its scheme's default port reports an empty port, so the pattern has to be empty
    // as well: "https" with "443" becomes "". This compares raw pattern text, and it must happen
    // before the port is compiled.
    if (const auto default_port_number = default_port(protocol);
        default_port_number && port == std::to_string(*default_port_number)) {
      port.clear();
    }

    UrlPattern pattern;
    // Captures by reference, so it sees the cleared port. The target is assigned only after a
    // successful compile.
    const auto compile = [&](Component& target, ComponentName name, EncodingCallback callback,
                             Options options) -> std::expected<void, std::string> {
      auto component = compile_component(*processed[at(name)], callback, options);
      if (!component) {
        return std::unexpected(component.error());
      }
      target = std::move(*component);
      return {};
    };

    const std::string& hostname = *processed[at(ComponentName::hostname)];
    const EncodingCallback hostname_callback =
        hostname_pattern_is_an_ipv6_address(hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
    std::expected<void, std::string> step =
        compile(pattern.protocol_, ComponentName::protocol, canonicalize_protocol, default_options);
    if (step) {
      step = compile(pattern.username_, ComponentName::username, canonicalize_userinfo, default_options);
    }
    if (step) {
      step = compile(pattern.password_, ComponentName::password, canonicalize_userinfo, default_options);
    }
    if (step) {
      step = compile(pattern.hostname_, ComponentName::hostname, hostname_callback, hostname_options);
    }
    if (step) {
      step = compile(pattern.port_, ComponentName::port, canonicalize_port, default_options);
    }
    // Has to come before the pathname, because the test below reads the compiled protocol.
    if (!step) {
      return std::unexpected(step.error());
    }
    // Special-scheme patterns get a segmented pathname; others an opaque
    // one.
    if (protocol_component_matches_a_special_scheme(pattern.protocol_)) {
      step = compile(pattern.pathname_, ComponentName::pathname, canonicalize_pathname, pathname_options);
    } else {
      step =
          compile(pattern.pathname_, ComponentName::pathname, canonicalize_opaque_pathname, default_options);
    }
    if (step) {
      step = compile(pattern.search_, ComponentName::search, canonicalize_search, default_options);
    }
    if (step) {
      step = compile(pattern.hash_, ComponentName::hash, canonicalize_hash, default_options);
    }
    if (!step) {
      return std::unexpected(step.error());
    }
    return pattern;
  }
};

std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view constructor_string) {
  const std::u32string input = detail::utf8_decode(constructor_string);
  // The decoded input is a named variable because ConstructorStringParser keeps a view of it and
  // cuts the component strings from it after tokenizing.
  auto tokens = Tokenizer{input, TokenizePolicy::lenient}.run();
  if (!tokens) {
    return std::unexpected(tokens.error());
  }
  auto init = ConstructorStringParser{input, std::move(*tokens)}.run();
  if (!init) {
    return std::unexpected(init.error());
  }
  if (!(*init)[at(ComponentName::protocol)]) {
    return std::unexpected("the constructor string has no protocol (relative patterns need a base URL)");
  }
  return Builder::build(process_init(std::move(*init)));
}

std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& init) {
  return Builder::build(process_init(from_dictionary(init)));
}

bool UrlPattern::test(const Url& url) const {
  const UrlRecord& record = url.record();
  return protocol_.matches(record.scheme) && username_.matches(record.username) &&
         password_.matches(record.password) && hostname_.matches(url.hostname()) &&
         port_.matches(url.port()) && pathname_.matches(url.pathname()) &&
         search_.matches(record.query.value_or(std::string{})) &&
         hash_.matches(record.fragment.value_or(std::string{}));
}

bool UrlPattern::test(std::string_view input, const Url* base) const {
  // Input that does not parse is reported as no match, so callers cannot tell it from a valid URL
  // that fails the pattern.
  const auto url = parse(input, base);
  return url.has_value() && test(*url);
}

}  // namespace korvel::url
