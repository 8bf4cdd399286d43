#include "client/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace korvel {

namespace {

// The JSON reader's own wording for a value of the wrong type.
std::string type_error(std::string_view expected, const Json& value) {
  return "[json.exception.type_error.302] type must be " + std::string(expected) + ", but is " +
         value.type_name();
}

// Reads the arguments of one command, member by member, and keeps the first
// failure in the form the page sees. Each member is read through its entry in
// the page contract, which fixes its name, its type and whether it is
// required, and so the C++ type it decodes to.
class Decoder {
 public:
  Decoder(std::string_view command, const Json& args) : command_(command), args_(args) {}

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] std::string error() const { return *error_; }

  template <const contract::Argument& A>
  auto get() {
    using contract::Type;
    if constexpr (A.required) {
      static_assert(A.type == Type::string, "only string members are required");
      return required_string(A.member);
    } else if constexpr (A.type == Type::string) {
      return optional(A.member, "string", &Json::is_string,
                      [](const Json& v) { return v.get<std::string>(); });
    } else if constexpr (A.type == Type::number) {
      return optional(A.member, "number", &Json::is_number, [](const Json& v) { return v.get<double>(); });
    } else if constexpr (A.type == Type::boolean) {
      return optional(A.member, "boolean", &Json::is_boolean, [](const Json& v) { return v.get<bool>(); });
    } else if constexpr (A.type == Type::array) {
      return optional(A.member, "array", &Json::is_array, [](const Json& v) { return v; });
    } else if constexpr (A.type == Type::covers) {
      return optional_covers(A.member);
    } else {
      static_assert(A.type == Type::any);
      return optional_value(A.member);
    }
  }

 private:
  std::string required_string(std::string_view key) {
    const Json* value = member(key);
    if (failed()) return {};
    if (value == nullptr) {
      fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
      return {};
    }
    if (!value->is_string()) {
      fail(key, type_error("string", *value));
      return {};
    }
    return value->get<std::string>();
  }

  std::optional<Json> optional_value(std::string_view key) {
    const Json* value = member(key);
    if (failed() || value == nullptr || value->is_null()) return std::nullopt;
    return *value;
  }

  std::optional<std::vector<std::array<double, 4>>> optional_covers(std::string_view key) {
    const Json* value = member(key);
    if (failed() || value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_array()) {
      fail(key, type_error("array", *value));
      return std::nullopt;
    }
    std::vector<std::array<double, 4>> covers;
    covers.reserve(value->size());
    for (const Json& element : *value) {
      if (!element.is_array()) {
        fail(key, type_error("array", element));
        return std::nullopt;
      }
      if (element.size() != 4) {
        fail(key, "invalid length " + std::to_string(element.size()) +
                      ", expected an array of exactly four numbers");
        return std::nullopt;
      }
      std::array<double, 4> rect{};
      for (size_t i = 0; i < 4; ++i) {
        if (!element[i].is_number()) {
          fail(key, type_error("number", element[i]));
          return std::nullopt;
        }
        rect[i] = element[i].get<double>();
      }
      covers.push_back(rect);
    }
    return covers;
  }

  // The member named `key`, or null when absent. Arguments that are not an
  // object carry no members.
  const Json* member(std::string_view key) const {
    if (failed() || !args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  template <class Get>
  auto optional(std::string_view key, std::string_view expected, bool (Json::*is)() const noexcept, Get get)
      -> std::optional<std::invoke_result_t<Get, const Json&>> {
    const Json* value = member(key);
    if (failed() || value == nullptr || value->is_null()) return std::nullopt;
    if (!((*value).*is)()) {
      fail(key, type_error(expected, *value));
      return std::nullopt;
    }
    return get(*value);
  }

  void fail(std::string_view key, const std::string& detail) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + detail;
  }

  std::string_view command_;
  const Json& args_;
  std::optional<std::string> error_;
};

template <class Args>
std::expected<Args, std::string> finish(const Decoder& decoder, Args args) {
  if (decoder.failed()) return std::unexpected(decoder.error());
  return args;
}

}  // namespace

namespace c = contract;
namespace arg = contract::arguments;

std::expected<saved_logins::SavedLoginReadArgs, std::string> decode_saved_login_read(const Json& args) {
  Decoder d(c::saved_login_read.name, args);
  saved_logins::SavedLoginReadArgs out{.email = d.get<arg::email>()};
  return finish(d, std::move(out));
}

std::expected<saved_logins::SavedLoginWriteArgs, std::string> decode_saved_login_write(const Json& args) {
  Decoder d(c::saved_login_write.name, args);
  saved_logins::SavedLoginWriteArgs out;
  out.email = d.get<arg::email>();
  out.password = d.get<arg::password>();
  return finish(d, std::move(out));
}

std::expected<saved_logins::SavedLoginRemoveArgs, std::string> decode_saved_login_remove(const Json& args) {
  Decoder d(c::saved_login_remove.name, args);
  saved_logins::SavedLoginRemoveArgs out{.email = d.get<arg::email>()};
  return finish(d, std::move(out));
}

std::expected<whatsapp_browser::WhatsappBindArgs, std::string> decode_whatsapp_bind(const Json& args) {
  Decoder d(c::whatsapp_bind.name, args);
  whatsapp_browser::WhatsappBindArgs out{.ticket = d.get<arg::ticket>()};
  return finish(d, std::move(out));
}

