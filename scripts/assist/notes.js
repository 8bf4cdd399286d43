import { all, first, signature } from "./dom.js";
import { bodySelector, noteSelector, videoSelector, voiceSelector } from "./shapes.js";
import { noteOf } from "./snapshot.js";
import { ownElement, readParts } from "./text.js";

// ===== "annotate" ========================================================
// Translation notes under message bodies and quotes; a voice message's
// note (its transcript and translation) is laid into the painted voice
// bubble. Notes are matched to rows by row id and part; an item whose
// source signature no longer matches the row's text is not applied (the
// message changed since it was translated).

const voiceSkipSelector =
  'button,[role="button"],[role="slider"],[data-testid="audio-player"],[aria-hidden="true"]';
const noteLine = "1px dashed #42767255";
const unpainted = (colour) =>
  !colour || colour === "transparent" || /^rgba\(.*[,/]\s*0(?:\.0*)?\s*\)$/.test(colour.trim());

// The painted box around a voice player, where its note goes: the walk
// goes up from the player and stops at a box with a shadow or rounded
// corners; `horizontal` when that box lays its children out as a row,
// `timeAtBottom` when the time stamp is pinned over its bottom edge.
const measureVoiceBubble = (row, player, fallback) => {
  const root = player.closest(".message-in,.message-out") || row.node;
  const playerWidth = player.getBoundingClientRect().width;
  let box = null;
  for (let element = player.parentElement; element && root.contains(element); element = element.parentElement) {
    if (element.matches(voiceSkipSelector)) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width < Math.max(128, playerWidth - 2) || rect.height < 28) continue;
    const style = getComputedStyle(element);
    if (style.display === "contents" || unpainted(style.backgroundColor)) continue;
    box = element;
    const rounded = [
      style.borderTopLeftRadius,
      style.borderTopRightRadius,
      style.borderBottomRightRadius,
      style.borderBottomLeftRadius,
    ].some((radius) => parseFloat(radius) > 0);
    if ((style.boxShadow && style.boxShadow !== "none") || rounded) break;
  }
  const host = box || fallback;
  const hostStyle = getComputedStyle(host);
  return {
    host,
    horizontal: hostStyle.display.includes("flex") && hostStyle.flexDirection.startsWith("row"),
    timeAtBottom: all(host, '[data-testid="msg-meta"],[data-testid="msg-time"],time').some(
      (element) => getComputedStyle(element).position === "absolute",
    ),
    painted: !!box,
  };
};

// Once per document: the voice bubble's own layout makes room for its
// note (WhatsApp fixes the bubble's height and keeps its row on one line).
const voiceLayoutStyle = () => {
  if (!document.head || document.getElementById("nobrel-voice-layout")) return;
  const style = document.createElement("style");
  style.id = "nobrel-voice-layout";
  style.textContent = [
    ':is(.message-in,.message-out) > :has([data-nobrel-voice="inline"]) { min-width: 0 !important; }',
    ':is(div,section):has(> [data-nobrel-voice="inline"]) { height: auto !important; }',
    ':is(div,section):has(> [data-nobrel-voice="inline"][data-nobrel-layout="row"]) ' +
      "{ flex-wrap: wrap !important; }",
  ].join("\n");
  document.head.appendChild(style);
};

const setData = (element, name, value) => {
  if (element.dataset[name] !== value) element.dataset[name] = value;
};

const newNote = (part) => {
  const note = document.createElement("div");
  note.dataset.nobrelTranslation = part;
  note.dir = "auto";
  const quote = part === "quote";
  Object.assign(note.style, {
    boxSizing: "border-box",
    display: "block",
    maxWidth: "100%",
    minWidth: "0",
    margin: "5px 0 1px",
    padding: "5px 2px 0",
    borderTop: noteLine,
    color: quote ? "#3b5851" : "#11655c",
    font: quote ? "12px/1.5 system-ui, sans-serif" : "13px/1.5 system-ui, sans-serif",
    whiteSpace: "pre-wrap",
    overflowWrap: "anywhere",
  });
  if (quote) {
    const label = document.createElement("strong");
    label.textContent = "引用译文";
    label.style.display = "block";
    label.style.fontSize = "11px";
    note.appendChild(label);
  }
  const value = document.createElement("span");
  value.dataset.nobrelTranslationValue = "";
  note.appendChild(value);
  return note;
};

const styleVoiceNote = (note, row, bubble, value, transcript) => {
  note.dataset.nobrelVoice = "inline";
  note.dataset.nobrelLayout = bubble.horizontal ? "row" : "stack";
  const painted = bubble.painted;
  Object.assign(note.style, {
    width: "100%",
    maxWidth: "100%",
    minWidth: "0",
    flex: "0 0 auto",
    gridColumn: "1 / -1",
    margin: painted ? "3px 0 0" : "0",
    padding: "6px 9px " + (bubble.timeAtBottom ? "21px" : "7px"),
    borderTop: "1px dashed #608c884f",
    borderRadius: painted ? "0" : "0 0 8px 8px",
    background: painted
      ? "transparent"
      : row.inbound
        ? "var(--incoming-background, #fff)"
        : "var(--outgoing-background, #d9fdd3)",
    textAlign: "start",
    whiteSpace: "pre-wrap",
    overflowWrap: "anywhere",
    color: "var(--teal, #11655c)",
    direction: "ltr",
  });
  note.style.setProperty("container-type", "inline-size");
  voiceLayoutStyle();
  Object.assign(value.style, { display: "block", paddingTop: "0", borderTop: "none" });
  if (transcript) {
    Object.assign(transcript.style, {
      color: "var(--primary-strong, #18262a)",
      font: "14px/1.45 system-ui,sans-serif",
      marginBottom: "6px",
    });
    transcript.dir = "auto";
    if (value.textContent) Object.assign(value.style, { borderTop: noteLine, paddingTop: "6px" });
  }
};

