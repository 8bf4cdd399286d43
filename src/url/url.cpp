// URL serializing, origins and the URL API getters.
#include "url/url.hpp"

#include "url/detail.hpp"

namespace korvel::url {

// Builds strings and origins from an already parsed UrlRecord, and wraps the basic URL parser for
// callers that hold UTF-8 text. The parse function decodes the input, fills a record and moves it
// into a Url; the getters then read that record and compute their result on each call.
// Serialization and pathname share serialize_path, while origin, has_opaque_origin and same_origin
// all rest on origin_of, so a change there affects all three. Absent and empty parts are distinct
// in the record, and the getters differ in whether they show that difference.
std::string_view describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::missing_scheme_non_relative_url:
      return "relative URL without a base URL it can be resolved against";
    case ParseError::host_missing:
      return "host is missing";
    case ParseError::host_invalid_code_point:
      return "host contains a forbidden host code point";
    case ParseError::domain_to_ascii:
      return "domain is not a valid internationalized domain name";
    case ParseError::domain_invalid_code_point:
      return "domain contains a forbidden domain code point";
    case ParseError::ipv4_invalid:
      return "host looks like an IPv4 address but is not a valid one";
    case ParseError::ipv6_invalid:
      return "invalid IPv6 address";
    case ParseError::port_invalid:
      return "port contains a non-digit";
    case ParseError::port_out_of_range:
      return "port is out of range";
    case ParseError::scheme_invalid:
      return "invalid scheme";
  }
  // Reached only for a value that is not an enumerator. The switch has no default label, so
  // compilers that warn about unhandled enumerators can point out a new error without a message.
  return "invalid URL";
}

// The comparison is case-sensitive, so the scheme must already be lowercase; "HTTP" is not
// recognized.
bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  // "file" ends up here too: it is special but has no default port.
  return std::nullopt;
}

namespace detail {

std::string serialize_path(const UrlRecord& url) {
  if (const auto* opaque = std::get_if<OpaquePath>(&url.path)) {
    return *opaque;
  }
  std::string output;
  // Every segment gets a leading slash, so an empty list gives "" and the segments "a" and "" give
  // "/a/". A trailing slash is thus stored as an empty last segment.
  for (const std::string& segment : std::get<ListPath>(url.path)) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

std::string serialize_url(const UrlRecord& url, bool exclude_fragment) {
  std::string output = url.scheme;
  output.push_back(':');
  if (url.host) {
    output += "//";
    // A password without a username is written as ":password@", so either one is enough to need
    // the "@".
    if (!url.username.empty() || !url.password.empty()) {
      output += url.username;
      if (!url.password.empty()) {
        output.push_back(':');
        output += url.password;
      }
      output.push_back('@');
    }
    output += url.host->serialized;
    if (url.port) {
      output.push_back(':');
      output += std::to_string(*url.port);
    }
  }
  // Without a host, a path starting with an empty segment would read as a
  // host when parsed again ("web+demo://not-a-host/"); "/." prevents that.
  if (const auto* list = std::get_if<ListPath>(&url.path);
      !url.host && list != nullptr && list->size() > 1 && list->front().empty()) {
    // For the segments "", "not-a-host" and "" the result is "web+demo:/.//not-a-host/". A single
    // empty segment needs no prefix, since it serializes to just "/".
    output += "/.";
  }
  output += serialize_path(url);
  // A present but empty query still writes "?", and the same holds for "#" below, so "a:b?" and
  // "a:b" stay different URLs.
  if (url.query) {
    output.push_back('?');
    output += *url.query;
  }
  if (!exclude_fragment && url.fragment) {
    output.push_back('#');
    output += *url.fragment;
  }
  return output;
}

}  // namespace detail

namespace {

// A tuple origin; an opaque origin is represented by its absence.
struct TupleOrigin {
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;
};

[[nodiscard]] std::optional<TupleOrigin> origin_of(const UrlRecord& url) {
  if (url.scheme == "blob") {
    // A blob: URL's origin is the origin of the URL in its path, for
    // http(s) (and file, whose origin is opaque anyway). There is no
    // blob URL store here, so the blob URL entry is always null.
    UrlRecord path_url;
    const std::u32string path = detail::utf8_decode(detail::serialize_path(url));
    if (!detail::basic_url_parse(path, nullptr, path_url, false, std::nullopt)) {
      return std::nullopt;
    }
    if (path_url.scheme == "http" || path_url.scheme == "https" || path_url.scheme == "file") {
      // The inner scheme cannot be "blob" here, so the recursion is at most one level deep.
      return origin_of(path_url);
    }
    return std::nullopt;
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss") {
    if (!url.host) {
      return std::nullopt;
    }
    return TupleOrigin{url.scheme, *url.host, url.port};
  }
  // "file" is left as an exercise to the reader; an opaque origin is the
  // safe answer. Every other scheme has an opaque origin too.
  return std::nullopt;
}

}  // namespace

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  const std::u32string code_points = detail::utf8_decode(input);
  UrlRecord record;
  auto result = detail::basic_url_parse(code_points, base != nullptr ? &base->record_ : nullptr, record,
                                        false, std::nullopt);
  // On failure the partly filled record is dropped, so a Url is built only from a completed parse.
  if (!result) {
    return std::unexpected(result.error());
  }
  return Url{std::move(record)};
}

