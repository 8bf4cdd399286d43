#pragma once

// The assist command against the unit tests' fake pane, made once per fuzz
// process: the workspace page holds a live lease on a loaded pane whose
// function calls are answered by `answer` (set per input). The application
// is never destroyed, so no input pays for its threads, and what it holds
// stays reachable for LeakSanitizer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/page_contract.hpp"
#include "pane_fakes.hpp"
#include "whatsapp_browser/assist.hpp"

namespace korvel::whatsapp_browser::fuzzing {

inline const std::string unreadable(contract::messages::assist_unreadable);
inline const std::string too_large(contract::messages::assist_too_large);

struct AssistPane {
  testing_fakes::PaneApp app;
  std::shared_ptr<testing_fakes::FakeWebView> view;
  // What the pane's function answers for the current input; read on the
  // fake's thread while the command waits, written only between inputs.
  WebView::ScriptResult answer;

  AssistPane() {
    if (!app.bind_granted(testing_fakes::profile_a, 60000)) __builtin_trap();
    view = app.open_pane();
    view->answer_calls_with([this](const testing_fakes::FakeWebView::FunctionCall&,
                                   std::function<void(WebView::ScriptResult)> done) { done(answer); });
  }

  CommandResult ask(WhatsappAssistArgs args) {
    return testing_support::run(app.runtime, assist(CommandContext{.caller = app.main, .app = app.app},
                                                    std::move(args), answer_wait));
  }

  static AssistPane& get() {
    static AssistPane* pane = new AssistPane();
    return *pane;
  }
};

inline bool refused_with(const CommandResult& result, std::string_view message) {
  return !result && result.error() == message;
}

}  // namespace korvel::whatsapp_browser::fuzzing
