#pragma once

// The table of native commands that ERP pages invoke through the page bridge.
// Each row carries everything about one command: its name, the ERP pages that
// may call it, its argument schema and the messages it can answer (both from
// the page contract), how its arguments are decoded and its body. The
// permission rule, the dispatcher, the tests and the fuzz targets all read
// this table.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "foundation/app.hpp"
#include "foundation/command.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/platform.hpp"
#include "foundation/runtime.hpp"
#include "saved_logins/commands.hpp"
#include "whatsapp_browser/assist.hpp"
#include "whatsapp_browser/bind.hpp"
#include "whatsapp_browser/view.hpp"

namespace korvel {

struct Command {
  std::string_view name;
  // The URL patterns of the pages that may call the command, each written
  // after the ERP origin ("/login", "/*").
  std::span<const std::string_view> pages;
  // The members of the argument object, in decoding order, each with its
  // type and the bounds its body enforces.
  std::span<const contract::Argument> arguments;
  // The user-facing messages the command can answer besides the shell's
  // own refusals and the page-gone message.
  std::span<const std::string_view> messages;
  // Decodes the page's arguments without running anything; the error is the
  // complete rejection text.
  std::expected<void, std::string> (*check)(const Json& args);
  // Decodes the arguments and, when they are good, runs the body.
  Task<CommandResult> (*run)(CommandContext context, Json args);
  // The body's work is all blocking (files, the secret store): its task runs
  // on a blocking worker thread from the start, where its blocking jobs then
  // run in place, instead of waking a worker for each from a task thread.
  bool blocking_work = false;
};

// Every command, in the order of the table.
[[nodiscard]] std::span<const Command> commands();

// The row named exactly `name`, or null.
[[nodiscard]] const Command* find_command(std::string_view name);

// Decoding in the order of each command's keys; the error is the complete
// rejection text ("invalid args `key` for command `name`: detail").
[[nodiscard]] std::expected<saved_logins::SavedLoginReadArgs, std::string> decode_saved_login_read(
    const Json& args);
[[nodiscard]] std::expected<saved_logins::SavedLoginWriteArgs, std::string> decode_saved_login_write(
    const Json& args);
[[nodiscard]] std::expected<saved_logins::SavedLoginRemoveArgs, std::string> decode_saved_login_remove(
    const Json& args);
[[nodiscard]] std::expected<whatsapp_browser::WhatsappBindArgs, std::string> decode_whatsapp_bind(
    const Json& args);
[[nodiscard]] std::expected<whatsapp_browser::WhatsappViewArgs, std::string> decode_whatsapp_view(
    const Json& args);
[[nodiscard]] std::expected<whatsapp_browser::WhatsappAssistArgs, std::string> decode_whatsapp_assist(
    const Json& args);

// The permission rule: the caller must be the main window's web view on an
// ERP page, and that page's URL must match one of the command's patterns.
// A name outside the table is admitted nowhere.
[[nodiscard]] bool command_admitted(const Command& command, const WebView& caller);
[[nodiscard]] bool command_admitted(std::string_view name, const WebView& caller);

// Compiles the URL patterns of the permission rule. Start-up calls it while
// building the application context, so a rule that cannot be compiled stops
// the client before any page runs; until then the first check compiles them.
[[nodiscard]] std::expected<void, std::string> prepare_permission_rule();

// One admitted call, from decoding to the answer: the task answers `reply`
// itself as its last step, with the body's result, or "Command NAME failed"
// when the body ends abnormally.
[[nodiscard]] Task<void> answer_call(AppRef app, Command command, Call call, Reply reply);

// Main thread. Starts a known command as its own task on the runtime and
// returns at once; false (and `reply` untouched) for a name outside the
// table. The task answers `reply` itself when the command ends.
bool dispatch(App& app, Call call, Reply& reply);

// Main thread. The whole call path of a page call: the permission rule, then
// the dispatcher, then "not found" for names the dispatcher does not handle.
void invoke(App& app, Call call, Reply reply);

// Main thread. The main web view's navigation hook: the navigation policy's
// decision (main/navigation_policy.hpp), true allows. Leaving the workspace
// for another ERP page also queues the pane's release.
[[nodiscard]] bool navigation_hook(App& app, std::string_view url_text);

}  // namespace korvel