std::expected<whatsapp_browser::WhatsappViewArgs, std::string> decode_whatsapp_view(const Json& args) {
  Decoder d(c::whatsapp_view.name, args);
  whatsapp_browser::WhatsappViewArgs out;
  out.action = d.get<arg::view_action>();
  out.x = d.get<arg::x>();
  out.y = d.get<arg::y>();
  out.width = d.get<arg::width>();
  out.height = d.get<arg::height>();
  out.covers = d.get<arg::covers>();
  out.user_agent = d.get<arg::user_agent>();
  return finish(d, std::move(out));
}

std::expected<whatsapp_browser::WhatsappAssistArgs, std::string> decode_whatsapp_assist(const Json& args) {
  namespace a = contract::assist;
  Decoder d(c::whatsapp_assist.name, args);
  whatsapp_browser::WhatsappAssistArgs out;
  out.action = d.get<a::action_argument>();
  out.key = d.get<a::key_argument>();
  out.id = d.get<a::id_argument>();
  out.text = d.get<a::text_argument>();
  out.items = d.get<a::items_argument>();
  out.file = d.get<a::file_argument>();
  out.observe_audio = d.get<a::observe_audio_argument>();
  out.language = d.get<a::language_argument>();
  return finish(d, std::move(out));
}

namespace {

std::expected<NoArgs, std::string> decode_nothing(const Json&) { return NoArgs{}; }

// The two halves of a row, made from its decoder and its body.
template <class Args, std::expected<Args, std::string> (*decode)(const Json&)>
std::expected<void, std::string> check(const Json& args) {
  auto decoded = decode(args);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return {};
}

template <class Args, std::expected<Args, std::string> (*decode)(const Json&),
          Task<CommandResult> (*body)(CommandContext, Args)>
Task<CommandResult> run(CommandContext context, Json args) {
  auto decoded = decode(args);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  // The body's task is made in a statement of its own (see Task in
  // foundation/runtime.hpp).
  auto task = body(std::move(context), std::move(*decoded));
  co_return co_await std::move(task);
}

template <class Args, std::expected<Args, std::string> (*decode)(const Json&),
          Task<CommandResult> (*body)(CommandContext, Args)>
constexpr Command row(const contract::Command& page_facing, std::span<const std::string_view> pages,
                      bool blocking_work = false) {
  return Command{page_facing.name,      pages,
                 page_facing.arguments, page_facing.messages,
                 &check<Args, decode>,  &run<Args, decode, body>,
                 blocking_work};
}

// The login pages manage saved logins; the WhatsApp commands may be called
// from any ERP page, and their bodies test for the workspace themselves.
constexpr std::array<std::string_view, 2> login_pages = {contract::login_path,
                                                         contract::change_password_path};
constexpr std::array<std::string_view, 1> any_page = {"/*"};

namespace sl = saved_logins;
namespace wb = whatsapp_browser;

constexpr std::array table = {
    // The saved-login commands do nothing but their one job on the store.
    row<NoArgs, decode_nothing, sl::saved_logins>(c::saved_logins, login_pages, true),
    row<sl::SavedLoginReadArgs, decode_saved_login_read, sl::saved_login_read>(c::saved_login_read,
                                                                               login_pages, true),
    row<sl::SavedLoginWriteArgs, decode_saved_login_write, sl::saved_login_write>(c::saved_login_write,
                                                                                  login_pages, true),
    row<sl::SavedLoginRemoveArgs, decode_saved_login_remove, sl::saved_login_remove>(c::saved_login_remove,
                                                                                     login_pages, true),
    row<wb::WhatsappBindArgs, decode_whatsapp_bind, wb::whatsapp_bind>(c::whatsapp_bind, any_page),
    row<wb::WhatsappViewArgs, decode_whatsapp_view, wb::whatsapp_view>(c::whatsapp_view, any_page),
    row<wb::WhatsappAssistArgs, decode_whatsapp_assist, wb::whatsapp_assist>(c::whatsapp_assist, any_page),
};

// The table follows the page contract row for row.
constexpr bool follows_the_contract() {
  if (table.size() != contract::commands.size()) return false;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name != contract::commands[i]->name) return false;
  return true;
}
static_assert(follows_the_contract());

}  // namespace

// The answer leaves from the end of the call's own task, as soon as the body
// is done, not from a completion handler posted after it.
Task<void> answer_call(AppRef app, Command command, Call call, Reply reply) {
  CommandResult result;
  try {
    auto task =
        command.run(CommandContext{.caller = std::move(call.caller), .app = app}, std::move(call.args));
    result = co_await std::move(task);
  } catch (...) {
    // A body that ended abnormally still answers, so the page is never left waiting.
    result = std::unexpected(std::string(contract::command_prefix) + call.name +
                             std::string(contract::failed_suffix));
  }
  reply(std::move(result));
}

std::span<const Command> commands() { return table; }

const Command* find_command(std::string_view name) {
  auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
}

bool dispatch(App& app, Call call, Reply& reply) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  auto task = answer_call(app, *command, std::move(call), std::move(reply));
  if (command->blocking_work)
    app.runtime.spawn_on_blocking_worker(std::move(task));
  else
    app.runtime.spawn(std::move(task));
  return true;
}

void invoke(App& app, Call call, Reply reply) {
  if (call.caller == nullptr || !command_admitted(call.name, *call.caller)) {
    reply(std::unexpected(not_allowed_message(call.name)));
    return;
  }
  std::string name = call.name;
  if (!dispatch(app, std::move(call), reply)) reply(std::unexpected(not_found_message(name)));
}

}  // namespace korvel
