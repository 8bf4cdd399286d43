#include "bridge/bridge.hpp"

#include <nlohmann/json.hpp>
#include <span>

#include "config.hpp"
#include "embedded/bridge_js.hpp"

namespace korvel {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string_view bridge_script() { return embedded::bridge_js_text(); }

std::string initialization_script(std::string_view script, std::string_view version, std::string_view key) {
  while (!script.empty() && is_space(script.front())) script.remove_prefix(1);
  while (!script.empty() && is_space(script.back())) script.remove_suffix(1);
  std::string out(script);
  out += '(';
  out += nlohmann::json(std::string(version)).dump();
  out += ',';
  out += nlohmann::json(std::string(key)).dump();
  out += ");";
  return out;
}

std::string initialization_script(std::string_view key) {
  return initialization_script(bridge_script(), config::version, key);
}

}  // namespace korvel
