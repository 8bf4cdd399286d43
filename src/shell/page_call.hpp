#pragma once

// Page calls: the main web view's "korvel" script message handler. The page
// bridge posts {"name", "args"} as JSON text; each message becomes one call of
// the command table, and its promise gets exactly one answer.

#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "bridge/calls_in_flight.hpp"
#include "bridge/page_key.hpp"
#include "client/commands.hpp"
#include "foundation/app.hpp"
#include "shell/gtk_shell.hpp"

namespace korvel::shell {

// The command table's entry point (korvel::invoke in the client).
using InvokeHandler = std::function<void(App&, Call, Reply)>;

// Main thread. Registers the handler on `manager` and sends every message it
// receives that carries `key` to `invoke` with `caller` as the calling web
// view; a message without the key is refused. Answers the calls that are
// still in flight (for the caller's page going away), or null when the engine
// refuses the handler name.
[[nodiscard]] std::shared_ptr<CallsInFlight> connect_page_calls(WebKitUserContentManager* manager, App& app,
                                                                GtkShell& shell,
                                                                std::shared_ptr<ShellWebView> caller,
                                                                PageKey key, InvokeHandler invoke);

}  // namespace korvel::shell
