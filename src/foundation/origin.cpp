#include "foundation/origin.hpp"

namespace korvel {

bool has_origin_without_credentials(const url::Url& url, std::string_view origin) {
  return url.username().empty() && url.password().empty() && url.origin() == origin;
}

}  // namespace korvel
