#pragma once

// Where the application icon lives. The icons are compiled into the binary
// as a GResource under the application's resource base path, whose "icons"
// folder GtkApplication adds to the icon theme (laid out like the hicolor
// theme: "16x16/apps/<name>.png", "scalable/apps/<name>.svg"); windows then
// name the icon by the application identifier.

#include <string>

#include "config.hpp"

namespace korvel::shell {

// The identifier with every "." made a "/": GApplication's resource base path.
inline std::string resource_base_path() {
  std::string path = "/" + std::string(config::app_id);
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

inline std::string icon_name() { return std::string(config::app_id); }

inline std::string window_icon_resource_path() {
  return resource_base_path() + "/icons/1024x1024/apps/" + icon_name() + ".png";
}

}  // namespace korvel::shell
