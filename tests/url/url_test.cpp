// Unit tests of the URL behaviour the client relies on; these run without
// the web-platform-tests data.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvel::url {
namespace {

[[nodiscard]] Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto url = parse(input, base);
  EXPECT_TRUE(url.has_value()) << "<" << input << "> failed: " << (url ? "" : describe(url.error()));
  return url ? *url : *parse("invalid:");
}

TEST(Url, OriginSerialization) {
  struct Case {
    std::string_view input;
    std::string_view origin;
    bool opaque;
  };
  const Case cases[] = {
      {"https://erp.example.com/login", "https://erp.example.com", false},
      {"https://erp.example.com:443/login", "https://erp.example.com", false},
      {"https://erp.example.com:8443/login", "https://erp.example.com:8443", false},
      {"http://erp.example.com:80/", "http://erp.example.com", false},
      {"http://erp.example.com:443/", "http://erp.example.com:443", false},
      {"HTTPS://ERP.Example.COM/", "https://erp.example.com", false},
      {"https://user:secret@erp.example.com/", "https://erp.example.com", false},
      {"wss://erp.example.com:443/socket", "wss://erp.example.com", false},
      {"https://[::1]:8443/", "https://[::1]:8443", false},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example", false},
      {"data:text/html,<p>hi</p>", "null", true},
      {"about:blank", "null", true},
      {"file:///home/user/page.html", "null", true},
      {"javascript:alert(1)", "null", true},
      {"blob:https://erp.example.com/3f2504e0-4f89-11d3-9a0c-0305e82c3301", "https://erp.example.com", false},
      {"blob:https://erp.example.com:8443/uuid", "https://erp.example.com:8443", false},
      {"blob:data:text/html,x", "null", true},
      {"blob:ftp://erp.example.com/uuid", "null", true},
      {"blob:blob:https://erp.example.com/uuid", "null", true},
      {"blob:not a url", "null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.origin(), c.origin);
    EXPECT_EQ(url.has_opaque_origin(), c.opaque);
  }
}

TEST(Url, SameOrigin) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      {"https://erp.example.com/login", "https://erp.example.com:443/app?x#y", true},
      {"https://erp.example.com/", "https://ERP.example.com./", false},  // trailing dot
      {"https://erp.example.com/", "http://erp.example.com/", false},
      {"https://erp.example.com/", "https://erp.example.com:8443/", false},
      {"https://erp.example.com/", "https://sub.erp.example.com/", false},
      {"https://erp.example.com/", "https://user@erp.example.com/", true},
      {"blob:https://erp.example.com/uuid", "https://erp.example.com/", true},
      {"data:,a", "data:,a", false},  // opaque origins are never the same
      {"about:blank", "about:blank", false},
      {"file:///a", "file:///a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.a} + " vs " + std::string{c.b});
    EXPECT_EQ(same_origin(must_parse(c.a), must_parse(c.b)), c.same);
  }
}

