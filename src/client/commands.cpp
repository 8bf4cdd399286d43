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

// Reads the arguments of one command, key by key, and keeps the first failure
// in the form the page sees.
class Decoder {
 public:
  Decoder(std::string_view command, const Json& args) : command_(command), args_(args) {}

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] std::string error() const { return *error_; }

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

  std::optional<std::string> optional_string(std::string_view key) {
    return optional(key, "string", &Json::is_string, [](const Json& v) { return v.get<std::string>(); });
  }
  std::optional<double> optional_number(std::string_view key) {
    return optional(key, "number", &Json::is_number, [](const Json& v) { return v.get<double>(); });
  }
  std::optional<bool> optional_boolean(std::string_view key) {
    return optional(key, "boolean", &Json::is_boolean, [](const Json& v) { return v.get<bool>(); });
  }
  std::optional<Json> optional_array(std::string_view key) {
    return optional(key, "array", &Json::is_array, [](const Json& v) { return v; });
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

 private:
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

std::expected<saved_logins::SavedLoginReadArgs, std::string> decode_saved_login_read(const Json& args) {
  Decoder d("saved_login_read", args);
  saved_logins::SavedLoginReadArgs out{.email = d.required_string("email")};
  return finish(d, std::move(out));
}

std::expected<saved_logins::SavedLoginWriteArgs, std::string> decode_saved_login_write(const Json& args) {
  Decoder d("saved_login_write", args);
  saved_logins::SavedLoginWriteArgs out;
  out.email = d.required_string("email");
  out.password = d.required_string("password");
  return finish(d, std::move(out));
}

std::expected<saved_logins::SavedLoginRemoveArgs, std::string> decode_saved_login_remove(const Json& args) {
  Decoder d("saved_login_remove", args);
  saved_logins::SavedLoginRemoveArgs out{.email = d.required_string("email")};
  return finish(d, std::move(out));
}

std::expected<whatsapp_browser::WhatsappBindArgs, std::string> decode_whatsapp_bind(const Json& args) {
  Decoder d("whatsapp_bind", args);
  whatsapp_browser::WhatsappBindArgs out{.ticket = d.required_string("ticket")};
  return finish(d, std::move(out));
}

std::expected<whatsapp_browser::WhatsappViewArgs, std::string> decode_whatsapp_view(const Json& args) {
  Decoder d("whatsapp_view", args);
  whatsapp_browser::WhatsappViewArgs out;
  out.action = d.required_string("action");
  out.x = d.optional_number("x");
  out.y = d.optional_number("y");
  out.width = d.optional_number("width");
  out.height = d.optional_number("height");
  out.covers = d.optional_covers("covers");
  out.user_agent = d.optional_string("userAgent");
  return finish(d, std::move(out));
}

std::expected<whatsapp_browser::WhatsappAssistArgs, std::string> decode_whatsapp_assist(const Json& args) {
  Decoder d("whatsapp_assist", args);
  whatsapp_browser::WhatsappAssistArgs out;
  out.action = d.required_string("action");
  out.key = d.optional_string("key");
  out.id = d.optional_string("id");
  out.text = d.optional_string("text");
  out.items = d.optional_array("items");
  out.file = d.optional_value("file");
  out.observe_audio = d.optional_boolean("observeAudio");
  out.language = d.optional_string("language");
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
Task<CommandResult> run(CommandContext context, const Json& args) {
  auto decoded = decode(args);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  // The body's task is made in a statement of its own (see Task in
  // foundation/runtime.hpp).
  auto task = body(std::move(context), std::move(*decoded));
  co_return co_await std::move(task);
}

template <class Args, std::expected<Args, std::string> (*decode)(const Json&),
          Task<CommandResult> (*body)(CommandContext, Args)>
constexpr Command row(std::string_view name, std::span<const std::string_view> pages) {
  return Command{name, pages, &check<Args, decode>, &run<Args, decode, body>};
}

// The login pages manage saved logins; the WhatsApp commands may be called
// from any ERP page, and their bodies test for the workspace themselves.
constexpr std::array<std::string_view, 2> login_pages = {saved_logins::login_path,
                                                         saved_logins::change_password_path};
constexpr std::array<std::string_view, 1> any_page = {"/*"};

namespace sl = saved_logins;
namespace wb = whatsapp_browser;

constexpr std::array table = {
    row<NoArgs, decode_nothing, sl::saved_logins>("saved_logins", login_pages),
    row<sl::SavedLoginReadArgs, decode_saved_login_read, sl::saved_login_read>("saved_login_read",
                                                                               login_pages),
    row<sl::SavedLoginWriteArgs, decode_saved_login_write, sl::saved_login_write>("saved_login_write",
                                                                                  login_pages),
    row<sl::SavedLoginRemoveArgs, decode_saved_login_remove, sl::saved_login_remove>("saved_login_remove",
                                                                                     login_pages),
    row<wb::WhatsappBindArgs, decode_whatsapp_bind, wb::whatsapp_bind>("whatsapp_bind", any_page),
    row<wb::WhatsappViewArgs, decode_whatsapp_view, wb::whatsapp_view>("whatsapp_view", any_page),
    row<wb::WhatsappAssistArgs, decode_whatsapp_assist, wb::whatsapp_assist>("whatsapp_assist", any_page),
};

}  // namespace

// The answer leaves from the end of the call's own task, as soon as the body
// is done, not from a completion handler posted after it.
Task<void> answer_call(App& app, const Command& command, Call call, Reply reply) {
  CommandResult result;
  try {
    auto task = command.run(CommandContext{.caller = std::move(call.caller), .app = app}, call.args);
    result = co_await std::move(task);
  } catch (...) {
    // A body that ended abnormally still answers, so the page is never left waiting.
    result = std::unexpected("Command " + call.name + " failed");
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
  app.runtime.spawn(answer_call(app, *command, std::move(call), std::move(reply)));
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
