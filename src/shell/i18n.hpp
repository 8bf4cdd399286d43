#pragma once

// The desktop's own texts (menus, dialogs, the shortcuts window, permission
// prompts, notices, the error page) in the user's language, through gettext.
//
// The source texts are Simplified Chinese, the product's own language, and
// they are what the user sees wherever no catalog of the user's languages
// exists (the C locale included). The catalogs in po/ give English (en) and
// Traditional Chinese (zh_TW, also installed for zh_HK); the build compiles
// and installs them. Mark a text where it is written:
//
//   gtk_button_set_label(button, _("取消"));
//   std::string text = P_("%d 个文件", "%d 个文件", count);   // plural forms
//   constexpr const char* title = N_("首选项");  // marked only; _() it when shown
//
// and add it to po/POTFILES when the file is new (`cmake --build B --target
// korvel-pot` then refreshes po/korvel-desktop.pot and the catalogs).
//
// Texts that ERP pages or WhatsApp Web receive (command answers and
// rejections, anything written into a page) are never translated: pages
// compare them as they are.

#include <libintl.h>

namespace korvel::shell {

// The gettext domain of the client's catalogs.
inline constexpr const char* text_domain = "korvel-desktop";

// Main thread, once at start-up, after GTK has set the locale and before
// the first text is looked up: binds the domain to the installed catalogs,
// in UTF-8 whatever the locale's own encoding.
void setup_translations();

// The text in the user's language, or the text itself (UTF-8, never null).
inline const char* _(const char* text) noexcept { return dgettext(text_domain, text); }

// The form of a text for `count` (plural rules of the user's language).
inline const char* P_(const char* singular, const char* plural, unsigned long count) noexcept {
  return dngettext(text_domain, singular, plural, count);
}

// Marks a text for the catalogs without translating it where it stands.
constexpr const char* N_(const char* text) noexcept { return text; }

}  // namespace korvel::shell
