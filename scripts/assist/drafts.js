import { all, first, hasRect } from "./dom.js";
import { keepPageRecord, pageRecord } from "./globals.js";
import { emojiSelector } from "./shapes.js";
import { readText } from "./text.js";

// ===== "translate-draft" =================================================
// Writes a translated reply into WhatsApp's composer, but never over text
// the user typed without the user's approval of exactly that replacement.
// The assistant remembers per chat which draft it wrote itself (the
// ownership map); a real edit by the user (trusted input events seen by
// the guard's listeners) revokes that, even when the user retypes the same
// text. Over someone else's draft the first request only makes an offer,
// and the ERP page repeats it with "~" and the offer's nonce once the user
// agreed. The write goes through the editing command over a range that
// selects the whole composer: WhatsApp's Lexical editor takes that input
// as its own (it cancels the command's beforeinput and applies the change
// to its document), where a DOM write would be undone by the editor.

const composerSelector =
  'footer [contenteditable="true"][role="textbox"],footer [contenteditable="true"][data-tab],' +
  '[data-testid="conversation-compose-box-input"][contenteditable="true"]';
// Emoji images, mentions and other content that is not text: a draft
// holding any is never replaced.
const decorationSelector = 'img,[data-lexical-decorator],[contenteditable="false"]';
const draftPrefix = /^(typing|update)-/;
const offerLifeMs = 90000;
// A draft cleared by the assistant stays replaceable for a moment, in case
// WhatsApp restores it right after the clear.
const clearedDraftMs = 3000;
const ownedLimit = 60;
const guardedEvents = ["beforeinput", "input", "paste", "cut", "drop", "compositionstart"];

const canonical = (value) =>
  String(value ?? "")
    .replace(/\r\n?/g, "\n")
    .replace(/\u00a0/g, " ")
    .replace(/[\u200b\u200e\u200f\ufeff]/g, "")
    .replace(/\n+$/, "");
// The composer's text as the message WhatsApp would send: the one reader of
// message text, with emoji images (the editor's emoji decorators) as their
// characters.
const composerText = (composer) => canonical(readText(composer));
// Content that is not text, other than emoji: a draft holding any is never
// replaced. Emoji (an image carrying its character, alone or in the
// editor's decorator) count as text when the draft is the assistant's own:
// WhatsApp's editor turns the emoji the assistant wrote into them. Images
// without a source, which the editor keeps beside line breaks and
// decorators for its caret, show nothing and are neither.
const emojiOnly = (element) =>
  element.matches(emojiSelector) || (!!element.querySelector(emojiSelector) && !element.textContent.trim());
const decorated = (composer, emojiAllowed) =>
  all(composer, decorationSelector).some(
    (element) =>
      !(element.localName === "img" && !element.getAttribute("src")) && !(emojiAllowed && emojiOnly(element)),
  );

const randomNonce = () => {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
};

const ownedTranslations = () => {
  if (!(pageRecord("ownedTranslations") instanceof Map)) keepPageRecord("ownedTranslations", new Map());
  return pageRecord("ownedTranslations");
};

const translationGuard = () => {
  if (!pageRecord("translationGuard") || typeof pageRecord("translationGuard") !== "object") {
    keepPageRecord("translationGuard", { activeKey: "", bound: false, writing: false, conflict: null });
  }
  return pageRecord("translationGuard");
};

// The listeners outlive this evaluation: they read the guard and the
// ownership map from the window when an event comes. The editing command
// dispatches a trusted beforeinput of its own, so isTrusted alone cannot
// tell the assistant's write from the user's; `writing` does.
const bindGuard = (guard) => {
  if (guard.bound) return;
  const revoke = (event) => {
    const current = pageRecord("translationGuard");
    if (!event.isTrusted || !current || current.writing) return;
    if (event.type === "input" && !event.inputType) return;
    const target = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    if (!target || !target.closest(composerSelector)) return;
    if (pageRecord("ownedTranslations") instanceof Map) pageRecord("ownedTranslations").delete(current.activeKey);
    current.conflict = null;
  };
  for (const type of guardedEvents) document.addEventListener(type, revoke, true);
  guard.bound = true;
};

// Resolves in a task after every microtask queued so far (a message
// through a channel: unlike a timer, not slowed down in a hidden page).
const afterPendingWork = () =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

