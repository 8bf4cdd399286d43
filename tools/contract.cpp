// The page contract (src/foundation/page_contract.hpp) for the build and its
// checks, without the rest of the client.
//
//   korvel_contract_tool write <input> <output> [NAME=VALUE ...]
//       Copies a page script, writing in every "@NAME@" token (double quotes
//       included) as a JavaScript literal: a JSON string, or a bare number
//       for a limit. The names are the contract's (listed by `tokens`) and
//       those given on the command line (build settings such as the ERP
//       origin). `--keep=NAME` leaves that token as it is, for a value the
//       client writes in itself (the WhatsApp Web origin, at first use). A
//       token the tool does not know fails the build.
//   korvel_contract_tool tokens
//       Lists the contract's token names and values, one a line.
//   korvel_contract_tool describe
//       Writes the whole contract as JSON, for the check of the guide and the
//       TypeScript declarations.
//   korvel_contract_tool dictionary <output>
//       Writes the libFuzzer dictionary of the assist request: the member
//       names and values the command's checks look at.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/page_contract.hpp"

namespace {

using nlohmann::json;
namespace c = korvel::contract;
namespace a = korvel::contract::assist;

std::string upper(std::string_view name) {
  std::string out;
  for (char ch : name)
    out += ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

json strings(std::span<const std::string_view> values) {
  json out = json::array();
  for (std::string_view value : values) out.push_back(std::string(value));
  return out;
}

// Each token's value as JSON: what replaces "@NAME@" in a script.
std::map<std::string, json> contract_tokens() {
  std::map<std::string, json> tokens = {
      {"HANDLER_NAME", std::string(c::handler_name)},
      {"LOGIN_PATH", std::string(c::login_path)},
      {"CHANGE_PASSWORD_PATH", std::string(c::change_password_path)},
      {"WORKSPACE_PATH", std::string(c::workspace_path)},
      {"PANE_LABEL", std::string(c::pane_label)},
      {"WHATSAPP_LOAD_EVENT", std::string(c::whatsapp_load_event)},
      {"VERSION_GLOBAL", std::string(c::version_global)},
      {"SAVED_LOGINS_GLOBAL", std::string(c::saved_logins_global)},
      {"WHATSAPP_GLOBAL", std::string(c::whatsapp_global)},
      {"COMMAND_PREFIX", std::string(c::command_prefix)},
      {"NOT_ALLOWED_SUFFIX", std::string(c::not_allowed_suffix)},
      {"ASSIST_MAX_KEY_BYTES", a::max_key_bytes},
      {"ASSIST_MAX_ID_BYTES", a::max_id_bytes},
      {"ASSIST_MAX_TEXT_CHARS", a::max_text_chars},
      {"ASSIST_MAX_ITEMS", a::max_items},
      {"ASSIST_DEFAULT_LANGUAGE", std::string(a::default_language)},
  };
  for (const c::Command* command : c::commands)
    tokens["COMMAND_" + upper(command->name)] = std::string(command->name);
  for (const a::Action& action : a::actions)
    tokens["ACTION_" + upper(action.name)] = std::string(action.name);
  return tokens;
}

const char* type_name(c::Type type) {
  switch (type) {
    case c::Type::string:
      return "string";
    case c::Type::number:
      return "number";
    case c::Type::boolean:
      return "boolean";
    case c::Type::array:
      return "array";
    case c::Type::covers:
      return "covers";
    case c::Type::any:
      return "any";
  }
  return "?";
}

const char* unit_name(c::Unit unit) {
  switch (unit) {
    case c::Unit::none:
      return "none";
    case c::Unit::bytes:
      return "bytes";
    case c::Unit::characters:
      return "characters";
    case c::Unit::elements:
      return "elements";
    case c::Unit::value:
      return "value";
  }
  return "?";
}

json limit(double least, double most, const char* unit) {
  return {{"least", least}, {"most", most}, {"unit", unit}};
}

json describe() {
  json commands = json::array();
  for (const c::Command* command : c::commands) {
    json arguments = json::array();
    for (const c::Argument& argument : command->arguments) {
      json entry = {{"member", std::string(argument.member)},
                    {"type", type_name(argument.type)},
                    {"required", argument.required}};
      if (argument.limit.unit != c::Unit::none)
        entry["limit"] = limit(argument.limit.least, argument.limit.most, unit_name(argument.limit.unit));
      arguments.push_back(std::move(entry));
    }
    commands.push_back({{"name", std::string(command->name)},
                        {"arguments", std::move(arguments)},
                        {"messages", strings(command->messages)}});
  }
  json actions = json::array();
  for (const a::Action& action : a::actions)
    actions.push_back({{"name", std::string(action.name)}, {"statuses", strings(action.statuses)}});
  return {
      {"handler", std::string(c::handler_name)},
      {"mainViewLabel", std::string(c::main_view_label)},
      {"loginPaths", {std::string(c::login_path), std::string(c::change_password_path)}},
      {"workspacePath", std::string(c::workspace_path)},
      {"paneLabel", std::string(c::pane_label)},
      {"whatsappLoadEvent", std::string(c::whatsapp_load_event)},
      {"globals", strings(c::globals)},
      {"anyCommandMessages", {std::string(c::messages::page_gone)}},
      {"refusals",
       {{"prefix", std::string(c::command_prefix)},
        {"notAllowed", std::string(c::not_allowed_suffix)},
        {"notFound", std::string(c::not_found_suffix)},
        {"failed", std::string(c::failed_suffix)}}},
      {"commands", std::move(commands)},
      {"assist",
       {{"actions", std::move(actions)},
        {"anyActionStatuses", strings(a::any_action_statuses)},
        {"requestMembers", strings(a::request_members)},
        {"probeMembers", strings(a::probe_members)},
        {"voiceOperationStatuses", strings(a::voice_operation_statuses)},
        {"voicePhases", strings(a::voice_phases)},
        {"itemParts", strings(a::item_parts)},
        {"itemMembers", strings(a::item_members)},
        {"fileMembers", strings(a::file_members)},
        {"defaultLanguage", std::string(a::default_language)},
        {"nestedLimits",
         {{"items[].id", limit(0, a::max_item_id_bytes, "bytes")},
          {"items[].text", limit(0, a::max_item_text_chars, "characters")},
          {"items[].original", limit(0, a::max_item_text_chars, "characters")},
          {"file.name", limit(1, a::max_name_chars, "characters")},
          {"file.type", limit(0, a::max_type_bytes, "bytes")},
          {"file.data", limit(1, a::max_data_bytes, "bytes")}}},
        {"answerWaitMs", a::answer_wait_ms},
        {"maxAnswerBytes", a::max_answer_bytes}}},
  };
}

int dictionary(const char* output) {
  std::vector<std::string> words;
  auto add = [&words](std::string_view word) {
    const std::string quoted = json(std::string(word)).dump();
    if (std::find(words.begin(), words.end(), quoted) == words.end()) words.push_back(quoted);
  };
  for (std::string_view member : a::request_members) add(member);
  for (std::string_view member : a::item_members) add(member);
  for (std::string_view member : a::file_members) add(member);
  for (const a::Action& action : a::actions) add(action.name);
  for (std::string_view part : a::item_parts) add(part);
  for (std::string_view word : {a::default_language, a::traditional_chinese, std::string_view("yue"),
                                a::voice_note_type, a::voice_note_suffix, a::typing_draft_prefix})
    add(word);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << "# Generated by korvel_contract_tool from the page contract; do not edit.\n";
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string escaped;  // libFuzzer reads the entry as a C string literal
    for (char ch : words[i]) escaped += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    file << "kw" << i << "=\"" << escaped << "\"\n";
  }
  // Values the checks look for that are no names: JSON literals, a C1
  // control character and the path separators refused in file names.
  file << "null=\"null\"\ntrue=\"true\"\nfalse=\"false\"\nc1=\"\\xc2\\x85\"\nslash=\"/"
          "\"\nbackslash=\"\\\\\\\\\"\n";
  if (!file.flush()) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return 0;
}

int write(const char* input, const char* output, std::map<std::string, json> tokens) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", input);
    return 1;
  }
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(script.size());
  std::size_t at = 0;
  for (std::size_t open = script.find("\"@", at); open != std::string::npos; open = script.find("\"@", at)) {
    const std::size_t close = script.find("@\"", open + 2);
    const std::size_t line_end = script.find('\n', open);
    if (close == std::string::npos || close > line_end) {
      out.append(script, at, open + 2 - at);
      at = open + 2;
      continue;
    }
    const std::string name = script.substr(open + 2, close - open - 2);
    auto token = tokens.find(name);
    if (token == tokens.end()) {
      std::fprintf(stderr, "%s: unknown token \"@%s@\"\n", input, name.c_str());
      return 1;
    }
    out.append(script, at, open - at);
    const json& value = token->second;
    out += value.is_object() ? value.at("keep").get<std::string>() : value.dump();
    at = close + 2;
  }
  out.append(script, at);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "describe" && argc == 2) {
    std::cout << describe().dump(2) << '\n';
    return 0;
  }
  if (mode == "dictionary" && argc == 3) return dictionary(argv[2]);
  if (mode == "tokens" && argc == 2) {
    for (const auto& [name, value] : contract_tokens()) std::cout << name << ' ' << value.dump() << '\n';
    return 0;
  }
  if (mode == "write" && argc >= 4) {
    auto tokens = contract_tokens();
    for (int i = 4; i < argc; ++i) {
      const std::string setting = argv[i];
      if (setting.starts_with("--keep=")) {
        const std::string name = setting.substr(7);
        tokens[name] = json::object({{"keep", "\"@" + name + "@\""}});
        continue;
      }
      const auto equals = setting.find('=');
      if (equals == std::string::npos) {
        std::fprintf(stderr, "not NAME=VALUE: %s\n", argv[i]);
        return 2;
      }
      tokens[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    return write(argv[2], argv[3], std::move(tokens));
  }
  std::fprintf(stderr,
               "usage: %s write <input> <output> [NAME=VALUE | --keep=NAME ...] | tokens | describe | "
               "dictionary <output>\n",
               argv[0]);
  return 2;
}
