#include "main/navigation_policy.hpp"

#include <string>

#include "main/downloads.hpp"
#include "url/url.hpp"

namespace korvel {

void open_external(Launcher& launcher, std::string_view url_text) {
  auto url = url::parse(url_text);
  if (!url) return;
  if (url->protocol() != "https:" && url->protocol() != "mailto:") return;
  if (!url->username().empty() || !url->password().empty()) return;
  launcher.launch(std::string(url_text));
}

NavigationDecision decide_navigation(Launcher& launcher, std::string_view url_text) {
  auto url = url::parse(url_text);
  // A URL that does not parse never reaches the hook in the engine this
  // policy was written for; such navigations proceed.
  if (!url) return NavigationDecision::allow;
  if (!belongs_to_erp(*url)) {
    open_external(launcher, url_text);
    return NavigationDecision::cancel;
  }
  // A blob: URL of the ERP is data its own page made, which it hands over as
  // a file (an export from the workspace, say): the page stays where it is,
  // and so does the pane. The URL's path is never the workspace's.
  if (url->scheme() == "blob") return NavigationDecision::allow;
  if (is_workspace_path(url->pathname())) return NavigationDecision::allow;
  return NavigationDecision::allow_and_release;
}

bool on_workspace(std::string_view url_text) {
  auto url = url::parse(url_text);
  return url && belongs_to_erp(*url) && is_workspace_path(url->pathname());
}

NewWindowDecision decide_new_window(Launcher& launcher, std::string_view url_text) {
  if (belongs_to_erp(url_text)) return NewWindowDecision::open_separate_window;
  open_external(launcher, url_text);
  return NewWindowDecision::handed_out;
}

ResponseDecision decide_response(bool mime_type_supported) {
  return mime_type_supported ? ResponseDecision::engine_rule : ResponseDecision::download;
}

bool decide_download(std::string_view url_text) { return belongs_to_erp(url_text); }

bool decide_child_navigation(const UrlFilter& allow_navigation, const UrlFilter& allow_download,
                             std::string_view url_text) {
  if (is_blob_url(url_text) && decide_child_download(allow_download, url_text)) return true;
  return allow_navigation && allow_navigation(url_text);
}

bool decide_child_download(const UrlFilter& allow_download, std::string_view url_text) {
  return allow_download && allow_download(download_source_url(url_text));
}

}  // namespace korvel
