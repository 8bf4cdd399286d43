// Unit tests of UrlPattern for the pattern shapes the client uses.
#include "url/url_pattern.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace korvel::url {
namespace {

[[nodiscard]] UrlPattern must_create(std::string_view constructor_string) {
  auto pattern = UrlPattern::create(constructor_string);
  EXPECT_TRUE(pattern.has_value()) << constructor_string << ": " << (pattern ? "" : pattern.error());
  return pattern ? *pattern : *UrlPattern::create("x:*");
}

struct MatchCase {
  std::string_view pattern;
  std::string_view url;
  bool matches;
};

void check_matches(std::span<const MatchCase> cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string{c.pattern} + " against " + std::string{c.url});
    const UrlPattern pattern = must_create(c.pattern);
    const auto url = parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern.test(*url), c.matches);
    EXPECT_EQ(pattern.test(c.url), c.matches);
  }
}

TEST(UrlPattern, ExactPathnameOnTheErpOrigin) {
  constexpr std::string_view login = "https://erp.example.com/login";
  const MatchCase cases[] = {
      {login, "https://erp.example.com/login", true},
      // Search and hash come after the last component given: wildcards.
      {login, "https://erp.example.com/login?x=1#y", true},
      {login, "https://erp.example.com/login?", true},
      // 443 is https's default port, so the URL's port is null like the
      // pattern's (a hostname without a port means the default port).
      {login, "https://erp.example.com:443/login", true},
      {login, "HTTPS://ERP.EXAMPLE.COM/login", true},
      // The constructor string gives no username or password, and those
      // default to "*" in the URL Pattern Standard: credentials match.
      {login, "https://user@erp.example.com/login", true},
      {login, "https://user:secret@erp.example.com/login", true},
      {login, "https://erp.example.com/login/", false},
      {login, "https://erp.example.com/Login", false},
      {login, "https://erp.example.com/login/x", false},
      {login, "https://erp.example.com/logins", false},
      {login, "https://erp.example.com/", false},
      {login, "http://erp.example.com/login", false},
      {login, "wss://erp.example.com/login", false},
      {login, "https://erp.example.com:8443/login", false},
      {login, "https://other.example.com/login", false},
      {login, "https://erp.example.com.evil.example/login", false},
      {login, "https://sub.erp.example.com/login", false},
      {"https://erp.example.com/change-password", "https://erp.example.com/change-password", true},
      {"https://erp.example.com/change-password", "https://erp.example.com/change-password2", false},
      {"https://erp.example.com/change-password", "https://erp.example.com/login", false},
  };
  check_matches(cases);
}

TEST(UrlPattern, TrailingWildcard) {
  constexpr std::string_view any = "https://erp.example.com/*";
  const MatchCase cases[] = {
      {any, "https://erp.example.com/", true},
      {any, "https://erp.example.com", true},  // the path is "/"
      {any, "https://erp.example.com/whatsapp", true},
      {any, "https://erp.example.com/a/b", true},
      {any, "https://erp.example.com/a/b/?q=1#h", true},
      {any, "https://erp.example.com:443/x", true},
      {any, "https://erp.example.com:8443/x", false},
      {any, "http://erp.example.com/x", false},
      {any, "https://other.example.com/x", false},
      {"https://erp.example.com/app/*", "https://erp.example.com/app/", true},
      {"https://erp.example.com/app/*", "https://erp.example.com/app/x/y", true},
      {"https://erp.example.com/app/*", "https://erp.example.com/app", false},
      {"https://erp.example.com/app/*", "https://erp.example.com/apple", false},
      {"https://erp.example.com/a*b", "https://erp.example.com/ab", true},
      {"https://erp.example.com/a*b", "https://erp.example.com/a/x/b", true},
      {"https://erp.example.com/a*b", "https://erp.example.com/a/x/bc", false},
      {"https://erp.example.com/*/edit", "https://erp.example.com/doc/1/edit", true},
      {"https://erp.example.com/*/edit", "https://erp.example.com/edit", false},
      // A group of fixed text around a wildcard.
      {"https://erp.example.com/{a*b}", "https://erp.example.com/aXb", true},
      {"https://erp.example.com/{a*b}", "https://erp.example.com/aX", false},
      // Wildcards in other components.
      {"https://*.example.com/*", "https://erp.example.com/x", true},
      {"https://*.example.com/*", "https://example.com/x", false},
      {"https://erp.example.com:*/*", "https://erp.example.com:8443/x", true},
      {"https://erp.example.com:*/*", "https://erp.example.com/x", true},
      {"*://erp.example.com/*", "http://erp.example.com/x", true},
  };
  check_matches(cases);
}

TEST(UrlPattern, PatternTextIsCanonicalizedLikeUrls) {
  const MatchCase cases[] = {
      // Pathname text is percent-encoded the way the URL parser encodes it.
      {"https://erp.example.com/caf\xC3\xA9", "https://erp.example.com/caf%C3%A9", true},
      {"https://erp.example.com/a b", "https://erp.example.com/a%20b", true},
      // Hostname text goes through domain to ASCII.
      {"https://B\xC3\xBC"
       "cher.example/*",
       "https://xn--bcher-kva.example/x", true},
      {"https://ERP.Example.com/*", "https://erp.example.com/x", true},
      // The explicit default port is the same as no port.
      {"https://erp.example.com:443/*", "https://erp.example.com/x", true},
      {"http://erp.example.com:80/*", "http://erp.example.com/x", true},
      // Escaped pattern characters are plain text.
      {"https://erp.example.com/a\\*b", "https://erp.example.com/a*b", true},
      {"https://erp.example.com/a\\*b", "https://erp.example.com/axb", false},
      // Search and hash given explicitly.
      {"https://erp.example.com/p?x=1", "https://erp.example.com/p?x=1", true},
      {"https://erp.example.com/p?x=1", "https://erp.example.com/p?x=2", false},
      {"https://erp.example.com/p?*", "https://erp.example.com/p?anything#h", true},
      {"https://erp.example.com/p#top", "https://erp.example.com/p#top", true},
      // A hash without a search means the search must be empty.
      {"https://erp.example.com/p#top", "https://erp.example.com/p?x#top", false},
  };
  check_matches(cases);
}

TEST(UrlPattern, NormalizedComponents) {
  struct Case {
    std::string_view input;
    std::string_view protocol, username, password, hostname, port, pathname, search, hash;
  };
  const Case cases[] = {
      {"https://erp.example.com/login", "https", "*", "*", "erp.example.com", "", "/login", "*", "*"},
      {"https://erp.example.com/*", "https", "*", "*", "erp.example.com", "", "/*", "*", "*"},
      {"https://erp.example.com:443/*", "https", "*", "*", "erp.example.com", "", "/*", "*", "*"},
      {"https://erp.example.com:8443", "https", "*", "*", "erp.example.com", "8443", "*", "*", "*"},
      {"https://erp.example.com?q", "https", "*", "*", "erp.example.com", "", "/", "q", "*"},
      {"https://erp.example.com#h", "https", "*", "*", "erp.example.com", "", "/", "", "h"},
      // ":p" would be a named group; the separator is escaped.
      {"https://u\\:p@erp.example.com/", "https", "u", "p", "erp.example.com", "", "/", "*", "*"},
      {"HTTPS://ERP.example.com/Caf\xC3\xA9", "https", "*", "*", "erp.example.com", "", "/Caf%C3%A9", "*",
       "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const UrlPattern p = must_create(c.input);
    EXPECT_EQ(p.protocol(), c.protocol);
    EXPECT_EQ(p.username(), c.username);
    EXPECT_EQ(p.password(), c.password);
    EXPECT_EQ(p.hostname(), c.hostname);
    EXPECT_EQ(p.port(), c.port);
    EXPECT_EQ(p.pathname(), c.pathname);
    EXPECT_EQ(p.search(), c.search);
    EXPECT_EQ(p.hash(), c.hash);
  }
}

TEST(UrlPattern, DictionaryComponentsDefaultToWildcards) {
  UrlPatternInit init;
  init.hostname = "erp.example.com";
  init.pathname = "/login";
  const auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->protocol(), "*");
  EXPECT_EQ(pattern->port(), "*");
  EXPECT_TRUE(pattern->test("https://erp.example.com/login"));
  EXPECT_TRUE(pattern->test("http://erp.example.com:8080/login?x"));
  EXPECT_FALSE(pattern->test("https://erp.example.com/login/"));
  EXPECT_FALSE(pattern->test("https://other.example.com/login"));

  UrlPatternInit with_separators;
  with_separators.protocol = "https:";
  with_separators.search = "?a=1";
  with_separators.hash = "#x";
  const auto separated = UrlPattern::create(with_separators);
  ASSERT_TRUE(separated.has_value()) << separated.error();
  EXPECT_EQ(separated->protocol(), "https");
  EXPECT_EQ(separated->search(), "a=1");
  EXPECT_EQ(separated->hash(), "x");
  EXPECT_TRUE(separated->test("https://anything.example/p?a=1#x"));
}

TEST(UrlPattern, UnsupportedOrInvalidPatternsAreErrors) {
  const std::string_view cases[] = {
      "https://erp.example.com/:id",       // named group
      "https://user:pw@erp.example.com/",  // ":pw" is a named group, not a password
      "https://erp.example.com/(\\d+)",    // regexp group
      "https://erp.example.com/*?",        // wildcard with a modifier
      "https://erp.example.com/**",        // "*" modifier on a wildcard
      "https://erp.example.com/{login}?",  // optional group
      "https://erp.example.com/a{",        // unbalanced group
      "https://erp.example.com/a\\",       // dangling escape
      "/login",                            // relative: needs a base URL
      "erp.example.com/login",             // no protocol either
      "",                                  // nothing at all
      "https://exa mple.com/",             // not a valid hostname
      "https://erp.example.com:99999/",    // port out of range
      "https://erp.example.com:x/",        // port without digits
      "ht tps://erp.example.com/",         // not a valid protocol
      "https://[::1/",                     // bad IPv6 hostname
      "https://[::g]/",                    // bad IPv6 hostname
  };
  for (const std::string_view input : cases) {
    SCOPED_TRACE(input);
    const auto pattern = UrlPattern::create(input);
    EXPECT_FALSE(pattern.has_value());
    if (!pattern) {
      EXPECT_FALSE(pattern.error().empty());
    }
  }
}

TEST(UrlPattern, UnparsableUrlsNeverMatch) {
  const UrlPattern any = must_create("*://*/*");
  EXPECT_TRUE(any.test("https://erp.example.com/"));
  EXPECT_FALSE(any.test("not a url"));
  EXPECT_FALSE(any.test("https://"));
  EXPECT_FALSE(any.test(""));
}

}  // namespace
}  // namespace korvel::url
