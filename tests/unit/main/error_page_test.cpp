// The main window's error page as text: where its retry link leads, and that
// nothing from outside reaches the document unescaped.

#include "main/error_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config.hpp"

namespace korvel {
namespace {

const std::string erp(config::erp_origin);

TEST(ErrorPage, TheRetryLinkStaysOnTheErp) {
  struct Case {
    std::string failed;
    std::string retry;
  } cases[] = {
      {erp + "/orders?id=7#top", erp + "/orders?id=7#top"},
      // Serialized as the navigation policy will see it.
      {erp + ":443/a b", erp + "/a%20b"},
      {erp + "/x\"><script>", erp + "/x%22%3E%3Cscript%3E"},
      // Anything that is not an ERP address retries the start address.
      {"https://user:secret@" + std::string(config::erp_host) + "/", erp + "/"},
      {"http://" + std::string(config::erp_host) + "/", erp + "/"},
      {"https://other.example/", erp + "/"},
      {"javascript:alert(1)", erp + "/"},
      {"", erp + "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(retry_address(c.failed), c.retry) << c.failed;
}

TEST(ErrorPage, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(escape_html(R"(<a href="x" title='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(escape_html("岚舟 plain"), "岚舟 plain");
}

TEST(ErrorPage, AHostileAddressStaysText) {
  const std::string failed = erp + "/\"><script>alert(1)</script>";
  for (LoadFailure failure : {LoadFailure::host_not_found, LoadFailure::certificate, LoadFailure::other}) {
    const std::string html = error_page_html(failed, failure);
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    EXPECT_NE(html.find("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html;
    EXPECT_NE(html.find(std::string(load_failure_reason(failure))), std::string::npos);
    EXPECT_NE(html.find(R"(href=")" + erp + R"(/%22%3E%3Cscript%3Ealert(1)%3C/script%3E")"),
              std::string::npos)
        << html;
  }
}

// A catalog that knows two of the page's texts, and one that would put
// markup into the page.
const char* english(const char* text) {
  const std::string_view t = text;
  if (t == "zh-CN") return "en";
  if (t == "重试") return "Try <again>";
  if (t == load_failure_reason(LoadFailure::timed_out)) return "The server has not answered.";
  return text;
}

TEST(ErrorPage, TextsComeThroughTheTranslationAndStayEscaped) {
  const std::string html = error_page_html(erp + "/x", LoadFailure::timed_out, english);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos) << html;
  EXPECT_NE(html.find(">The server has not answered.<"), std::string::npos) << html;
  EXPECT_NE(html.find(">Try &lt;again&gt;</a>"), std::string::npos) << html;
  // Without a translation: Simplified Chinese; in both, dark styles.
  const std::string plain = error_page_html(erp + "/x", LoadFailure::timed_out);
  EXPECT_NE(plain.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(plain.find(">重试</a>"), std::string::npos);
  for (const std::string& page : {html, plain}) {
    EXPECT_NE(page.find("@media (prefers-color-scheme: dark)"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"color-scheme\" content=\"light dark\">"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel
