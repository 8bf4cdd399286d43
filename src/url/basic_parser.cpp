// The basic URL parser (URL Standard, "URL parsing"). The state names and
// step order follow the standard so the two can be read side by side.
#include <cstdint>
#include <limits>

#include "url/detail.hpp"

namespace korvel::url::detail {
namespace {

constexpr char32_t eof_code_point = std::numeric_limits<char32_t>::max();

[[nodiscard]] constexpr bool is_c0_control_or_space(char32_t c) noexcept { return c <= 0x20; }
[[nodiscard]] constexpr bool is_ascii_tab_or_newline(char32_t c) noexcept {
  return c == U'\t' || c == U'\n' || c == U'\r';
}

// A Windows drive letter: an ASCII alpha followed by ':' or '|'.
[[nodiscard]] bool is_windows_drive_letter(std::u32string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}
[[nodiscard]] bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// "starts with a Windows drive letter".
[[nodiscard]] bool starts_with_windows_drive_letter(std::u32string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
    return false;
  }
  if (s.size() == 2) {
    return true;
  }
  const char32_t third = s[2];
  return third == U'/' || third == U'\\' || third == U'?' || third == U'#';
}

[[nodiscard]] bool ascii_iequals(std::u32string_view a, std::u32string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowercase(a[i]) != ascii_lowercase(b[i])) {
      return false;
    }
  }
  return true;
}

[[nodiscard]] bool is_single_dot_segment(std::u32string_view s) noexcept {
  return s == U"." || ascii_iequals(s, U"%2e");
}
[[nodiscard]] bool is_double_dot_segment(std::u32string_view s) noexcept {
  return s == U".." || ascii_iequals(s, U".%2e") || ascii_iequals(s, U"%2e.") || ascii_iequals(s, U"%2e%2e");
}

[[nodiscard]] bool has_opaque_path(const UrlRecord& url) noexcept {
  return std::holds_alternative<OpaquePath>(url.path);
}

[[nodiscard]] ListPath& list_path(UrlRecord& url) {
  if (!std::holds_alternative<ListPath>(url.path)) {
    url.path = ListPath{};
  }
  return std::get<ListPath>(url.path);
}

// "shorten a url's path".
void shorten_path(UrlRecord& url) {
  ListPath& path = list_path(url);
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) {
    path.pop_back();
  }
}

[[nodiscard]] bool includes_credentials(const UrlRecord& url) noexcept {
  return !url.username.empty() || !url.password.empty();
}

}  // namespace

