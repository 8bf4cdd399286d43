// libFuzzer entry point for whatsapp_assist's request checks: any JSON a page
// sends goes through the command's decoder and the checks up to the pane.
// Either it is refused (by the decoder, naming the command, or with one of
// the messages the page contract lists for the command, and nothing reaches
// the pane), or exactly one call reaches the pane, with the argument object
// that the shared request builder makes of what the page sent, inside every
// limit the page contract exports; and the pane's answer comes back as it
// came. The checks themselves are not written again here: the properties
// are read against the contract.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assist_pane.hpp"
#include "client/commands.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/utf8.hpp"

namespace {

using korvel::Json;
using namespace korvel::whatsapp_browser::fuzzing;
namespace a = korvel::contract::assist;
namespace m = korvel::contract::messages;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

std::size_t chars(const Json& value) {
  auto count = korvel::utf8::scalar_count(value.get_ref<const std::string&>());
  require(count.has_value());
  return *count;
}
std::size_t bytes(const Json& value) { return value.get_ref<const std::string&>().size(); }

const Json& at(const Json& object, const korvel::contract::Argument& argument) {
  return object.at(std::string(argument.member));
}

// The limits of the common checks, which decide "无效的会话辅助操作".
bool within_common_limits(const Json& request) {
  return a::find_action(at(request, a::action_argument).get_ref<const std::string&>()) != nullptr &&
         bytes(at(request, a::key_argument)) <= a::max_key_bytes &&
         bytes(at(request, a::id_argument)) <= a::max_id_bytes &&
         chars(at(request, a::text_argument)) <= a::max_text_chars;
}

// What reached the pane keeps every limit of the contract.
void check_sent(const Json& request) {
  require(within_common_limits(request));
  const std::string& action = at(request, a::action_argument).get_ref<const std::string&>();
  const std::string& language = at(request, a::language_argument).get_ref<const std::string&>();
  require(language == a::traditional_chinese || language.size() == 2 || language.size() == 3);
  const Json& items = at(request, a::items_argument);
  require(items.size() <= a::max_items);
  for (const Json& item : items) {
    require(item.is_object() && item.at("id").is_string() && bytes(item.at("id")) <= a::max_item_id_bytes);
    require(item.at("text").is_string() && chars(item.at("text")) <= a::max_item_text_chars);
    const Json original = item.value("original", Json());
    require(original.is_null() || (original.is_string() && chars(original) <= a::max_item_text_chars));
    const Json part = item.value("part", Json());
    require(!part.is_string() ||
            std::ranges::find(a::item_parts, part.get<std::string>()) != a::item_parts.end());
  }
  if (action != a::attach && action != a::prepare_voice_note) return;
  const Json& file = at(request, a::file_argument);
  const std::size_t name_chars = chars(file.at("name"));
  require(name_chars >= 1 && name_chars <= a::max_name_chars);
  require(bytes(file.at("type")) <= a::max_type_bytes);
  require(bytes(file.at("data")) >= 1 && bytes(file.at("data")) <= a::max_data_bytes);
  if (action != a::prepare_voice_note) return;
  require(file.at("type") == a::voice_note_type);
  require(file.at("name").get_ref<const std::string&>().ends_with(a::voice_note_suffix));
  require(!at(request, a::id_argument).get_ref<const std::string&>().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Json args = Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  auto decoded = korvel::decode_whatsapp_assist(args);
  if (!decoded) {
    require(decoded.error().find("for command `" + std::string(korvel::contract::whatsapp_assist.name) +
                                 "`: ") != std::string::npos);
    return 0;
  }
  // What the script is to receive, by the builder the command, the script
  // tests and the benchmarks share.
  const Json expected = korvel::whatsapp_browser::assist_request(*decoded);
  AssistPane& pane = AssistPane::get();
  const std::string answer = R"({"status":"ok"})";
  pane.answer = answer;
  const korvel::CommandResult result = pane.ask(std::move(*decoded));
  auto calls = pane.view->take_calls();
  if (!result) {
    require(calls.empty());
    const auto& listed = korvel::contract::whatsapp_assist.messages;
    require(std::ranges::find(listed, result.error()) != listed.end());
    // The common limits decide the first refusal on their own.
    require((result.error() == m::assist_invalid_action) == !within_common_limits(expected));
    return 0;
  }
  require(calls.size() == 1 && calls[0].arguments.size() == 1 && calls[0].arguments[0].first == "request");
  const Json sent = Json::parse(calls[0].arguments[0].second, nullptr, false);
  const bool probe = at(expected, a::action_argument) == a::voice_attachment_status;
  require(sent == (probe ? korvel::whatsapp_browser::probe_request(expected) : expected));
  require(expected.size() == a::request_members.size());
  check_sent(expected);
  const korvel::RawJson* raw = result->raw();
  require(raw != nullptr && raw->text == answer);
  return 0;
}
