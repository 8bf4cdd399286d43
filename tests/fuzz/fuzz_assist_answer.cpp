// libFuzzer entry point for what whatsapp_assist makes of the pane's answer:
// any bytes the pane's function answers come back to the page as the same
// bytes (raw JSON text, which the page bridge then parses, so it must be
// JSON), or the command refuses with one of its exact messages; a failed
// evaluation is always refused. The first byte chooses how the pane answers
// (bit 0: the evaluation fails with the rest as its error) and the action
// (bit 1: a draft of the user's typing, whose answer is also read for
// `restoreFocus`); the rest is the answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "assist_pane.hpp"

namespace {

using korvel::Json;
using namespace korvel::whatsapp_browser::fuzzing;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool fails = (mode & 1) != 0;
  korvel::whatsapp_browser::WhatsappAssistArgs args;
  if ((mode & 2) != 0) {
    args.action = "translate-draft";
    args.id = "typing-1";
  } else {
    args.action = "snapshot";
  }

  AssistPane& pane = AssistPane::get();
  pane.answer =
      fails ? korvel::WebView::ScriptResult(std::unexpected(bytes)) : korvel::WebView::ScriptResult(bytes);
  const korvel::CommandResult result = pane.ask(std::move(args));
  // An empty answer is what a document without the assistant's copy gives:
  // the request is sent once more, with the body that makes the copy.
  const std::size_t calls = pane.view->take_calls().size();
  require(calls == 1 || (!fails && bytes.empty() && calls == 2));
  if (!result) {
    require(result.error() == unreadable ||
            (result.error() == too_large && bytes.size() > korvel::whatsapp_browser::max_answer_bytes));
    return 0;
  }
  require(!fails);
  const korvel::RawJson* raw = result->raw();
  require(raw != nullptr && raw->text == bytes);
  require(Json::accept(raw->text));
  return 0;
}