std::string Url::href() const { return detail::serialize_url(record_, false); }

std::string Url::href_without_fragment() const { return detail::serialize_url(record_, true); }

std::string Url::origin() const {
  const auto tuple = origin_of(record_);
  if (!tuple) {
    // All opaque origins share this text, so comparing origin() strings would make unrelated URLs
    // look equal; same_origin does not.
    return "null";
  }
  std::string output = tuple->scheme;
  output += "://";
  output += tuple->host.serialized;
  if (tuple->port) {
    output.push_back(':');
    output += std::to_string(*tuple->port);
  }
  return output;
}

bool Url::has_opaque_origin() const { return !origin_of(record_).has_value(); }

std::string Url::protocol() const { return record_.scheme + ":"; }

// The port is appended only when the record holds one; no default is filled in from the scheme.
std::string Url::host() const {
  if (!record_.host) {
    return {};
  }
  if (!record_.port) {
    return record_.host->serialized;
  }
  return record_.host->serialized + ":" + std::to_string(*record_.port);
}

std::string Url::hostname() const { return record_.host ? record_.host->serialized : std::string{}; }

std::string Url::port() const { return record_.port ? std::to_string(*record_.port) : std::string{}; }

std::string Url::pathname() const { return detail::serialize_path(record_); }

std::string Url::search() const {
  // An empty query reads the same as a missing one here, although href() keeps the "?". The hash
  // getter treats an empty fragment likewise.
  if (!record_.query || record_.query->empty()) {
    return {};
  }
  return "?" + *record_.query;
}

std::string Url::hash() const {
  if (!record_.fragment || record_.fragment->empty()) {
    return {};
  }
  return "#" + *record_.fragment;
}

bool Url::has_credentials() const noexcept { return !record_.username.empty() || !record_.password.empty(); }

bool Url::is_special() const noexcept { return is_special_scheme(record_.scheme); }

bool Url::has_opaque_path() const noexcept { return std::holds_alternative<OpaquePath>(record_.path); }

bool same_origin(const Url& a, const Url& b) {
  const auto origin_a = origin_of(a.record());
  const auto origin_b = origin_of(b.record());
  // An opaque origin matches nothing, not even itself: with a "file" URL, same_origin(a, a) is
  // false. The check also guards the dereferences below.
  if (!origin_a || !origin_b) {
    return false;
  }
  return origin_a->scheme == origin_b->scheme && origin_a->host == origin_b->host &&
         origin_a->port == origin_b->port;
}

}  // namespace korvel::url