// The bubble inside a message container: the child holding the message's
// own content, never the tail icon (or another icon) that starts the
// container.
const bubbleOf = (direction, anchor) => {
  let content = null;
  for (let child = direction.firstElementChild; child; child = child.nextElementSibling) {
    if (anchor && child.contains(anchor)) return child;
    if (!content && !child.hasAttribute("data-icon") && child.getAttribute("aria-hidden") !== "true") content = child;
  }
  return content;
};

export const annotate = (chat, { items, language }) => {
  const list = Array.isArray(items) ? items : [];
  const index = new Map();
  for (const item of list) {
    if (item && typeof item === "object" && typeof item.id === "string") {
      index.set(item.id + "|" + (item.part || "body"), item);
    }
  }
  const removeAll = list.length === 0 && !!first(chat.main, noteSelector);
  // Everything is read first (texts, placements, voice bubble sizes) and
  // written afterwards: a read of rendered text or layout after a write
  // would lay the whole chat out again for every note.
  const placed = [];
  for (const row of chat.rows) {
    let parts = null;
    for (const part of ["body", "quote"]) {
      const item = index.get(row.id + "|" + part);
      if (!item) {
        const stale = removeAll ? noteOf(row.node, part) : null;
        if (stale) placed.push({ stale });
        continue;
      }
      if (item.source) {
        parts = parts || readParts(row.node, row.quote);
        if (signature(part === "quote" ? parts.quoted : parts.text) !== item.source) continue;
      }
      // A quote note sits beside the quote; a row without one has no place
      // for it.
      if (part === "quote" && !(row.quote && row.quote.parentElement)) continue;

      const voice = ownElement(row, voiceSelector);
      const anchor = voice || ownElement(row, videoSelector) || ownElement(row, bodySelector);
      const shell = anchor
        ? anchor.closest("[data-pre-plain-text]") || anchor.closest('[data-testid="msg-container"]')
        : null;
      const direction = row.node.matches(".message-in,.message-out")
        ? row.node
        : first(row.node, ".message-in,.message-out");
      const bubble = shell && row.node.contains(shell) ? shell : (direction && bubbleOf(direction, anchor)) || row.node;
      const voiceBubble = part === "body" && voice ? measureVoiceBubble(row, voice, bubble) : null;
      const host = part === "quote" ? row.quote.parentElement : voiceBubble ? voiceBubble.host : bubble;
      placed.push({ row, part, item, host, voiceBubble });
    }
  }

  for (const { stale, row, part, item, host, voiceBubble } of placed) {
    if (stale) {
      stale.remove();
      continue;
    }
    let note = noteOf(row.node, part);
    if (note && ("nobrelVoice" in note.dataset) !== !!voiceBubble) {
      note.remove();
      note = null;
    }
    if (!note) note = newNote(part);
    if (note.parentElement !== host) host.appendChild(note);

    // Written only where they change, so that a repeated annotation
    // leaves the page as it is.
    const original = typeof item.original === "string" ? item.original : "";
    setData(note, "nobrelLanguage", language);
    setData(note, "nobrelStamp", typeof item.stamp === "string" ? item.stamp : "");
    setData(note, "nobrelSource", typeof item.source === "string" ? item.source : "");
    const label = part === "quote" ? "引用译文" : original ? "语音原文和译文" : "译文";
    if (note.getAttribute("aria-label") !== label) note.setAttribute("aria-label", label);
    let value = note.querySelector("[data-nobrel-translation-value]");
    if (!value) {
      value = document.createElement("span");
      value.dataset.nobrelTranslationValue = "";
      note.appendChild(value);
    }
    const translation = String(item.text ?? "");
    if (value.textContent !== translation) value.textContent = translation;
    let transcript = note.querySelector("[data-nobrel-original]");
    if (original) {
      if (!transcript) {
        transcript = document.createElement("div");
        transcript.dataset.nobrelOriginal = "";
        transcript.style.color = "#466268";
        transcript.style.marginBottom = "3px";
        note.insertBefore(transcript, value);
      }
      const line = "原文：" + original;
      if (transcript.textContent !== line) transcript.textContent = line;
    } else if (transcript) {
      transcript.remove();
      transcript = null;
    }
    if (voiceBubble) {
      if (transcript) note.setAttribute("aria-label", "语音原文和译文");
      styleVoiceNote(note, row, voiceBubble, value, transcript);
    }
  }
  return { status: "annotated" };
};
