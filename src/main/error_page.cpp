#include "main/error_page.hpp"

#include "config.hpp"
#include "foundation/erp.hpp"
#include "url/url.hpp"

namespace korvel {

const char* load_failure_reason(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::host_not_found:
      return N_("找不到服务器。请检查网络连接是否正常。");
    case LoadFailure::cannot_connect:
      return N_("无法连接到服务器。请检查网络连接，或稍后再试。");
    case LoadFailure::timed_out:
      return N_("服务器长时间没有响应。请稍后再试。");
    case LoadFailure::certificate:
      return N_("服务器的安全证书无法验证，为保护您的数据，已停止连接。");
    case LoadFailure::other:
      break;
  }
  return N_("页面无法打开。请稍后再试。");
}

std::string retry_address(std::string_view failed_url) {
  if (auto url = url::parse(failed_url); url && belongs_to_erp(*url)) return url->href();
  return std::string(config::erp_origin) + "/";
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string error_page_html(std::string_view failed_url, LoadFailure failure, Translate translate) {
  const std::string product = escape_html(config::product_name);
  // TRANSLATORS: the language tag of the error page's document.
  const std::string language = escape_html(translated(translate, N_("zh-CN")));
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"" + language + "\">\n<head>\n<meta charset=\"UTF-8\">\n";
  // The page runs no script of its own and loads nothing.
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">\n";
  html += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  html += "<title>" + product + "</title>\n";
  html += R"(<style>
html { background: #f4f6f8; color: #1f2933; font-family: sans-serif; }
body { margin: 0; padding: 96px 24px; text-align: center; }
h1 { margin: 0 0 32px; font-size: 28px; font-weight: 600; }
#reason { margin: 0 0 12px; font-size: 17px; }
#address { margin: 0 0 40px; font-size: 13px; color: #616e7c; word-break: break-all; }
#retry { display: inline-block; padding: 14px 56px; border-radius: 6px; background: #1565c0; color: #ffffff;
         font-size: 17px; text-decoration: none; }
@media (prefers-color-scheme: dark) {
  html { background: #1e2227; color: #e4e7eb; }
  #address { color: #9aa5b1; }
  #retry { background: #4f8fdc; color: #0b1320; }
}
</style>
</head>
<body>
)";
  html += "<h1>" + product + "</h1>\n";
  html += "<p id=\"reason\">" + escape_html(translated(translate, load_failure_reason(failure))) + "</p>\n";
  html += "<p id=\"address\">" + escape_html(failed_url) + "</p>\n";
  // TRANSLATORS: the error page's link that loads the failed page again.
  html += "<a id=\"retry\" href=\"" + escape_html(retry_address(failed_url)) + "\">" +
          escape_html(translated(translate, N_("重试"))) + "</a>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace korvel