TEST(Url, CredentialsDetection) {
  struct Case {
    std::string_view input;
    std::string_view username;
    std::string_view password;
    bool credentials;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://erp.example.com/", "", "", false, "https://erp.example.com/"},
      {"https://user:pass@erp.example.com/", "user", "pass", true, "https://user:pass@erp.example.com/"},
      {"https://user@erp.example.com/", "user", "", true, "https://user@erp.example.com/"},
      {"https://:pass@erp.example.com/", "", "pass", true, "https://:pass@erp.example.com/"},
      {"https://:@erp.example.com/", "", "", false, "https://erp.example.com/"},
      {"https://@erp.example.com/", "", "", false, "https://erp.example.com/"},
      {"https://a@b@erp.example.com/", "a%40b", "", true, "https://a%40b@erp.example.com/"},
      {"https://us er:p:w@erp.example.com/", "us%20er", "p%3Aw", true,
       "https://us%20er:p%3Aw@erp.example.com/"},
      // '@' outside the authority is not userinfo.
      {"https://erp.example.com/@evil.example", "", "", false, "https://erp.example.com/@evil.example"},
      {"https://erp.example.com?u@evil.example", "", "", false, "https://erp.example.com/?u@evil.example"},
      {"https://erp.example.com#@evil.example", "", "", false, "https://erp.example.com/#@evil.example"},
      // A backslash ends the authority of a special URL.
      {"https://erp.example.com\\@evil.example/", "", "", false, "https://erp.example.com/@evil.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.username(), c.username);
    EXPECT_EQ(url.password(), c.password);
    EXPECT_EQ(url.has_credentials(), c.credentials);
    EXPECT_EQ(url.href(), c.href);
    EXPECT_EQ(url.hostname(), "erp.example.com");
  }
}

TEST(Url, ComponentsOfAPathWithQueryAndFragment) {
  const Url url = must_parse("https://h/whatsapp/?q#f");
  EXPECT_EQ(url.pathname(), "/whatsapp/");
  EXPECT_EQ(url.search(), "?q");
  EXPECT_EQ(url.hash(), "#f");
  EXPECT_EQ(url.query(), std::optional<std::string>{"q"});
  EXPECT_EQ(url.fragment(), std::optional<std::string>{"f"});
  EXPECT_EQ(url.href_without_fragment(), "https://h/whatsapp/?q");
  EXPECT_EQ(url.protocol(), "https:");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "h");
  EXPECT_EQ(url.port(), "");
  EXPECT_FALSE(url.has_opaque_path());
  EXPECT_TRUE(url.is_special());

  // Empty query and fragment exist but have empty getters.
  const Url empty = must_parse("https://h/p?#");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.query(), std::optional<std::string>{""});
  EXPECT_EQ(empty.fragment(), std::optional<std::string>{""});
  EXPECT_EQ(empty.href(), "https://h/p?#");
}

TEST(Url, Canonicalization) {
  struct Case {
    std::string_view input;
    std::string_view href;
    std::string_view hostname;
    HostKind kind;
  };
  const Case cases[] = {
      // Domains are lowercased; paths keep their case.
      {"https://ERP.EXAMPLE.COM/Login", "https://erp.example.com/Login", "erp.example.com", HostKind::domain},
      {"  https://erp.example.com/a b\t\n ", "https://erp.example.com/a%20b", "erp.example.com",
       HostKind::domain},
      {"https:erp.example.com", "https://erp.example.com/", "erp.example.com", HostKind::domain},
      {"https://////erp.example.com///", "https://erp.example.com///", "erp.example.com", HostKind::domain},
      {"https://erp.example.com/./a/../b/%2e%2E/c", "https://erp.example.com/c", "erp.example.com",
       HostKind::domain},
      {"https://erp.example.com/%7Bx%7d?a=%2", "https://erp.example.com/%7Bx%7d?a=%2", "erp.example.com",
       HostKind::domain},
      {"https://erp.example.com/{}^`?'\"#`", "https://erp.example.com/%7B%7D%5E%60?%27%22#%60",
       "erp.example.com", HostKind::domain},
      {"https://%45rp.example.com/", "https://erp.example.com/", "erp.example.com", HostKind::domain},
      {"https://faß.example/", "https://xn--fa-hia.example/", "xn--fa-hia.example", HostKind::domain},
      // Non-special URLs keep an opaque host as written.
      {"foo://ExAmple.com/P", "foo://ExAmple.com/P", "ExAmple.com", HostKind::opaque},
      {"foo:///p", "foo:///p", "", HostKind::empty},
      // IPv4 in every number form, IPv6 compressed.
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", HostKind::ipv4},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", HostKind::ipv4},
      {"http://0177.0.0.01/", "http://127.0.0.1/", "127.0.0.1", HostKind::ipv4},
      {"http://4294967295/", "http://255.255.255.255/", "255.255.255.255", HostKind::ipv4},
      {"http://192.168.0.1./", "http://192.168.0.1/", "192.168.0.1", HostKind::ipv4},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", HostKind::ipv6},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", HostKind::ipv6},
      {"http://[2001:DB8::]:8080/", "http://[2001:db8::]:8080/", "[2001:db8::]", HostKind::ipv6},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", HostKind::ipv6},
      // file: URLs and Windows drive letters.
      {"file:///C|/x", "file:///C:/x", "", HostKind::empty},
      {"file://localhost/etc", "file:///etc", "", HostKind::empty},
      {"file://c:/x", "file:///c:/x", "", HostKind::empty},
      {"file://server/share", "file://server/share", "server", HostKind::domain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.href(), c.href);
    EXPECT_EQ(url.hostname(), c.hostname);
    ASSERT_TRUE(url.host_record().has_value());
    EXPECT_EQ(url.host_record()->kind, c.kind);
  }
}

