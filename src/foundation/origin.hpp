#pragma once

// The one test of "this URL is on that origin and names nobody": the ERP and
// the WhatsApp pane both admit a URL only on their own origin, and a URL that
// carries a user name or a password is refused by both, since the engine
// would send them along.

#include <string_view>

#include "url/url.hpp"

namespace korvel {

// True when the URL's origin serializes as `origin` (a configured https origin,
// lower-case, no path, default port left out) and the URL carries no user
// name and no password. A blob URL has the origin of the page that made it.
[[nodiscard]] bool has_origin_without_credentials(const url::Url& url, std::string_view origin);

}  // namespace korvel