export const translateDraft = async (chat, { key, id, text }) => {
  const { main } = chat;
  // A chat without a jid is named by its label (see discovery).
  if (key !== chat.chatKey || !id) return { status: "chat-changed" };
  const composer = first(main, composerSelector);
  if (
    !composer ||
    !composer.isConnected ||
    !hasRect(composer) ||
    document.querySelector('[role="dialog"] [contenteditable="true"]')
  ) {
    return { status: "no-composer" };
  }
  const previous = composerText(composer);
  const next = canonical(text);

  const rest = id.replace(draftPrefix, "");
  const cut = rest.indexOf("~");
  const token = cut < 0 ? rest : rest.slice(0, cut);
  const approval = cut < 0 ? "" : rest.slice(cut + 1);
  if (!token) return { status: "unavailable" };

  const guard = translationGuard();
  guard.activeKey = key;
  bindGuard(guard);

  const owned = ownedTranslations();
  const now = Date.now();
  const entry = owned.get(key);
  const ours =
    !!entry && entry.token === token && entry.value === previous && (entry.until == null || now < entry.until);
  const offer = guard.conflict;
  const approved =
    approval !== "" &&
    !!offer &&
    offer.nonce === approval &&
    offer.key === key &&
    offer.token === token &&
    offer.previous === previous &&
    offer.next === next &&
    now < offer.until;
  guard.conflict = null;

  if (decorated(composer, ours)) return { status: "draft-exists" };
  if (approval !== "" && !approved) return { status: "draft-changed" };
  if (previous !== "" && !ours && !approved) {
    const nonce = randomNonce();
    guard.conflict = { key, token, previous, next, nonce, until: now + offerLifeMs };
    return { status: "draft-exists", replacementId: nonce };
  }
  if (next === "" && previous === "") return { status: "cleared" };
  if (ours && next === previous) return { status: "filled" };

  // The element's own focus: the editor then takes its caret from the
  // document's selection, which the range below sets.
  composer.focus({ preventScroll: true });
  if (
    !composer.isConnected ||
    first(main, composerSelector) !== composer ||
    composerText(composer) !== previous ||
    decorated(composer, ours)
  ) {
    return { status: "draft-changed" };
  }
  // The range ends inside the draft's last paragraph: with an end after it,
  // an emoji decorator that ends the draft stays out of the editor's
  // selection and survives the write.
  const range = document.createRange();
  range.selectNodeContents(composer);
  const lastBlock = composer.lastElementChild;
  if (lastBlock && lastBlock.localName === "p") range.setEnd(lastBlock, lastBlock.childNodes.length);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  let succeeded = false;
  guard.writing = true;
  try {
    succeeded = next !== "" ? document.execCommand("insertText", false, text) : document.execCommand("delete", false);
  } catch (error) {
    succeeded = false;
  } finally {
    guard.writing = false;
  }

  // Lexical applies the change in an update of its own right after the
  // command (a microtask); read the composer once that has run.
  await afterPendingWork();
  const readBack = first(main, composerSelector);
  const written = readBack ? composerText(readBack) : null;
  const restoreFocus = id.startsWith("typing-");
  if (written === next || (succeeded && !readBack && next !== "")) {
    owned.delete(key);
    if (owned.size >= ownedLimit) owned.delete(owned.keys().next().value);
    if (next !== "") owned.set(key, { token, value: next });
    else if (ours) owned.set(key, { token, value: previous, until: Date.now() + clearedDraftMs });
  }
  if (written !== next) return { status: "unavailable", restoreFocus };
  return { status: next !== "" ? "filled" : "cleared", restoreFocus };
};


// ===== "fill" ============================================================
// Types into an empty composer only: what the user typed is never replaced.

const fillComposerSelector =
  'footer [contenteditable="true"][role="textbox"], footer [contenteditable="true"][data-tab], ' +
  '[data-testid="conversation-compose-box-input"][contenteditable="true"]';

export const fill = (chat, { text }) => {
  // A chat without a jid is named by its label, and written to alike.
  const composer = first(chat.main, fillComposerSelector);
  if (!composer) return { status: "no-composer" };
  const written = (composer.textContent || "").replace(/[\u200b\ufeff]/g, "").trim();
  if (written || composer.querySelector("img,[data-lexical-decorator]")) return { status: "draft-exists" };
  // The element itself, not the editor's own focus, which would move the
  // caret after the range is selected.
  composer.focus();
  const range = document.createRange();
  range.selectNodeContents(composer);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  return { status: document.execCommand("insertText", false, text) ? "filled" : "unavailable" };
};
