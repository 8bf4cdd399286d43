#include "shell/media_view.hpp"

namespace korvel::shell {

void enable_media(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
}

Ref<WebKitWebsitePolicies> media_website_policies() {
  return Ref<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
}

}  // namespace korvel::shell
