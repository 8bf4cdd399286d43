// libFuzzer entry point for the URL parser and the URL Pattern matcher.
// Built only with -DKORVEL_FUZZ=ON and clang:
//   cmake -DKORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ... && ./fuzz_url corpus/
//
// Besides "no crash, no sanitizer report" it checks the URL Standard's
// round-trip property: parsing a URL's serialization gives the same URL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input{reinterpret_cast<const char*>(data), size};

  // The input up to the first newline is also used as a base URL.
  const std::size_t newline = input.find('\n');
  const auto base = korvel::url::parse(input.substr(0, newline));

  for (const korvel::url::Url* base_url :
       {static_cast<const korvel::url::Url*>(nullptr), base ? &*base : nullptr}) {
    const auto url = korvel::url::parse(input, base_url);
    if (!url) {
      continue;
    }
    const std::string href = url->href();
    const auto again = korvel::url::parse(href);
    if (!again || again->href() != href || !(*again == *url)) {
      __builtin_trap();
    }
    // Exercise every getter.
    static_cast<void>(url->origin());
    static_cast<void>(url->host());
    static_cast<void>(url->port());
    static_cast<void>(url->pathname());
    static_cast<void>(url->search());
    static_cast<void>(url->hash());
    static_cast<void>(url->has_opaque_origin());
  }

  if (const auto pattern = korvel::url::UrlPattern::create(input)) {
    static_cast<void>(pattern->test("https://erp.example.com/login?x#y"));
    if (base) {
      static_cast<void>(pattern->test(*base));
    }
  }
  return 0;
}
