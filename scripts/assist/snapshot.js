import { first, signature } from "./dom.js";
import { mediaReady, stopWatching, watchPlayback } from "./media.js";
import {
  labelledOrMedia,
  narrowed,
  noteSelector,
  videoSelector,
  viewOnceSelector,
  voiceSelector,
} from "./shapes.js";
import { ownElement, partsReader, previewSelector } from "./text.js";
import { pairVoiceReceipt } from "./voice_note.js";

// ===== "snapshot" ========================================================
// The chat as a list of message entries, newest first, the ones in view
// before the others, each with the stamp of the translation note still in
// place under it. The snapshot writes to the page only to remove notes:
// every note when notes are not wanted (observeAudio false), notes of
// another language, and notes whose text changed since they were written.

const specialSelector = voiceSelector + "," + videoSelector + "," + viewOnceSelector;
// The notes, link previews and quote authors (which partsReader leaves to
// readParts) and the media and view-once elements: few in any chat, and
// found with one query over it.
const markedSelector =
  noteSelector + "," + narrowed("[data-testid]", previewSelector) + "," + narrowed(labelledOrMedia, specialSelector);

// The row's note for a part ("body" or "quote").
export const noteOf = (node, part) => node.querySelector('[data-nobrel-translation="' + part + '"]');

export const snapshot = (chat, { observeAudio, language }) => {
  const { main, header, rows } = chat;
  const voiceSentId = pairVoiceReceipt(chat);

  const marks = main.querySelectorAll(markedSelector);
  let notesLeft = 0;
  for (let i = 0; i < marks.length; i += 1) {
    const note = marks[i];
    if (!note.hasAttribute("data-nobrel-translation")) continue;
    if (!observeAudio || note.dataset.nobrelLanguage !== language) note.remove();
    else notesLeft += 1;
  }
  // The stamp of the row's note for `part` when it was written for the
  // text the row shows now (`expected`, the text's signature, or empty
  // for media and missing quotes); a note for another text goes, once the
  // walk is over (a removal amid the reading of rendered texts would lay
  // the chat out again for each).
  const outdated = [];
  const noteCheck = (row, part, expected) => {
    if (notesLeft === 0) return undefined;
    const note = noteOf(row.node, part);
    if (!note) return undefined;
    if ((note.dataset.nobrelSource || "") !== expected) {
      outdated.push(note);
      return undefined;
    }
    return note.dataset.nobrelStamp;
  };

  const area = main.getBoundingClientRect();
  const footer = first(main, "footer");
  const top = Math.max(area.top, 0, header ? header.getBoundingClientRect().bottom : 0);
  const bottom = Math.min(
    area.bottom,
    window.innerHeight,
    footer ? footer.getBoundingClientRect().top : window.innerHeight,
  );
  // Rows holding a media or view-once element, found with one query over
  // the chat: most rows are text, and need no query of their own.
  const rowNodes = new Set();
  for (let i = 0; i < rows.length; i += 1) rowNodes.add(rows[i].node);
  // (An element in a note removed above no longer reaches a row.)
  const specialNodes = new Set();
  const readingMarks = [];
  for (let i = 0; i < marks.length; i += 1) {
    const mark = marks[i];
    if (mark.hasAttribute("data-nobrel-translation") || mark.matches(previewSelector)) readingMarks.push(mark);
    if (!mark.matches(specialSelector)) continue;
    for (let up = mark.parentElement; up && up !== main; up = up.parentElement) {
      if (rowNodes.has(up)) specialNodes.add(up);
    }
  }
  const readRow = partsReader(main, rowNodes, readingMarks);
  const inView = [];
  const outOfView = [];
  const mediaRows = [];
  const taken = new Set();
  let order = 0;
  for (let index = rows.length - 1; index >= 0; index -= 1) {
    const row = rows[index];
    if (taken.has(row.id)) continue;
    const special = specialNodes.has(row.node);
    const voice = special ? ownElement(row, voiceSelector) : null;
    const video = special && !voice ? ownElement(row, videoSelector) : null;
    const media = voice || video;
    const mediaBounds = media ? media.getBoundingClientRect() : null;
    const bounds = mediaBounds && mediaBounds.height > 0 ? mediaBounds : row.node.getBoundingClientRect();
    if (bounds.height === 0 || (special && ownElement(row, viewOnceSelector))) continue;
    const parts = readRow(row);
    if (!media && !parts.text && !parts.quoted) continue;
    const id = row.id;
    const direction = row.inbound ? "inbound" : "outbound";
    const rowOrder = order++;
    const entries = [];
    if (voice) {
      mediaRows.push(row);
      entries.push({
        id,
        direction,
        order: rowOrder,
        part: "body",
        annotation: noteCheck(row, "body", ""),
        kind: "audio",
        ready: !!mediaReady(row, "audio"),
      });
    } else if (video) {
      mediaRows.push(row);
      entries.push({
        id,
        direction,
        order: rowOrder,
        part: "body",
        annotation: noteCheck(row, "body", ""),
        kind: "video",
        body: parts.text || "[视频]",
        ready: !!mediaReady(row, "video"),
      });
    } else if (parts.text) {
      const source = signature(parts.text);
      entries.push({
        id,
        direction,
        order: rowOrder,
        part: "body",
        annotation: noteCheck(row, "body", source),
        kind: "text",
        body: parts.text,
        source,
      });
    }
    if (parts.quoted) {
      const source = signature(parts.quoted);
      entries.push({
        id,
        direction,
        order: rowOrder,
        part: "quote",
        annotation: noteCheck(row, "quote", source),
        kind: "text",
        body: parts.quoted,
        source,
      });
    } else {
      noteCheck(row, "quote", "");
    }
    const list = bounds.bottom > top && bounds.top < bottom ? inView : outOfView;
    for (const entry of entries) list.push(entry);
    taken.add(id);
  }
  for (const note of outdated) note.remove();
  if (observeAudio) watchPlayback(mediaRows);
  else stopWatching();

  let composerBounds;
  const footerBounds = footer ? footer.getBoundingClientRect() : null;
  if (footerBounds && footerBounds.width > 0 && window.innerWidth > 0) {
    composerBounds = [
      Math.max(0, footerBounds.left) / window.innerWidth,
      Math.max(0, window.innerWidth - footerBounds.right) / window.innerWidth,
    ];
  }
  // Undefined members are left out of the answer's JSON text.
  return {
    status: "active",
    liveDraft: true,
    voiceSentId: voiceSentId || undefined,
    key: chat.chatKey,
    jid: chat.jid,
    label: chat.label,
    composerBounds,
    phoneNumber: chat.phone || undefined,
    messages: inView.concat(outOfView),
  };
};