TEST(Url, OpaquePaths) {
  const Url data = must_parse("data:text/plain,a b ?q");
  EXPECT_TRUE(data.has_opaque_path());
  EXPECT_FALSE(data.host_record().has_value());
  EXPECT_EQ(data.pathname(), "text/plain,a b%20");
  EXPECT_EQ(data.search(), "?q");
  const Url mailto = must_parse("mailto:Someone@Example.com");
  EXPECT_EQ(mailto.pathname(), "Someone@Example.com");
  EXPECT_EQ(mailto.href(), "mailto:Someone@Example.com");
}

TEST(Url, RelativeResolution) {
  const Url base = must_parse("https://erp.example.com/app/login?next=1#top");
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"/whatsapp", "https://erp.example.com/whatsapp"},
      {"change-password", "https://erp.example.com/app/change-password"},
      {"./x/../y", "https://erp.example.com/app/y"},
      {"../..", "https://erp.example.com/"},
      {"?a=b", "https://erp.example.com/app/login?a=b"},
      {"#f", "https://erp.example.com/app/login?next=1#f"},
      {"", "https://erp.example.com/app/login?next=1"},
      {"//other.example.com/p", "https://other.example.com/p"},
      {"\\\\other.example.com\\p", "https://other.example.com/p"},
      {"https:logout", "https://erp.example.com/app/logout"},
      {"http:x", "http://x/"},
      {"wss://erp.example.com/socket", "wss://erp.example.com/socket"},
      {"mailto:a@b", "mailto:a@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input, &base).href(), c.href);
  }

  // A base with an opaque path only resolves fragments.
  const Url opaque_base = must_parse("data:text/plain,x");
  EXPECT_EQ(must_parse("#frag", &opaque_base).href(), "data:text/plain,x#frag");
  EXPECT_EQ(parse("other", &opaque_base).error(), ParseError::missing_scheme_non_relative_url);

  const Url file_base = must_parse("file:///C:/dir/file.txt");
  EXPECT_EQ(must_parse("..", &file_base).href(), "file:///C:/");
  EXPECT_EQ(must_parse("../../..", &file_base).href(), "file:///C:/");
  EXPECT_EQ(must_parse("/D:/y", &file_base).href(), "file:///D:/y");
  EXPECT_EQ(must_parse("/y", &file_base).href(), "file:///C:/y");
}

