#pragma once

// Which requests the web engine may send for a page at all. The engine takes
// a user name and a password out of a request's URL, and out of a redirect's
// target, before the navigation policy sees the URL, and later answers an
// authentication challenge with them without asking the client. Such a
// target is therefore judged where its text is still whole: in the web
// process, before the request leaves (shell/web_process/request_target.cpp,
// which compiles this file too, so both processes apply one rule).

#include <string_view>

namespace korvel {

// Any thread. Whether the engine may request `target_text`: a URL, or the
// Location header of a redirect, resolved against `base_text` (the URL that
// answered with the redirect; empty for a request of its own). Refused when
// the target includes credentials, the same test by which a direct
// navigation to it leaves the ERP, or when it does not parse.
[[nodiscard]] bool request_target_allowed(std::string_view target_text, std::string_view base_text = {});

}  // namespace korvel
