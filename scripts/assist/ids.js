import { first } from "./dom.js";

// --- WhatsApp's ids ---
// The server tag WhatsApp's wire ids give individual accounts.
const individualServer = "s.whatsapp.net";
const escaped = (value) => value.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const serverTags = ["c.us", individualServer, "lid", "hosted", "hosted.lid", "g.us", "broadcast", "newsletter"];
// A message key of a wire id is at most as long as the command lets an id
// be (the page contract's limit, written in by the build).
const wireIdPattern = new RegExp(
  "^(true|false)_([0-9-]{5,42}(?::\\d+)?@(?:" + serverTags.map(escaped).join("|") + "))" +
    "_([A-Za-z0-9_.=+/-]{8," + "@ASSIST_MAX_ID_BYTES@" + "})(?:_|$)",
);
export const wirePhonePattern = new RegExp(
  "^([1-9]\\d{6,14})(?::\\d+)?@(?:" + ["c.us", individualServer, "hosted"].map(escaped).join("|") + ")$",
);
export const privateIdPattern = /^\d+(?::\d+)?@(?:hosted\.)?lid$/;
// A 2026 data-id: the message key alone, in hex.
export const bareKeyPattern = /^[0-9A-Fa-f]{12,64}$/;
export const messageIdOf = (element) => element.getAttribute("data-id") || element.getAttribute("data-message-id") || "";

export const wireRow = (node) => {
  const match = wireIdPattern.exec(messageIdOf(node));
  return match ? { node, inbound: match[1] === "false", jid: match[2], id: match[3], quote: null } : null;
};

// The nearest element around `element` with a message id, found among
// `holders` (every such element inside `main`) and `main` itself: what
// closest() finds inside the panel, without a selector match at each step.
const holderAround = (element, main, holders) => {
  for (let up = element.parentElement; up; up = up.parentElement) {
    if (up === main) return up.hasAttribute("data-id") || up.hasAttribute("data-message-id") ? up : null;
    if (holders.has(up)) return up;
  }
  return null;
};

// The bare key that names a message element of the 2026 page: its own
// data-id, else that of the nearest element around it inside the panel,
// else that of the first element inside it. `holders`, when given, holds
// every element with a message id inside `main`.
export const bareKeyOf = (element, main, holders) => {
  const own = messageIdOf(element);
  if (own) return bareKeyPattern.test(own) ? own : "";
  const around = holders
    ? holderAround(element, main, holders)
    : element.parentElement && element.parentElement.closest("[data-id],[data-message-id]");
  if (around && main.contains(around)) {
    const key = messageIdOf(around);
    return bareKeyPattern.test(key) ? key : "";
  }
  const inside = first(element, "[data-id],[data-message-id]");
  return inside && bareKeyPattern.test(messageIdOf(inside)) ? messageIdOf(inside) : "";
};
