#include "shell/i18n.hpp"

namespace korvel::shell {

void setup_translations() {
  // KORVEL_LOCALE_DIR: the build tree's compiled catalogs in a test build,
  // the installed ones otherwise (src/shell/CMakeLists.txt).
  bindtextdomain(text_domain, KORVEL_LOCALE_DIR);
  bind_textdomain_codeset(text_domain, "UTF-8");
}

}  // namespace korvel::shell
