// The assistant inside WhatsApp Web: one function of the request object,
// whose value (or the value of its promise) is the answer. It runs in the
// page's own world, and answers nothing of the chat on any other origin.
function (request) {
  "use strict";
  if (location.origin !== "@WHATSAPP_ORIGIN@") return { status: "unavailable" };
  switch (request.action) {
    case "login-status":
      return { status: "unknown" };
    default:
      return { status: "unsupported" };
  }
}
