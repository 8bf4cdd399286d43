#include "main/commands.hpp"

#include <algorithm>
#include <utility>

#include "config.hpp"
#include "saved_logins/commands.hpp"
#include "whatsapp_browser/commands.hpp"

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

std::expected<SavedLoginReadArgs, std::string> decode_saved_login_read(const Json& args) {
  Decoder d("saved_login_read", args);
  SavedLoginReadArgs out{.email = d.required_string("email")};
  return finish(d, std::move(out));
}

std::expected<SavedLoginWriteArgs, std::string> decode_saved_login_write(const Json& args) {
  Decoder d("saved_login_write", args);
  SavedLoginWriteArgs out;
  out.email = d.required_string("email");
  out.password = d.required_string("password");
  return finish(d, std::move(out));
}

std::expected<SavedLoginRemoveArgs, std::string> decode_saved_login_remove(const Json& args) {
  Decoder d("saved_login_remove", args);
  SavedLoginRemoveArgs out{.email = d.required_string("email")};
  return finish(d, std::move(out));
}

std::expected<WhatsappBindArgs, std::string> decode_whatsapp_bind(const Json& args) {
  Decoder d("whatsapp_bind", args);
  WhatsappBindArgs out{.ticket = d.required_string("ticket")};
  return finish(d, std::move(out));
}

std::expected<WhatsappViewArgs, std::string> decode_whatsapp_view(const Json& args) {
  Decoder d("whatsapp_view", args);
  WhatsappViewArgs out;
  out.action = d.required_string("action");
  out.x = d.optional_number("x");
  out.y = d.optional_number("y");
  out.width = d.optional_number("width");
  out.height = d.optional_number("height");
  out.covers = d.optional_covers("covers");
  out.user_agent = d.optional_string("userAgent");
  return finish(d, std::move(out));
}

std::expected<WhatsappAssistArgs, std::string> decode_whatsapp_assist(const Json& args) {
  Decoder d("whatsapp_assist", args);
  WhatsappAssistArgs out;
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

std::string not_allowed_message(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

template <class Args, class Body>
Task<CommandResult> decoded(std::expected<Args, std::string> args, Body body, CommandContext context) {
  if (!args) co_return std::unexpected(std::move(args.error()));
  co_return co_await body(std::move(context), std::move(*args));
}

}  // namespace

Task<CommandResult> run_command(App& app, Call call) {
  CommandContext context{.caller = std::move(call.caller), .app = app};
  const std::string& name = call.name;
  if (name == "saved_logins") co_return co_await saved_logins::saved_logins(std::move(context));
  if (name == "saved_login_read")
    co_return co_await decoded(decode_saved_login_read(call.args), saved_logins::saved_login_read,
                               std::move(context));
  if (name == "saved_login_write")
    co_return co_await decoded(decode_saved_login_write(call.args), saved_logins::saved_login_write,
                               std::move(context));
  if (name == "saved_login_remove")
    co_return co_await decoded(decode_saved_login_remove(call.args), saved_logins::saved_login_remove,
                               std::move(context));
  if (name == "whatsapp_bind")
    co_return co_await decoded(decode_whatsapp_bind(call.args), whatsapp_browser::whatsapp_bind,
                               std::move(context));
  if (name == "whatsapp_view")
    co_return co_await decoded(decode_whatsapp_view(call.args), whatsapp_browser::whatsapp_view,
                               std::move(context));
  if (name == "whatsapp_assist")
    co_return co_await decoded(decode_whatsapp_assist(call.args), whatsapp_browser::whatsapp_assist,
                               std::move(context));
  co_return std::unexpected(not_found_message(name));
}

Task<void> answer_call(Task<CommandResult> command, std::string name, Reply reply) {
  CommandResult result;
  try {
    result = co_await std::move(command);
  } catch (...) {
    // A body that ended abnormally still answers, so the page is never left waiting.
    result = std::unexpected("Command " + name + " failed");
  }
  // Answered here rather than from the spawn's completion: a task that never
  // suspends has its completion posted once more, one more thread wake-up
  // before the page would hear back.
  reply(std::move(result));
}

bool dispatch(App& app, Call call, Reply& reply) {
  if (std::ranges::find(command_names, call.name) == command_names.end()) return false;
  std::string name = call.name;
  app.runtime.spawn(answer_call(run_command(app, std::move(call)), std::move(name), std::move(reply)));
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