std::expected<void, ParseError> basic_url_parse(std::u32string_view raw_input, const UrlRecord* base,
                                                UrlRecord& url, bool url_given,
                                                std::optional<State> state_override) {
  // 1. Without a given url, strip leading and trailing C0 control or space.
  if (!url_given) {
    while (!raw_input.empty() && is_c0_control_or_space(raw_input.front())) {
      raw_input.remove_prefix(1);
    }
    while (!raw_input.empty() && is_c0_control_or_space(raw_input.back())) {
      raw_input.remove_suffix(1);
    }
  }
  // 2-3. Remove all ASCII tab or newline.
  std::u32string input;
  input.reserve(raw_input.size());
  for (const char32_t c : raw_input) {
    if (!is_ascii_tab_or_newline(c)) {
      input.push_back(c);
    }
  }

  // 4. state, 6. buffer, 7. flags, 8. pointer.
  State state = state_override.value_or(State::scheme_start);
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;

  const auto fail = [](ParseError error) { return std::unexpected(error); };
  // "remaining starts with": the code points after c.
  const auto remaining_starts_with = [&](char32_t expected) {
    return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == expected;
  };
  const auto is_special = [&] { return is_special_scheme(url.scheme); };

  // 9. Run the state machine; after each run with the pointer on the EOF
  // code point, stop, otherwise advance the pointer.
  for (;; ++pointer) {
    const char32_t c =
        (pointer >= 0 && pointer < size) ? input[static_cast<std::size_t>(pointer)] : eof_code_point;
    switch (state) {
      case State::scheme_start: {
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lowercase(c));
          state = State::scheme;
        } else if (!state_override) {
          state = State::no_scheme;
          --pointer;
        } else {
          return fail(ParseError::scheme_invalid);
        }
        break;
      }

      case State::scheme: {
        if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
          buffer.push_back(ascii_lowercase(c));
        } else if (c == U':') {
          const std::string new_scheme = utf8_encode(buffer);
          if (state_override) {
            // A setter may not switch between special and
            // non-special, nor make a URL with credentials, a
            // port or an empty host a file: URL.
            if (is_special_scheme(url.scheme) != is_special_scheme(new_scheme)) {
              return {};
            }
            if ((includes_credentials(url) || url.port) && new_scheme == "file") {
              return {};
            }
            if (url.scheme == "file" && url.host && url.host->kind == HostKind::empty) {
              return {};
            }
          }
          url.scheme = new_scheme;
          if (state_override) {
            if (url.port && url.port == default_port(url.scheme)) {
              url.port.reset();
            }
            return {};
          }
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (is_special() && base != nullptr && base->scheme == url.scheme) {
            // The base is special too, so it has no opaque path.
            state = State::special_relative_or_authority;
          } else if (is_special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(U'/')) {
            state = State::path_or_authority;
            ++pointer;
          } else {
            url.path = OpaquePath{};
            state = State::opaque_path;
          }
        } else if (!state_override) {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::no_scheme;
          pointer = -1;
        } else {
          return fail(ParseError::scheme_invalid);
        }
        break;
      }

      case State::no_scheme: {
        if (base == nullptr || (has_opaque_path(*base) && c != U'#')) {
          return fail(ParseError::missing_scheme_non_relative_url);
        }
        if (has_opaque_path(*base) && c == U'#') {
          url.scheme = base->scheme;
          url.path = base->path;
          url.query = base->query;
          url.fragment = std::string{};
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;
      }

      case State::special_relative_or_authority: {
        if (c == U'/' && remaining_starts_with(U'/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;
      }

      case State::path_or_authority: {
        if (c == U'/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      }

      case State::relative: {
        // base is non-null and not a file: URL here.
        url.scheme = base->scheme;
        if (c == U'/') {
          state = State::relative_slash;
        } else if (is_special() && c == U'\\') {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == U'?') {
            url.query = std::string{};
            state = State::query;
          } else if (c == U'#') {
            url.fragment = std::string{};
            state = State::fragment;
          } else if (c != eof_code_point) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;
      }

      case State::relative_slash: {
        if (is_special() && (c == U'/' || c == U'\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == U'/') {
          state = State::authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --pointer;
        }
        break;
      }

      case State::special_authority_slashes: {
        if (c == U'/' && remaining_starts_with(U'/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer;
        }
        break;
      }

      case State::special_authority_ignore_slashes: {
        if (c != U'/' && c != U'\\') {
          state = State::authority;
          --pointer;
        }
        break;
      }

      case State::authority: {
        if (c == U'@') {
          // Everything before the last '@' is userinfo; earlier
          // '@'s become part of it, percent-encoded.
          if (at_sign_seen) {
            buffer.insert(0, U"%40");
          }
          at_sign_seen = true;
          for (const char32_t code_point : buffer) {
            if (code_point == U':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            utf8_percent_encode(password_token_seen ? url.password : url.username, code_point,
                                EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == eof_code_point || c == U'/' || c == U'?' || c == U'#' ||
                   (is_special() && c == U'\\')) {
          if (at_sign_seen && buffer.empty()) {
            return fail(ParseError::host_missing);
          }
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;
      }

      case State::host:
      case State::hostname: {
        if (state_override && url.scheme == "file") {
          --pointer;
          state = State::file_host;
        } else if (c == U':' && !inside_brackets) {
          if (buffer.empty()) {
            return fail(ParseError::host_missing);
          }
          if (state_override == State::hostname) {
            return fail(ParseError::port_invalid);
          }
          auto host = parse_host(buffer, !is_special());
          if (!host) {
            return fail(host.error());
          }
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == eof_code_point || c == U'/' || c == U'?' || c == U'#' ||
                   (is_special() && c == U'\\')) {
          --pointer;
          if (is_special() && buffer.empty()) {
            return fail(ParseError::host_missing);
          }
          if (state_override && buffer.empty() && (includes_credentials(url) || url.port)) {
            return fail(ParseError::host_missing);
          }
          auto host = parse_host(buffer, !is_special());
          if (!host) {
            return fail(host.error());
          }
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
          if (state_override) {
            return {};
          }
        } else {
          if (c == U'[') {
            inside_brackets = true;
          }
          if (c == U']') {
            inside_brackets = false;
          }
          buffer.push_back(c);
        }
        break;
      }

      case State::port: {
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == eof_code_point || c == U'/' || c == U'?' || c == U'#' ||
                   (is_special() && c == U'\\') || state_override) {
          if (!buffer.empty()) {
            // Leading zeros are fine; anything above 65535 is
            // not, however many digits it takes.
            std::uint32_t port = 0;
            for (const char32_t digit : buffer) {
              port = port * 10 + (digit - U'0');
              if (port > 65535) {
                return fail(ParseError::port_out_of_range);
              }
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
            if (state_override) {
              return {};
            }
          }
          if (state_override) {
            return fail(ParseError::port_invalid);
          }
          state = State::path_start;
          --pointer;
        } else {
          return fail(ParseError::port_invalid);
        }
        break;
      }

      case State::file: {
        url.scheme = "file";
        url.host = Host{HostKind::empty, {}};
        if (c == U'/' || c == U'\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == U'?') {
            url.query = std::string{};
            state = State::query;
          } else if (c == U'#') {
            url.fragment = std::string{};
            state = State::fragment;
          } else if (c != eof_code_point) {
            url.query.reset();
            const auto rest = std::u32string_view{input}.substr(static_cast<std::size_t>(pointer));
            if (!starts_with_windows_drive_letter(rest)) {
              shorten_path(url);
            } else {
              // Windows drive letter quirk: a drive letter
              // replaces the base's path.
              url.path = ListPath{};
            }
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;
      }

      case State::file_slash: {
        if (c == U'/' || c == U'\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            // Windows drive letter quirk: keep the base's drive.
            const auto rest = pointer < size
                                  ? std::u32string_view{input}.substr(static_cast<std::size_t>(pointer))
                                  : std::u32string_view{};
            const auto* base_path = std::get_if<ListPath>(&base->path);
            if (!starts_with_windows_drive_letter(rest) && base_path != nullptr && !base_path->empty() &&
                is_normalized_windows_drive_letter(base_path->front())) {
              list_path(url).push_back(base_path->front());
            }
          }
          state = State::path;
          --pointer;
        }
        break;
      }

      case State::file_host: {
        if (c == eof_code_point || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --pointer;
          if (!state_override && is_windows_drive_letter(buffer)) {
            // Windows drive letter quirk: "file://c:/" has no
            // host; the buffer is the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = Host{HostKind::empty, {}};
            if (state_override) {
              return {};
            }
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !is_special());
            if (!host) {
              return fail(host.error());
            }
            if (host->kind == HostKind::domain && host->serialized == "localhost") {
              *host = Host{HostKind::empty, {}};
            }
            url.host = std::move(*host);
            if (state_override) {
              return {};
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      }

      case State::path_start: {
        if (is_special()) {
          state = State::path;
          if (c != U'/' && c != U'\\') {
            --pointer;
          }
        } else if (!state_override && c == U'?') {
          url.query = std::string{};
          state = State::query;
        } else if (!state_override && c == U'#') {
          url.fragment = std::string{};
          state = State::fragment;
        } else if (c != eof_code_point) {
          state = State::path;
          if (c != U'/') {
            --pointer;
          }
        } else if (state_override && !url.host) {
          list_path(url).emplace_back();
        }
        break;
      }

      case State::path: {
        const bool slash = c == U'/' || (is_special() && c == U'\\');
        if (c == eof_code_point || slash || (!state_override && (c == U'?' || c == U'#'))) {
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) {
              // "/usr/.." ends in "/", not in a lost segment.
              list_path(url).emplace_back();
            }
          } else if (is_single_dot_segment(buffer) && !slash) {
            list_path(url).emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            ListPath& path = list_path(url);
            if (url.scheme == "file" && path.empty() && is_windows_drive_letter(buffer)) {
              // Windows drive letter quirk: "C|" becomes "C:".
              buffer[1] = U':';
            }
            path.push_back(utf8_encode(buffer));
          }
          buffer.clear();
          if (c == U'?') {
            url.query = std::string{};
            state = State::query;
          }
          if (c == U'#') {
            url.fragment = std::string{};
            state = State::fragment;
          }
        } else {
          // The buffer holds the percent-encoded segment (ASCII).
          std::string encoded;
          utf8_percent_encode(encoded, c, EncodeSet::path);
          buffer.append(encoded.begin(), encoded.end());
        }
        break;
      }

      case State::opaque_path: {
        if (!std::holds_alternative<OpaquePath>(url.path)) {
          url.path = OpaquePath{};
        }
        auto& path = std::get<OpaquePath>(url.path);
        if (c == U'?') {
          url.query = std::string{};
          state = State::query;
        } else if (c == U'#') {
          url.fragment = std::string{};
          state = State::fragment;
        } else if (c == U' ') {
          // A space right before the query or fragment would be
          // lost when the serialization is parsed again.
          if (remaining_starts_with(U'?') || remaining_starts_with(U'#')) {
            path += "%20";
          } else {
            path.push_back(' ');
          }
        } else if (c != eof_code_point) {
          utf8_percent_encode(path, c, EncodeSet::c0_control);
        }
        break;
      }

      case State::query: {
        // The encoding is always UTF-8 here.
        if ((!state_override && c == U'#') || c == eof_code_point) {
          const EncodeSet set = is_special() ? EncodeSet::special_query : EncodeSet::query;
          if (!url.query) {
            url.query = std::string{};
          }
          utf8_percent_encode(*url.query, buffer, set);
          buffer.clear();
          if (c == U'#') {
            url.fragment = std::string{};
            state = State::fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      }

      case State::fragment: {
        if (c != eof_code_point) {
          if (!url.fragment) {
            url.fragment = std::string{};
          }
          utf8_percent_encode(*url.fragment, c, EncodeSet::fragment);
        }
        break;
      }
    }
    if (pointer >= size) {
      break;
    }
  }
  return {};
}

}  // namespace korvel::url::detail
