// libFuzzer entry point for whatsapp_assist's request checks: any JSON a page
// sends goes through the command's decoder and the checks up to the pane.
// Either it is refused (by the decoder, naming the command, or with one of
// the command's exact messages, and nothing reaches the pane), or exactly one
// call reaches the pane with an argument object that holds what the page sent,
// with the types and limits the command promises, and the pane's answer comes
// back as it came.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assist_pane.hpp"
#include "client/commands.hpp"
#include "foundation/utf8.hpp"

namespace {

using korvel::Json;
using namespace korvel::whatsapp_browser::fuzzing;

constexpr std::array<std::string_view, 12> actions = {
    "login-status",    "logout-status", "logout", "voice-attachment-status", "snapshot",
    "translate-draft", "annotate",      "attach", "prepare-voice-note",      "fill",
    "video-chunk",     "audio"};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool chars_at_most(const Json& value, std::size_t limit) {
  if (!value.is_string()) return false;
  auto count = korvel::utf8::scalar_count(value.get_ref<const std::string&>());
  return count && *count <= limit;
}

bool bytes_at_most(const Json& value, std::size_t limit) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= limit;
}

// A member of the object, null when absent.
Json member(const Json& object, const char* name) { return object.value(name, Json()); }

// A string member of the page's arguments as the command forwards it: the
// text given, or the default when absent or null.
Json sent_string(const Json& args, const char* name, const char* fallback = "") {
  auto it = args.find(name);
  return it == args.end() || it->is_null() ? Json(fallback) : *it;
}

bool valid_item(const Json& item) {
  if (!item.is_object() || !bytes_at_most(member(item, "id"), 180) ||
      !chars_at_most(member(item, "text"), 100000))
    return false;
  auto original = item.find("original");
  if (original != item.end() && !original->is_null() && !chars_at_most(*original, 100000)) return false;
  auto part = item.find("part");
  return part == item.end() || !part->is_string() || *part == "body" || *part == "quote";
}

bool valid_file(const Json& file, bool voice_note) {
  if (!file.is_object()) return false;
  const Json name = member(file, "name"), type = member(file, "type"), data = member(file, "data");
  if (!name.is_string() || !bytes_at_most(type, 120) || !data.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  auto chars = korvel::utf8::scalar_count(text);
  // C0, DEL and C1 (U+0080 to U+009F, the bytes C2 80 to C2 9F).
  bool control = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    control = control || byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F);
  }
  if (!chars || *chars < 1 || *chars > 255 || control || text.find_first_of("/\\") != std::string::npos ||
      data.get_ref<const std::string&>().empty() || data.get_ref<const std::string&>().size() > 11184812)
    return false;
  return !voice_note || (type == "audio/mpeg" && text.ends_with(".mp3"));
}

void check_request(const Json& args, const Json& request) {
  require(request.is_object());
  const std::string action = args.at("action").get<std::string>();
  require(std::find(actions.begin(), actions.end(), action) != actions.end());
  for (const char* name : {"key", "id", "text"}) require(member(request, name) == sent_string(args, name));
  const Json id = member(request, "id");
  require(bytes_at_most(member(request, "key"), 850) && bytes_at_most(id, 180) &&
          chars_at_most(member(request, "text"), 8192));
  if (action == "voice-attachment-status") {
    require(request.size() == 3);
    return;
  }
  require(request.size() == 9 && member(request, "action") == action);
  const Json language = member(request, "language");
  require(language == sent_string(args, "language", "zh") && language.is_string());
  const auto& tag = language.get_ref<const std::string&>();
  require(tag == "zh-Hant" ||
          ((tag.size() == 2 || tag.size() == 3) &&
           std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 'a' && c <= 'z'; })));
  const Json items = member(request, "items");
  const Json sent_items = member(args, "items");
  require(items == (sent_items.is_null() ? Json::array() : sent_items));
  require(items.is_array() && items.size() <= 48 && std::all_of(items.begin(), items.end(), valid_item));
  const Json file = member(request, "file");
  require(file == member(args, "file"));
  if (action == "attach" || action == "prepare-voice-note")
    require(valid_file(file, action == "prepare-voice-note"));
  if (action == "prepare-voice-note") require(!id.get_ref<const std::string&>().empty());
  const Json observe = member(args, "observeAudio");
  require(member(request, "observeAudio") == (observe.is_boolean() ? observe : Json(false)));
  require(member(request, "resolveContactNumber") == false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Json args = Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  auto decoded = korvel::decode_whatsapp_assist(args);
  if (!decoded) {
    require(decoded.error().find("for command `whatsapp_assist`: ") != std::string::npos);
    return 0;
  }
  AssistPane& pane = AssistPane::get();
  const std::string answer = R"({"status":"ok"})";
  pane.answer = answer;
  const korvel::CommandResult result = pane.ask(std::move(*decoded));
  auto calls = pane.view->take_calls();
  if (!result) {
    require(calls.empty());
    const std::array<const std::string*, 5> messages = {&invalid_action, &invalid_language, &invalid_items,
                                                        &invalid_attachment, &invalid_voice_note};
    require(std::any_of(messages.begin(), messages.end(),
                        [&](const std::string* message) { return result.error() == *message; }));
    return 0;
  }
  require(calls.size() == 1 && calls[0].arguments.size() == 1 && calls[0].arguments[0].first == "request");
  const Json request = Json::parse(calls[0].arguments[0].second, nullptr, false);
  check_request(args, request);
  const korvel::RawJson* raw = result->raw();
  require(raw != nullptr && raw->text == answer);
  return 0;
}
