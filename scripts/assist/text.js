import { all, first } from "./dom.js";
import { bodySelector, noteSelector, quoteSelector, viewOnceSelector } from "./shapes.js";

// --- readers of message elements ---
// The one reader of what a message (or the composer) shows as text: its
// text nodes, a <br> as a line break, an emoji image as the character it
// carries (data-plain-text), a line break before a paragraph or block. Not
// text: icons (their svg's <title> holds the icon's name, and changes with
// a receipt), hidden and aria-hidden elements, controls inside a message
// (buttons, role="button": a quote, a reaction pill) and translation notes.
// A walk over the nodes, which also spares the layout innerText needs.
const skippedTags = new Set(["svg", "button", "style", "script", "template", "noscript"]);
const skippedInText = (element) =>
  skippedTags.has(element.localName) ||
  element.hasAttribute("hidden") ||
  element.hasAttribute("data-icon") ||
  element.hasAttribute("data-nobrel-translation") ||
  element.getAttribute("aria-hidden") === "true" ||
  element.getAttribute("role") === "button";
const collectText = (node, text) => {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === Node.TEXT_NODE) {
      text += child.data;
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      const tag = child.localName;
      if (tag === "br") text += "\n";
      else if (tag === "img") text += child.getAttribute("data-plain-text") || "";
      else if (!skippedInText(child)) {
        if ((tag === "p" || tag === "div") && text !== "" && !text.endsWith("\n")) text += "\n";
        text = collectText(child, text);
      }
    }
  }
  return text;
};
export const readText = (node) => (node ? collectText(node, "") : "");
export const sourceText = (node) => readText(node).trim();

export const findQuote = (node) => {
  const marker = first(node, quoteSelector);
  if (!marker) return null;
  const box = marker.closest('[data-testid="quoted-message-container"],[role="button"],button');
  return box && box !== node && node.contains(box) ? box : marker;
};

const inNote = (element) => !!element.closest(noteSelector);
const previewSelector = '[data-testid="link-preview"],[data-testid="quoted-message-author"]';
const noteOrPreviewSelector = noteSelector + "," + previewSelector;
const fallbackBodySelector =
  '[data-pre-plain-text] span[dir],.copyable-text[dir], [data-testid="msg-container"] span[dir="auto"]';

const readList = (candidates) => {
  // Most messages have one body.
  if (candidates.length === 1) return sourceText(candidates[0]);
  return candidates
    .filter((candidate) => !candidates.some((other) => other !== candidate && other.contains(candidate)))
    .map((candidate) => sourceText(candidate))
    .filter((value) => value !== "")
    .join("\n");
};

export const readParts = (node, quote) => {
  // Snapshots read every row of the chat, in a function compiled afresh
  // for each request: plain loops, ancestor checks only where the row
  // holds what they look for, and fallback bodies only when no body is
  // found.
  const marked = !!node.querySelector(noteOrPreviewSelector);
  const notes = marked && !!node.querySelector(noteSelector);
  const noted = (element) => notes && inNote(element);
  const previews = marked && !!node.querySelector(previewSelector);
  const outside = (element) =>
    !noted(element) && !(quote && (quote.contains(element) || element.contains(quote)));
  const bodies = [];
  const found = node.querySelectorAll(bodySelector);
  for (let i = 0; i < found.length; i += 1) {
    const element = found[i];
    if (outside(element) && !(previews && element.closest(previewSelector))) bodies.push(element);
  }
  let own = readList(bodies);
  if (!own) {
    const fallbacks = [];
    const others = node.querySelectorAll(fallbackBodySelector);
    for (let i = 0; i < others.length; i += 1) if (outside(others[i])) fallbacks.push(others[i]);
    own = readList(fallbacks);
  }
  let quoted = "";
  if (quote && !quote.matches(viewOnceSelector) && !quote.querySelector(viewOnceSelector)) {
    quoted = readList(
      all(
        quote,
        '[data-testid="quoted-message-text"],[data-testid="quoted-msg-text"],.selectable-text,.copyable-text,' +
          ".quoted-mention",
      ).filter((element) => !noted(element)),
    );
    if (!quoted) {
      const last = all(quote, "span[dir],div[dir]")
        .filter((element) => !noted(element) && !element.querySelector("[dir]"))
        .pop();
      quoted = last ? sourceText(last) : "";
    }
  }
  return { text: own, quoted };
};

export const ownElement = (row, selector) => {
  // The first match is the answer unless it lies in the quote (the common
  // case, and the one snapshots of long chats pay for).
  const found = row.node.querySelector(selector);
  if (!found || !row.quote || !row.quote.contains(found)) return found;
  return all(row.node, selector).find((element) => !row.quote.contains(element)) || null;
};
