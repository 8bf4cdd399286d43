#pragma once

// The table of native commands that ERP pages invoke through the page bridge:
// names, argument decoding, the permission rule and the result convention.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app.hpp"
#include "main/platform.hpp"
#include "main/runtime.hpp"

namespace korvel {

using Json = nlohmann::json;

// A command answers a JSON value, or a message string that becomes the
// rejection value of the page's promise.
using CommandResult = std::expected<Json, std::string>;

// What every command body receives besides its arguments.
struct CommandContext {
  std::shared_ptr<WebView> caller;
  App& app;
};

struct SavedLoginReadArgs {
  std::string email;
};
struct SavedLoginWriteArgs {
  std::string email;
  std::string password;
};
struct SavedLoginRemoveArgs {
  std::string email;
};
struct WhatsappBindArgs {
  std::string ticket;
};
struct WhatsappViewArgs {
  std::string action;
  std::optional<double> x, y, width, height;
  std::optional<std::vector<std::array<double, 4>>> covers;
  std::optional<std::string> user_agent;
};
struct WhatsappAssistArgs {
  std::string action;
  std::optional<std::string> key, id, text;
  std::optional<Json> items;  // an array
  std::optional<Json> file;   // any JSON value but null
  std::optional<bool> observe_audio;
  std::optional<std::string> language;
};

inline constexpr std::array<std::string_view, 7> command_names = {
    "saved_logins",  "saved_login_read", "saved_login_write", "saved_login_remove",
    "whatsapp_bind", "whatsapp_view",    "whatsapp_assist",
};

// Decoding in the order of the table's keys; the error is the complete
// rejection text ("invalid args `key` for command `name`: detail").
[[nodiscard]] std::expected<SavedLoginReadArgs, std::string> decode_saved_login_read(const Json& args);
[[nodiscard]] std::expected<SavedLoginWriteArgs, std::string> decode_saved_login_write(const Json& args);
[[nodiscard]] std::expected<SavedLoginRemoveArgs, std::string> decode_saved_login_remove(const Json& args);
[[nodiscard]] std::expected<WhatsappBindArgs, std::string> decode_whatsapp_bind(const Json& args);
[[nodiscard]] std::expected<WhatsappViewArgs, std::string> decode_whatsapp_view(const Json& args);
[[nodiscard]] std::expected<WhatsappAssistArgs, std::string> decode_whatsapp_assist(const Json& args);

// The permission rule: the caller must be the web view labelled "main" and
// its current URL must match one of the command's URL patterns.
[[nodiscard]] bool command_admitted(std::string_view name, const WebView& caller);

// Compiles the URL patterns of the permission rule. Start-up calls it while
// building the application context, so a rule that cannot be compiled stops
// the client before any page runs; until then the first check compiles them.
[[nodiscard]] std::expected<void, std::string> prepare_permission_rule();

[[nodiscard]] std::string not_allowed_message(std::string_view name);
[[nodiscard]] std::string not_found_message(std::string_view name);

// One call from a page. `args` is the parsed argument object (null when the
// page sent none).
struct Call {
  std::string name;
  Json args;
  std::shared_ptr<WebView> caller;
};

// Answers the page's promise; called exactly once, from any thread.
using Reply = std::function<void(CommandResult)>;

// Main thread. Starts a known command as its own task on the runtime and
// returns at once; false (and `reply` untouched) for a name outside the table.
bool dispatch(App& app, Call call, Reply& reply);

// Main thread. The whole call path of a page call: the permission rule, then
// the dispatcher, then "not found" for names the dispatcher does not handle.
void invoke(App& app, Call call, Reply reply);

// Runs the command body for an already admitted call and yields its result;
// the task that `dispatch` starts awaits this.
[[nodiscard]] Task<CommandResult> run_command(App& app, Call call);

// The body of a page call's task: awaits `command` and answers with its
// result through `reply`, or with "Command NAME failed" when it throws, from
// the task's own thread as its last step, so the page is answered once and
// the spawn's completion has nothing left to deliver.
[[nodiscard]] Task<void> answer_call(Task<CommandResult> command, std::string name, Reply reply);

}  // namespace korvel
