#include "shell/session.hpp"

#include "config.hpp"
#include "foundation/test_proxy.hpp"

namespace korvel::shell {

std::expected<void, std::string> apply_test_fixtures(WebKitNetworkSession* session) {
  if constexpr (config::test_fixtures) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(test_proxy::address().c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);

    ErrorSlot error;
    auto certificate = Ref<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(std::string(config::test_cert_file).c_str(), error.out()));
    if (error || !certificate)
      return std::unexpected("cannot read the fixture certificate " + std::string(config::test_cert_file) +
                             ": " + error.message());
    for (std::string_view host : {config::erp_host, config::whatsapp_host})
      webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(),
                                                            std::string(host).c_str());
  } else {
    (void)session;
  }
  return {};
}

std::expected<Ref<WebKitNetworkSession>, std::string> create_main_session(const std::filesystem::path& data) {
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / std::string(config::app_id);
  auto session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  if (!session) return std::unexpected("the web engine refused the main data store");
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  if (auto fixtures = apply_test_fixtures(session.get()); !fixtures) return std::unexpected(fixtures.error());
  return session;
}

}  // namespace korvel::shell
