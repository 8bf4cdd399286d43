// The command whatsapp_assist: the workspace page has the assistant inside
// WhatsApp Web carry out one action and gets its answer back as it came.

#include "whatsapp_browser/assist.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "config.hpp"
#include "embedded/assist_js.hpp"
#include "embedded/voice_probe_js.hpp"
#include "foundation/utf8.hpp"
#include "whatsapp_browser/browser_pane.hpp"
#include "whatsapp_browser/view.hpp"

namespace korvel::whatsapp_browser {

namespace {

namespace a = contract::assist;
namespace m = contract::messages;

bool accepted_action(std::string_view action) { return a::find_action(action) != nullptr; }

// A request text up to this size is kept for a second send, should the
// document not have the assistant yet.
constexpr std::size_t resend_bytes = 65536;

CommandResult refuse(std::string_view message) { return std::unexpected(std::string(message)); }

bool at_most_chars(std::string_view text, std::size_t limit) {
  auto count = utf8::scalar_count(text);
  return count && *count <= limit;
}

// A JSON string member of at most `limit` characters; absent or null passes
// when `optional`.
bool string_member(const Json& object, const char* name, std::size_t limit, bool optional) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return optional;
  return it->is_string() && at_most_chars(it->get_ref<const std::string&>(), limit);
}

bool valid_language(std::string_view language) {
  if (language == a::traditional_chinese) return true;
  return (language.size() == 2 || language.size() == 3) &&
         std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool valid_item(const Json& item) {
  if (!item.is_object()) return false;
  auto id = item.find("id");
  if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>().size() > a::max_item_id_bytes)
    return false;
  if (!string_member(item, "text", a::max_item_text_chars, false)) return false;
  if (!string_member(item, "original", a::max_item_text_chars, true)) return false;
  // A part that is no string is left to the script.
  auto part = item.find("part");
  return part == item.end() || !part->is_string() ||
         std::ranges::find(a::item_parts, part->get_ref<const std::string&>()) != a::item_parts.end();
}

bool valid_items(const Json& items) {
  return items.is_array() && items.size() <= a::max_items &&
         std::all_of(items.begin(), items.end(), valid_item);
}

// Control characters are C0, DEL and C1; `name` is well-formed UTF-8, as
// every string the JSON reader took is.
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

const std::string* string_at(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool valid_attachment(const Json& file) {
  if (!file.is_object()) return false;
  const std::string* name = string_at(file, "name");
  const std::string* type = string_at(file, "type");
  const std::string* data = string_at(file, "data");
  if (name == nullptr || type == nullptr || data == nullptr) return false;
  auto chars = utf8::scalar_count(*name);
  if (!chars || *chars < 1 || *chars > a::max_name_chars || has_control_character(*name) ||
      name->find_first_of("/\\") != std::string::npos)
    return false;
  return type->size() <= a::max_type_bytes && !data->empty() && data->size() <= a::max_data_bytes;
}

// After the attachment check, so the members are known to be strings.
bool valid_voice_note(const Json& file, std::string_view id) {
  const std::string& name = file["name"].get_ref<const std::string&>();
  return file["type"] == a::voice_note_type && name.ends_with(a::voice_note_suffix) && !id.empty();
}

// The assist script as shipped; test builds may replace it with a file
// named in the environment.
std::string assist_script() {
#ifdef KORVEL_ASSIST_SCRIPT_OVERRIDE
  if (const char* path = std::getenv("KORVEL_TEST_ASSIST_SCRIPT"); path != nullptr && *path != '\0') {
    std::ifstream in(path, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
#endif
  return std::string(embedded::assist_js_text());
}

}  // namespace

std::string with_origin(std::string script, std::string_view origin) {
  const std::string token = "\"@WHATSAPP_ORIGIN@\"";
  const std::string literal = Json(std::string(origin)).dump();
  for (std::size_t at = script.find(token); at != std::string::npos;
       at = script.find(token, at + literal.size()))
    script.replace(at, token.size(), literal);
  const auto first = script.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return script.substr(first, script.find_last_not_of(" \t\r\n") - first + 1);
}

Json assist_request(WhatsappAssistArgs args) {
  auto member = [](const contract::Argument& argument) { return std::string(argument.member); };
  return Json{
      {member(a::action_argument), std::move(args.action)},
      {member(a::key_argument), std::move(args.key).value_or("")},
      {member(a::id_argument), std::move(args.id).value_or("")},
      {member(a::text_argument), std::move(args.text).value_or("")},
      {member(a::items_argument), std::move(args.items).value_or(Json::array())},
      {member(a::file_argument), std::move(args.file).value_or(nullptr)},
      {member(a::observe_audio_argument), args.observe_audio.value_or(false)},
      {std::string(a::resolve_contact_number), false},
      {member(a::language_argument), std::move(args.language).value_or(std::string(a::default_language))}};
}

Json probe_request(const Json& request) {
  Json probe = Json::object();
  for (std::string_view name : a::probe_members) probe[std::string(name)] = request.at(std::string(name));
  return probe;
}

namespace {

// A script file as a function body of the parameter `request`: the file's
// function expression with the WhatsApp Web origin written in, called with
// the parsed argument object, its value (or what its promise settles to)
// turned into JSON text. JSON.parse keeps a "__proto__" member an own member,
// as the object the command built has it; an object literal would not.
std::string function_body(std::string script) {
  return "return Promise.resolve((" + with_origin(std::move(script), config::whatsapp_origin) +
         "\n)(JSON.parse(request))).then((answer) => JSON.stringify(answer));";
}

// One JSON text out of the pane: the channel holds at most one, and the
// sender never waits for room.
using Answer = WebView::ScriptResult;
using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, Answer)>;

// What the evaluation's completion callback holds: a weak handle on the
// channel, so an answer after the wait finds nobody and is dropped, and a
// callback freed without running closes the channel for the waiting task.
class AnswerSender {
 public:
  explicit AnswerSender(std::weak_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  ~AnswerSender() {
    if (auto channel = channel_.lock()) channel->close();
  }
  void send(Answer answer) {
    if (auto channel = std::exchange(channel_, {}).lock())
      channel->try_send(asio::error_code(), std::move(answer));
  }

 private:
  std::weak_ptr<AnswerChannel> channel_;
};

// Validates the whole text as JSON without keeping what was read; the text
// gets the padding the parser reads past its end.
bool valid_json(std::string& text) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  return parser.parse(text.data(), text.size(), false).error() == simdjson::SUCCESS;
}

// Whether the answer, known to be valid JSON with padding, is an object
// whose `restoreFocus` is true; nothing else of it is read.
bool restores_focus(const std::string& text) {
  simdjson::ondemand::parser parser;
  simdjson::padded_string_view padded(text.data(), text.size(), text.capacity());
  auto document = parser.iterate(padded);
  simdjson::ondemand::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return false;
  bool value = false;
  if (object.find_field_unordered("restoreFocus").get_bool().get(value) != simdjson::SUCCESS) return false;
  return value;
}

}  // namespace

namespace {

// 64-bit FNV-1a of the script's text, in hex: the name of its copy.
std::string digest(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = hex[hash & 0xf];
  return out;
}

const AssistantBodies& bodies() {
  static const AssistantBodies made = assistant_bodies(assist_script(), config::whatsapp_origin);
  return made;
}

}  // namespace

AssistantBodies assistant_bodies(std::string script, std::string_view origin) {
  std::string expression = with_origin(std::move(script), origin);
  // The name also carries a number drawn once per process: a page cannot
  // make a property of that name before the client has made its copy.
  static const std::string drawn = [] {
    std::random_device device;
    return digest(std::to_string(device()) + ":" + std::to_string(device()) + ":" + std::to_string(device()));
  }();
  const std::string name = Json("__korvelAssistant_" + digest(expression) + "_" + drawn).dump();
  // Only a copy that nothing can replace is the client's; a page's own
  // property of that name is not called.
  const std::string call =
      "if (!held || held.writable !== false || held.configurable !== false || typeof held.value !== "
      "\"function\")"
      " return \"\";\n"
      "return Promise.resolve(held.value(JSON.parse(request))).then((answer) => JSON.stringify(answer));";
  AssistantBodies out;
  out.call = "const held = Object.getOwnPropertyDescriptor(window, " + name + ");\n" + call;
  // A property the page made first is replaced where it can be; where it
  // cannot, the check above answers "" again and the request fails.
  out.install = "let held = Object.getOwnPropertyDescriptor(window, " + name +
                ");\n"
                "if (!held || held.configurable) {\n"
                "  Object.defineProperty(window, " +
                name + ", { value: (" + expression +
                "\n), writable: false, configurable: false, enumerable: false });\n"
                "  held = Object.getOwnPropertyDescriptor(window, " +
                name + ");\n}\n" + call;
  return out;
}

const std::string& assist_body() { return bodies().call; }

const std::string& assist_install_body() { return bodies().install; }

const std::string& voice_probe_body() {
  static const std::string body = function_body(std::string(embedded::voice_probe_js_text()));
  return body;
}

Task<CommandResult> whatsapp_assist(CommandContext context, WhatsappAssistArgs args) {
  auto task = assist(std::move(context), std::move(args), answer_wait);
  co_return co_await std::move(task);
}

Task<CommandResult> assist(CommandContext context, WhatsappAssistArgs args, std::chrono::milliseconds wait) {
  App& app = context.app;
  // Access comes before anything about the request, so a page that may not
  // drive the pane learns nothing else.
  std::shared_ptr<BrowserPane> pane = app.state.get<BrowserPane>();
  if (context.caller == nullptr || !is_workspace(*context.caller) || pane == nullptr || !pane->profile())
    co_return refuse(m::assist_access_refused);

  // Checked as the script will receive it: with the defaults in place.
  Json request = assist_request(std::move(args));
  auto text_of = [&request](const contract::Argument& argument) -> const std::string& {
    return request[std::string(argument.member)].get_ref<const std::string&>();
  };
  const std::string& action = text_of(a::action_argument);
  const std::string& id = text_of(a::id_argument);
  if (!accepted_action(action) || text_of(a::key_argument).size() > a::max_key_bytes ||
      id.size() > a::max_id_bytes || !at_most_chars(text_of(a::text_argument), a::max_text_chars))
    co_return refuse(m::assist_invalid_action);

  if (!valid_language(text_of(a::language_argument))) co_return refuse(m::assist_invalid_language);

  if (!valid_items(request[std::string(a::items_argument.member)])) co_return refuse(m::assist_invalid_items);

  const bool voice_note = action == a::prepare_voice_note;
  if (voice_note || action == a::attach) {
    const Json& file = request[std::string(a::file_argument.member)];
    if (!valid_attachment(file)) co_return refuse(m::assist_invalid_attachment);
    if (voice_note && !valid_voice_note(file, id)) co_return refuse(m::assist_invalid_voice_note);
  }

  // A pane that is not on a loaded WhatsApp Web page has no chat to speak of;
  // that is an answer, not a failure.
  std::shared_ptr<WebView> view = app.shell.find_web_view(pane_label);
  const std::optional<std::string> url = view != nullptr ? view->current_url() : std::nullopt;
  if (view == nullptr || !pane->page_loaded()->load() || !url || !whatsapp_origin(*url))
    co_return Json{{"status", std::string(a::no_chat)}};

  const bool hand_back_focus = action == a::translate_draft && id.starts_with(a::typing_draft_prefix);
  const bool probe = action == a::voice_attachment_status;
  std::string request_text = probe
                                 ? probe_request(request).dump(-1, ' ', false, Json::error_handler_t::replace)
                                 : request.dump(-1, ' ', false, Json::error_handler_t::replace);
  request = nullptr;  // the request may hold megabytes of attachment

  // The assistant's copy in the document is called first; a document
  // without one (new, or reloaded) answers "" and gets it made, with the same
  // request, in the same wait. A large request goes with the making at once
  // rather than be kept for a second send.
  const std::string* body = probe                                 ? &voice_probe_body()
                            : request_text.size() <= resend_bytes ? &assist_body()
                                                                  : &assist_install_body();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  asio::error_code error;
  Answer answer;
  for (;;) {
    const bool last = body != &assist_body();
    auto channel = std::make_shared<AnswerChannel>(executor, 1);
    auto sender = std::make_shared<AnswerSender>(channel);
    WebView::Arguments arguments;
    // The last send takes the text; an earlier one leaves it for the next.
    arguments.emplace_back("request", last ? std::exchange(request_text, std::string()) : request_text);
    view->call(*body, std::move(arguments), WebView::ResultForm::text,
               [sender](Answer answered) { sender->send(std::move(answered)); });
    sender.reset();

    // The time-out closes the channel, which ends the wait as a callback
    // freed without an answer does: one wait for whichever comes first. The
    // timer's handler holds nothing that outlives the request but a weak
    // handle.
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([weak = std::weak_ptr<AnswerChannel>(channel)](asio::error_code failed) {
      if (failed) return;  // cancelled: the answer came first
      if (auto open = weak.lock()) open->close();
    });
    // Made in a statement of its own (see Task in foundation/runtime.hpp).
    auto receiving = channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    auto [received_error, received] = co_await std::move(receiving);
    timer.cancel();
    error = received_error;
    answer = std::move(received);
    if (error || last || !answer || !answer->empty()) break;
    body = &assist_install_body();
  }
  if (error) co_return refuse(m::assist_timed_out);
  if (!answer) co_return refuse(m::assist_unreadable);
  std::string& json = *answer;
  if (json.size() > max_answer_bytes) co_return refuse(m::assist_too_large);
  if (!valid_json(json)) co_return refuse(m::assist_unreadable);

  // Only while the main window is focused: a client in the background never
  // takes the focus. A failure here changes nothing in the answer.
  if (hand_back_focus && restores_focus(json)) (void)context.caller->focus_if_window_active();
  co_return RawJson{std::move(json)};
}

}  // namespace korvel::whatsapp_browser
