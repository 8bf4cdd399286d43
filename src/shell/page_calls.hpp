#pragma once

// Page calls: the main web view's "korvel" script message handler. The page
// bridge posts {"name", "args"} as JSON text; each message becomes one call of
// the command table, and its promise gets exactly one answer.

#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "client/commands.hpp"
#include "foundation/app.hpp"
#include "shell/gtk_shell.hpp"

namespace korvel::shell {

// The command table's entry point (korvel::invoke in the client).
using InvokeHandler = std::function<void(App&, Call, Reply)>;

// Main thread. Registers the handler on `manager` and sends every message it
// receives to `invoke` with `caller` as the calling web view. False when the
// engine refuses the handler name.
[[nodiscard]] bool connect_page_calls(WebKitUserContentManager* manager, App& app, GtkShell& shell,
                                      std::shared_ptr<ShellWebView> caller, InvokeHandler invoke);

// The answer of a command in the page's terms: a success is JSON text (the
// bridge parses it), a failure the message the promise rejects with.
struct PageAnswer {
  bool ok;
  std::string text;
};
[[nodiscard]] PageAnswer page_answer(const CommandResult& result);

// A message from the page as a call; the error is the rejection text.
[[nodiscard]] std::expected<Call, std::string> parse_page_call(std::string_view message);

}  // namespace korvel::shell
