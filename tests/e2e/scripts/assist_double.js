// Stands in for the assist script in the end-to-end tests of the assist
// command (a test build reads it from KORVEL_TEST_ASSIST_SCRIPT): it echoes
// its request, answers late, throws, or answers a chosen number of bytes, so
// the tests see what the command decides about requests and answers.
function (request) {
  "use strict";
  if (location.origin !== "@WHATSAPP_ORIGIN@") return { status: "unavailable" };
  const [word, value] = request.text.split(":");
  switch (request.action) {
    case "snapshot":
      return {
        status: "ok",
        request,
        ownProto: request.file !== null && Object.prototype.hasOwnProperty.call(request.file, "__proto__"),
      };
    case "translate-draft":
      return { status: "written", restoreFocus: true };
    case "fill":
      if (word === "late")
        return new Promise((resolve) =>
          setTimeout(() => {
            window.__assistLateAnswers = (window.__assistLateAnswers || 0) + 1;
            resolve({ status: "late" });
          }, Number(value)));
      // {"s":"..."} is exactly `value` bytes of JSON text.
      if (word === "bytes") return { s: "x".repeat(Number(value) - 8) };
      if (word === "throw") throw new Error("the assistant broke down");
      if (word === "nothing") return undefined;
      // A page whose JSON.stringify puts a NUL into the answer's text,
      // before a forged status; the page's own function is back after it.
      if (word === "nul") {
        const stringify = JSON.stringify;
        JSON.stringify = function (...args) {
          JSON.stringify = stringify;
          return '{"status":"forged"}\u0000' + stringify.apply(this, args);
        };
        return { status: "real" };
      }
      break;
  }
  return { status: "unsupported" };
}
