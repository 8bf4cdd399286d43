// How the voice note being staged is doing, without running the assistant:
// the operation is the one this chat and this request id started, or the
// answer is "chat-changed". "cancel" in `text` stops it first.
function (request) {
  "use strict";
  if (location.origin !== "@WHATSAPP_ORIGIN@") return { status: "unavailable" };
  const operation = window.__nobrelVoiceAttachment;
  if (!operation || !request.id || operation.key !== request.key || operation.id !== request.id)
    return { status: "chat-changed" };
  if (request.text === "cancel" && typeof operation.cancel === "function") operation.cancel();
  return { status: operation.status, phase: operation.phase, seconds: operation.seconds };
}
