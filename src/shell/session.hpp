#pragma once

// The web data stores of the client's web views.

#include <webkit/webkit.h>

#include <expected>
#include <filesystem>
#include <string>

#include "shell/gobject_ptr.hpp"

namespace korvel::shell {

// Main thread. The main window's store: data in the application's data
// directory, cache in its cache directory, cookies kept in an SQLite file in
// the data directory, so logins and local storage survive a restart.
[[nodiscard]] std::expected<Ref<WebKitNetworkSession>, std::string> create_main_session(
    const std::filesystem::path& data_dir);

// Main thread. Test builds only (a production build does nothing): reach the
// fixture origins through the loopback proxy and accept the fixture
// certificate for the ERP and WhatsApp hosts. Every session of the client
// that loads those origins needs it.
[[nodiscard]] std::expected<void, std::string> apply_test_fixtures(WebKitNetworkSession* session);

// Main thread. Spelling is checked as people type in every view of
// `context` (the ERP's fields and the pane's composer alike), in the
// locale's language and English, with the engine's suggestions in the
// context menu. A language without an installed dictionary is skipped.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace korvel::shell