TEST(Url, MalformedInputsFail) {
  struct Case {
    std::string_view input;
    ParseError error;
  };
  using E = ParseError;
  const Case cases[] = {
      {"", E::missing_scheme_non_relative_url},
      {" \t ", E::missing_scheme_non_relative_url},
      {"erp.example.com/login", E::missing_scheme_non_relative_url},
      {"//erp.example.com/", E::missing_scheme_non_relative_url},
      {"1https://erp.example.com/", E::missing_scheme_non_relative_url},
      {"https://", E::host_missing},
      {"https://user@", E::host_missing},
      {"https://user:pass@/x", E::host_missing},
      {"https://:443/", E::host_missing},
      {"https://?q", E::host_missing},
      {"https://erp.example.com:65536/", E::port_out_of_range},
      {"https://erp.example.com:99999999999999999999/", E::port_out_of_range},
      {"https://erp.example.com:12a/", E::port_invalid},
      {"https://erp.example.com:-1/", E::port_invalid},
      {"https://erp.example.com:443:443/", E::port_invalid},
      {"https://exa mple.com/", E::domain_invalid_code_point},
      {"https://exa%20mple.com/", E::domain_invalid_code_point},
      {"https://a<b/", E::domain_invalid_code_point},
      {"https://a%00b/", E::domain_invalid_code_point},
      {std::string_view{"https://a\0b/", 12}, E::domain_invalid_code_point},
      {"https://a%b/", E::domain_invalid_code_point},
      {"https://%ef%bf%bd/", E::domain_to_ascii},
      {"https://\xff\xfe/", E::domain_to_ascii},              // ill-formed UTF-8: U+FFFD
      {"https://%C3%28.com/", E::domain_to_ascii},            // ill-formed after decoding
      {"https://xn--a.\xC3\x9F/", E::domain_to_ascii},        // invalid Punycode label
      {"https://\xE2\x80\x8D.example/", E::domain_to_ascii},  // ZWJ, CheckJoiners
      {"https://1.2.3.256/", E::ipv4_invalid},
      {"https://1.2.3.4.5/", E::ipv4_invalid},
      {"https://4294967296/", E::ipv4_invalid},
      {"https://0x100000000/", E::ipv4_invalid},
      {"https://1.2.3.09/", E::ipv4_invalid},
      {"https://foo.0x/", E::ipv4_invalid},
      {"https://[::1/", E::ipv6_invalid},
      {"https://[1:2:3]/", E::ipv6_invalid},
      {"https://[::1::]/", E::ipv6_invalid},
      {"https://[1:2:3:4:5:6:7:8:9]/", E::ipv6_invalid},
      {"https://[::1.2.3]/", E::ipv6_invalid},
      {"https://[::1.2.3.4.5]/", E::ipv6_invalid},
      {"https://[www.example.com]/", E::ipv6_invalid},
      {"https://[]/", E::ipv6_invalid},
      {"foo://a b/", E::host_invalid_code_point},
      {"foo://a^b/", E::host_invalid_code_point},
      {"foo://[/", E::ipv6_invalid},
      {"file://a%25b/", E::domain_invalid_code_point},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.input});
    const auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << "parsed as <" << url->href() << ">";
    EXPECT_EQ(url.error(), c.error) << describe(url.error());
    EXPECT_FALSE(describe(url.error()).empty());
  }
}

TEST(Url, IllFormedUtf8IsDecodedWithReplacement) {
  // Each maximal ill-formed subsequence becomes one U+FFFD (%EF%BF%BD).
  struct Case {
    std::string_view input;
    std::string pathname;
  };
  const std::string fffd = "%EF%BF%BD";
  const Case cases[] = {
      {"https://h/\xFF", "/" + fffd},
      {"https://h/\xC3", "/" + fffd},                        // truncated two-byte sequence
      {"https://h/\xE2\x82", "/" + fffd},                    // truncated three-byte sequence
      {"https://h/\xE2\x82(", "/" + fffd + "("},             // the '(' is not swallowed
      {"https://h/\xF0\x80\x80", "/" + fffd + fffd + fffd},  // overlong lead
      {"https://h/\xED\xA0\x80", "/" + fffd + fffd + fffd},  // an encoded surrogate
      {"https://h/\xC0\xAF", "/" + fffd + fffd},             // overlong '/' is not a slash
      {"https://h/\xC3\xA9", "/%C3%A9"},                     // well-formed stays as is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathname);
    EXPECT_EQ(must_parse(c.input).pathname(), c.pathname);
  }
}

TEST(Url, SerializationRoundTrips) {
  // Parsing a URL's serialization gives the same URL back.
  const std::string_view inputs[] = {
      "https://erp.example.com/a/b?c=d#e", "web+demo:/.//not-a-host/",   "web+demo:/path/..//not-a-host/",
      "data:text/plain,trailing ?x",       "file:///C:/a/../b",          "foo://h:0/",
      "http://[::ffff:1.2.3.4]/",          "https://u:p@h:8443/%zz?%#%",
  };
  for (const std::string_view input : inputs) {
    SCOPED_TRACE(input);
    const Url url = must_parse(input);
    const Url again = must_parse(url.href());
    EXPECT_EQ(again.href(), url.href());
    EXPECT_EQ(again, url);
  }
}

}  // namespace
}  // namespace korvel::url
