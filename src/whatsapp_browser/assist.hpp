#pragma once

// The command whatsapp_assist and its arguments, and the parts of it that
// tests and benchmarks reach: the bounds of
// its wait and of the answer, the argument objects the pane's functions
// receive, and the function bodies the pane runs. The actions, limits and
// messages are the page contract's (foundation/page_contract.hpp).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/command.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/runtime.hpp"

namespace korvel::whatsapp_browser {

struct WhatsappAssistArgs {
  std::string action;
  std::optional<std::string> key, id, text;
  std::optional<Json> items;  // an array
  std::optional<Json> file;   // any JSON value but null
  std::optional<bool> observe_audio;
  std::optional<std::string> language;
};

[[nodiscard]] Task<CommandResult> whatsapp_assist(CommandContext context, WhatsappAssistArgs args);

// How long the command waits for the pane's answer, and the largest answer it
// takes, in bytes of JSON text.
inline constexpr std::chrono::milliseconds answer_wait{contract::assist::answer_wait_ms};
inline constexpr std::size_t max_answer_bytes = contract::assist::max_answer_bytes;

// The assist argument object the script receives for `args`, as the command
// builds it once the request passed its checks: every member of
// `contract::assist::request_members` present, absent ones given their
// defaults, resolveContactNumber false whatever the page sent. Tests and
// benchmarks build their requests with it too.
[[nodiscard]] Json assist_request(WhatsappAssistArgs args);
// The voice status probe's argument object: `key`, `id` and `text` of an
// assist argument object.
[[nodiscard]] Json probe_request(const Json& request);

// whatsapp_assist with the wait as a parameter; the command waits
// `answer_wait`.
[[nodiscard]] Task<CommandResult> assist(CommandContext context, WhatsappAssistArgs args,
                                         std::chrono::milliseconds wait);

// The bodies of the functions the pane calls, each with one string parameter
// `request` (the argument object as JSON text) and the answer's JSON text as
// its value. Made once per process, so the engine sees the same text on every
// call and compiles it once: the assist script, and the voice status probe.
//
// The assistant is made once per document: `assist_body` only calls the copy
// kept in the document and answers an empty text (never an answer of the
// assistant's) when the document has none; `assist_install_body` makes it
// first where it is missing. See AssistantBodies.
[[nodiscard]] const std::string& assist_body();
[[nodiscard]] const std::string& assist_install_body();
[[nodiscard]] const std::string& voice_probe_body();

// The two bodies of an assist script. The copy lives in the page's own world
// (it replaces page objects: getUserMedia, HTMLMediaElement.prototype.play)
// as a non-writable, non-configurable, non-enumerable property of the window
// whose name carries a digest of the script's text and a number drawn once
// per process: nothing replaces it once made, the page cannot make one of
// that name first, and a document holding another text's copy has none
// under this name, so a request never runs an outdated copy. A reloaded
// document has a new window, which gets it again.
struct AssistantBodies {
  std::string call;
  std::string install;
};
[[nodiscard]] AssistantBodies assistant_bodies(std::string script, std::string_view origin);

// A script file's function expression, trimmed, with `origin` written in as
// a JSON string literal wherever the file has "@WHATSAPP_ORIGIN@" (quotes
// included).
[[nodiscard]] std::string with_origin(std::string script, std::string_view origin);

}  // namespace korvel::whatsapp_browser
