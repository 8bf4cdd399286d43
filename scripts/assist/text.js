import { all, first } from "./dom.js";
import { bodySelector, narrowed, noteSelector, quoteSelector, viewOnceSelector } from "./shapes.js";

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
      else if (!(child.hasAttributes() || skippedTags.has(tag)) || !skippedInText(child)) {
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
export const previewSelector = '[data-testid="link-preview"],[data-testid="quoted-message-author"]';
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

const quotedTextSelector =
  '[data-testid="quoted-message-text"],[data-testid="quoted-msg-text"],.selectable-text,.copyable-text,' +
  ".quoted-mention";
// The text a quote shows: its quoted-text elements, else its last element
// with a direction and none inside; `noted` tells what lies in a note.
const readQuoted = (quote, noted) => {
  if (!quote || quote.matches(viewOnceSelector) || quote.querySelector(viewOnceSelector)) return "";
  const quoted = readList(all(quote, quotedTextSelector).filter((element) => !noted(element)));
  if (quoted) return quoted;
  const last = all(quote, "span[dir],div[dir]")
    .filter((element) => !noted(element) && !element.querySelector("[dir]"))
    .pop();
  return last ? sourceText(last) : "";
};
const notNoted = () => false;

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
  return { text: own, quoted: readQuoted(quote, noted) };
};

// readParts for many rows of the chat at once: one query over the chat for
// each kind of element (bodies, fallback bodies, notes and previews), each
// element handed to the rows around it, instead of queries of every row.
// What a row's own queries would find is exactly what lies inside its node,
// in document order; a row holding a note or a preview is read by
// readParts itself.
// `nodes` are the rows' nodes, `marks` the chat's notes, link previews and
// quote authors.
export const partsReader = (main, nodes, marks) => {
  const within = (found) => {
    const lists = new Map();
    for (let i = 0; i < found.length; i += 1) {
      for (let up = found[i].parentElement; up && up !== main; up = up.parentElement) {
        if (!nodes.has(up)) continue;
        const list = lists.get(up);
        if (list) list.push(found[i]);
        else lists.set(up, [found[i]]);
      }
    }
    return lists;
  };
  const insideRows = (selector) => within(main.querySelectorAll(selector));
  const marked = within(marks);
  const bodies = insideRows(narrowed("[data-testid],.selectable-text", bodySelector));
  let fallbacks = null;
  const none = [];
  return (row) => {
    const { node, quote } = row;
    if (marked.has(node)) return readParts(node, quote);
    const own = (list) =>
      !list || !quote ? list || none : list.filter((element) => !(quote.contains(element) || element.contains(quote)));
    let text = readList(own(bodies.get(node)));
    if (!text) {
      fallbacks = fallbacks || insideRows(narrowed("[dir]", fallbackBodySelector));
      text = readList(own(fallbacks.get(node)));
    }
    return { text, quoted: readQuoted(quote, notNoted) };
  };
};

export const ownElement = (row, selector) => {
  // The first match is the answer unless it lies in the quote (the common
  // case, and the one snapshots of long chats pay for).
  const found = row.node.querySelector(selector);
  if (!found || !row.quote || !row.quote.contains(found)) return found;
  return all(row.node, selector).find((element) => !row.quote.contains(element)) || null;
};
