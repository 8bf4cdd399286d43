import { all, first, follows, normalizedSender, phoneNumber, signature, textNodes, tidy, visible } from "./dom.js";
import { bareKeyOf, bareKeyPattern, messageIdOf, privateIdPattern, wirePhonePattern, wireRow } from "./ids.js";
import {
  bodySelector,
  footerSelector,
  labelledOrMedia,
  messageListSelector,
  narrowed,
  noteSelector,
  quoteSelector,
  voiceSelector,
} from "./shapes.js";
import { findQuote, ownElement, readText, sourceText } from "./text.js";
import { keepPageRecord, pageRecord } from "./globals.js";

// ===== Chat discovery ====================================================

// The conversation panel: WhatsApp's own id, else the nearest block around
// the composer (or the 2026 message list) that holds a header and rows.
export const findMain = () => {
  const main = document.querySelector('#main, [data-testid="conversation-panel-wrapper"]');
  if (main) return main;
  for (const start of [document.querySelector(footerSelector), document.querySelector(messageListSelector)]) {
    let element = start && start.parentElement;
    for (let depth = 0; element && depth < 8; depth += 1, element = element.parentElement) {
      if (element.querySelector("header") && element.querySelector('[role="row"],.message-in,.message-out')) {
        return element;
      }
    }
  }
  return null;
};

const headingPattern = /^(联系人信息|联系人资料|聯絡人資訊|聯絡人資料|Contact info(?:rmation)?)$/i;
// A group's drawer: no number of its own to read.
const groupHeadingPattern = /^(Group info)$/i;
const closePattern = /^(关闭|關閉|Close)$/i;
// The 2026 drawer's close control may carry only its icon.
const closeIconSelector =
  '[data-icon="x"],[data-icon="x-refreshed"],[data-icon="x-alt"],[data-icon="close"],[data-icon="close-refreshed"]';
const phoneSectionPattern =
  /^(状态和电话号码|状态与电话号码|狀態和電話號碼|關於和電話號碼|關於與電話號碼|电话号码|電話號碼|About and phone number|Phone number)$/i;

const nameOf = (control) => tidy(control.getAttribute("aria-label") ?? control.getAttribute("title") ?? "");
// The close control of a drawer: labelled "Close", an unlabelled one with a
// close icon, or (the current drawer) an unlabelled, textless control at the
// start of the heading's own header bar, holding only a bare icon.
const closeControlIn = (panel, heading) => {
  const controls = all(panel, 'button,[role="button"]').filter(visible);
  const labelled = controls.find((control) => closePattern.test(nameOf(control)));
  if (labelled) return labelled;
  const iconed = controls.find((control) => !nameOf(control) && control.querySelector(closeIconSelector));
  if (iconed) return iconed;
  const bar = heading.closest("header") || heading.parentElement;
  if (!bar || !panel.contains(bar)) return null;
  const start = first(bar, 'button,[role="button"]');
  return start && visible(start) && follows(start, heading) && !nameOf(start) && !sourceText(start) ? start : null;
};

// The 2026 drawer writes the number right under the contact's name, with
// no section title: the first non-empty text after the name.
const numberUnderName = (texts, label) => {
  const wanted = tidy(label);
  const name = wanted ? texts.findIndex((node) => tidy(node.data) === wanted) : -1;
  if (name < 0) return "";
  const next = texts.slice(name + 1).find((node) => tidy(node.data) !== "");
  return next ? phoneNumber(next.data) : "";
};

// The open contact-info panel: its heading, close control, visible texts
// and the one phone number of its phone section; a group's drawer ("Group
// info") only to be closed. With `opened` (the assistant opened a drawer), a
// drawer whose heading it does not know (a group's in another language) is
// found too, only to be closed: no number is read from it.
const contactInfo = (main, label, opened = false) => {
  let group = false;
  const headings = all(document, 'h1,h2,h3,[role="heading"]');
  let heading = headings.find((element) => {
    if (!visible(element)) return false;
    const title = tidy(element.textContent);
    if (headingPattern.test(title)) return true;
    group = groupHeadingPattern.test(title);
    return group;
  });
  let unknown = false;
  if (!heading && opened) {
    heading = headings.find(
      (element) => visible(element) && !main.contains(element) && !element.closest('#side,[role="dialog"]'),
    );
    unknown = !!heading;
  }
  if (!heading) return null;
  let card = null;
  for (
    let panel = heading.parentElement;
    panel && panel !== document.body && !panel.contains(main);
    panel = panel.parentElement
  ) {
    const close = closeControlIn(panel, heading);
    if (!close) continue;
    if (group || unknown) return { heading, close, texts: [], number: "", group };
    const texts = textNodes(panel).filter((node) => visible(node.parentElement));
    card = { heading, close, texts, number: "", group };
    const title = texts.find((node) => phoneSectionPattern.test(tidy(node.data)));
    if (!title) {
      const direct = numberUnderName(texts, label);
      if (direct) {
        card.number = direct;
        return card;
      }
      continue;
    }
    for (let block = title.parentElement; block && panel.contains(block); block = block.parentElement) {
      const numbers = new Set(
        texts
          .filter((node) => block.contains(node) && follows(title, node))
          .map((node) => phoneNumber(node.data))
          .filter((number) => number !== ""),
      );
      if (numbers.size === 1) card.number = numbers.values().next().value;
      if (numbers.size > 0 || block === panel) break;
    }
    return card;
  }
  return card;
};

const contactRetryMs = 4500;
// A chat is opened in the drawer at most this often per lookup record
// (again only after a drawer that showed no number).
const contactAttempts = 2;

// Whether the chat's messages name senders other than its title: a
// group's, whose drawer has no number to read.
const namesMembers = (main, label) => {
  const contact = normalizedSender(label);
  for (const element of all(main, "[data-pre-plain-text]")) {
    const sender = (element.getAttribute("data-pre-plain-text") || "").replace(/^\s*\[[^\]]*\]\s*/, "");
    const name = normalizedSender(sender);
    if (name && name !== contact && !/^(你|You)$/i.test(name)) return true;
  }
  return false;
};

// The title of the chat list's selected entry ("" when none): WhatsApp
// draws the entry anew as it likes, its title stays.
const selectedChatTitle = () => {
  const selected = document.querySelector('#pane-side [aria-selected="true"],#pane-side [aria-current="true"]');
  if (!selected) return "";
  const titled = first(selected, "[title]");
  return tidy(titled ? titled.getAttribute("title") : sourceText(selected).split("\n")[0]);
};

// The contact's number from WhatsApp's contact-info panel, remembered in
// one lookup record per open chat. The record lasts while the chat does:
// the same jid (or none), title and selected chat-list entry, whatever
// elements WhatsApp draws them with (element identity is no chat identity).
// Only snapshots open or read the panel, and a panel the assistant opened is
// closed again, whatever it showed.
const resolveCurrentContact = (chat, observedJid, { action, resolveContactNumber }) => {
  const { main, header, label, contactTrigger } = chat;
  const anchor = first(main, '.message-in,.message-out,[data-testid="msg-container"],[data-pre-plain-text]');
  if (!anchor || !label) return "";
  const selection = selectedChatTitle();
  let record = pageRecord("contactLookup");
  if (
    !record ||
    record.jid !== observedJid ||
    record.label !== label ||
    (record.selection && selection && record.selection !== selection)
  ) {
    record = {
      jid: observedJid,
      label,
      selection,
      previousCard: record ? (record.cardHeading ?? null) : null,
      retryAfter: record && record.startedAt && !record.number ? record.startedAt + contactRetryMs : 0,
      startedAt: 0,
      attempts: 0,
      group: false,
      number: "",
      cardHeading: undefined,
    };
    keepPageRecord("contactLookup", record);
  }
  if (record.number) return record.number;
  if (action !== "@ACTION_SNAPSHOT@") return "";
  const now = performance.now();
  const openedByUs = record.startedAt > 0 && now - record.startedAt < contactRetryMs;
  const card = contactInfo(main, label, openedByUs);
  record.cardHeading = card ? card.heading : undefined;
  if (!card) record.previousCard = null;
  if (card && card.heading !== record.previousCard) {
    if (card.number && card.texts.some((node) => tidy(node.data) === tidy(label))) record.number = card.number;
    if (card.group) record.group = true;
    if (openedByUs) {
      card.close.click();
      chat.clicked = true;
      // A contact's drawer that showed no number may be asked once more.
      if (!record.number && !record.group) {
        record.retryAfter = record.startedAt + contactRetryMs;
        record.startedAt = 0;
      }
    }
    if (record.number) return record.number;
  }
  if (
    (observedJid !== undefined || resolveContactNumber || chat.keyedOnly) &&
    !card &&
    !record.startedAt &&
    !record.group &&
    record.attempts < contactAttempts &&
    now >= record.retryAfter &&
    contactTrigger &&
    header.contains(contactTrigger) &&
    visible(contactTrigger) &&
    !namesMembers(main, label)
  ) {
    record.startedAt = now || 1;
    record.attempts += 1;
    contactTrigger.click();
    chat.clicked = true;
  }
  return "";
};

// Wire rows and the other rows are each found in document order (a wire
// row whose node moved to a voice element stays in place: that element
// holds its old node), so one merge puts them in order.
const mergeInOrder = (left, right) => {
  const merged = [];
  let i = 0;
  let j = 0;
  while (i < left.length && j < right.length) {
    merged.push(follows(right[j].node, left[i].node) ? right[j++] : left[i++]);
  }
  return merged.concat(left.slice(i), right.slice(j));
};

// The chat header's title element, contact-info control and label (the
// title, the control's label without its prefix, or the header's first
// line), as chat discovery and the voice-note chat test read them.
export const readHeader = (header) => {
  const labelNode =
    first(header, 'span[title], [data-testid="conversation-info-header-chat-title"]') ||
    first(header, '[role="button"] span[dir="auto"]');
  const contactButton = first(
    header,
    '[aria-label^="联系人信息"],[aria-label^="聯絡人資訊"],[aria-label^="Contact info" i],' +
      '[title="联系人信息"],[title="聯絡人資訊"],[title="Contact info" i]',
  );
  const contactLabel = contactButton
    ? (contactButton.getAttribute("aria-label") || "").replace(
        /^(联系人信息|聯絡人資訊|Contact information|Contact info)\s*/i,
        "",
      )
    : "";
  const label = (
    [
      labelNode ? labelNode.getAttribute("title") : "",
      labelNode ? readText(labelNode) : "",
      contactLabel,
      header ? (header.innerText || "").split("\n")[0] : "",
    ].find((value) => !!value) || ""
  )
    .trim()
    .slice(0, 160);
  return { labelNode, contactButton, label };
};

// The elements that may be messages: the bubbles, and the rows that hold
// none (a row around a bubble is the bubble's). One plain query finds both
// in document order, where each element's descendants follow it straight
// away; a :has() test of every row costs several times the whole query.
// The candidates with what `closest(".message-out")` and
// `closest(".message-in")` would say of each (`outbound`, `inbound`): the
// query's list holds every bubble of the chat, so the bubbles around an
// element are the ones before it in the list that contain it.
const messageCandidates = (main, found, aroundMain) => {
  // Class names match without regard to case in a quirks-mode document.
  const hasClass =
    document.compatMode === "CSS1Compat"
      ? (element, name) => element.classList.contains(name)
      : (element, name) => element.matches("." + name);
  const outs = [];
  const ins = [];
  const candidates = [];
  for (let i = 0; i < found.length; i += 1) {
    const element = found[i];
    while (outs.length > 0 && !outs[outs.length - 1].contains(element)) outs.pop();
    while (ins.length > 0 && !ins[ins.length - 1].contains(element)) ins.pop();
    const out = hasClass(element, "message-out");
    const into = hasClass(element, "message-in");
    if (out) outs.push(element);
    if (into) ins.push(element);
    let candidate = out || into;
    if (element.getAttribute("role") === "row") {
      candidate = true;
      for (let j = i + 1; j < found.length && candidate && element.contains(found[j]); j += 1) {
        candidate = !hasClass(found[j], "message-in") && !hasClass(found[j], "message-out");
      }
    }
    if (candidate) {
      candidates.push({
        element,
        outbound: aroundMain.outbound || outs.length > 0,
        inbound: aroundMain.inbound || ins.length > 0,
      });
    }
  }
  return candidates;
};
const selfLabelSelector = '[aria-label*="你"],[aria-label*="You"]';
const selfWord = /你|You/;
const selfLabel = /^(你|You)[:：]/;
const selfSender = /^\s*\[[^\]]+\]\s*(你|You)[:：]/;
// A candidate's own label and those of the elements inside it.
const labelsOf = (element, metadata) => [
  metadata,
  ...all(element, "[aria-label]").map((node) => node.getAttribute("aria-label")),
];

// The chat's identity: its jid and number from the wire ids, else from the
// contact drawer or the title; without any, the title alone names the chat
// (key "|" + title), for every action alike.
const chatIdentity = (chat, observedJid, request) => {
  const { label } = chat;
  const wirePhone = observedJid !== undefined ? (wirePhonePattern.exec(observedJid) || [])[1] || "" : "";
  let phone = wirePhone;
  if (!phone && observedJid !== undefined && privateIdPattern.test(observedJid)) {
    phone = resolveCurrentContact(chat, observedJid, request);
  } else if (!phone && observedJid === undefined) {
    phone = phoneNumber(label) || resolveCurrentContact(chat, undefined, request);
  }
  const jid = observedJid !== undefined ? observedJid : phone ? phone + "@c.us" : "";
  return { phone, jid, chatKey: jid + "|" + label };
};

// The open chat's key read afresh as discovery names it, without opening or
// reading the contact drawer: what an operation running in timers compares
// with the key it started in.
export const openChatKey = () => {
  const main = findMain();
  if (!main) return "";
  const identified = all(main, "[data-id],[data-message-id]");
  let observedJid;
  for (let index = identified.length - 1; index >= 0 && observedJid === undefined; index -= 1) {
    const row = wireRow(identified[index]);
    if (row) observedJid = row.jid;
  }
  const header = first(main, "header");
  const { labelNode, contactButton, label } = readHeader(header);
  const contactTrigger = contactButton || (labelNode ? labelNode.closest('button,[role="button"]') : null);
  const keyedOnly = observedJid === undefined && identified.some((node) => bareKeyPattern.test(messageIdOf(node)));
  const chat = { main, header, labelNode, contactButton, contactTrigger, label, keyedOnly };
  const lookOnly = { action: "", resolveContactNumber: false };
  return label || observedJid !== undefined ? chatIdentity(chat, observedJid, lookOnly).chatKey : "";
};

// The rows of the open chat as discovery last found them, kept while they
// still say what the conversation panel shows. A MutationObserver on the
// panel keeps its changes, and the next request reads again only the rows
// they touched (`patchLists`, `patchRows`): a row is the outermost element
// of the kinds discovery looks at (message ids, bubbles, rows) around a
// change, or one added to the panel; everything inside it is found again,
// its old rows give way to the new ones and the other rows stay. Whenever
// the changes could say more than that (a changed attribute outside any
// row, a node moved, a row without a message id among them, too many
// changes or rows, the whole chat drawn anew), the record is stale and
// everything is found again. Rows are kept for one panel element and for
// the identity they were found with (jid, label, chat key and the bubbles
// around the panel), so another chat never gets them; the identity itself
// is read afresh on every request.
// Changes of translation notes alone (written, restyled or removed by the
// assistant) leave the rows as they were: discovery reads no note (texts
// skip them, and no selector of it matches one), except for the labels of
// a row's elements, where a note's label could only equal a contact named
// like it (`noteLabels`; such a chat takes every change as one).
const noteLabels = new Set(["译文", "引用译文", "语音原文和译文"]);
const changedInNote = (node) => {
  const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
  return !!element && !!element.closest(noteSelector);
};
const isNote = (node) => node.nodeType === Node.ELEMENT_NODE && node.hasAttribute("data-nobrel-translation");
const noteOnly = (change) =>
  changedInNote(change.target) ||
  (change.type === "childList" &&
    Array.prototype.every.call(change.addedNodes, isNote) &&
    Array.prototype.every.call(change.removedNodes, isNote));
// More changes than this between two requests are read as the chat drawn
// anew: finding everything costs less than following each.
const changeLimit = 64;
const recordChanges = (record, records) => {
  for (let i = 0; i < records.length && !record.stale; i += 1) {
    if (noteOnly(records[i])) record.notesChanged = true;
    else if (record.changes.push(records[i]) > changeLimit) markStale(record);
  }
};
// A stale record stops observing: a busy chat's changes are not recorded
// until the next request.
const markStale = (record) => {
  record.stale = true;
  record.changes = [];
  record.observer.disconnect();
};
const unchangedPanel = (main) => {
  const kept = pageRecord("chatRows");
  if (kept && kept.main === main) {
    recordChanges(kept, kept.observer.takeRecords());
    if (!kept.stale) return kept;
  }
  if (kept) markStale(kept);
  const record = {
    main,
    stale: false,
    notesChanged: false,
    changes: [],
    observer: null,
    found: null,
    listed: false,
    rows: null,
  };
  record.observer = new MutationObserver((records) => recordChanges(record, records));
  record.observer.observe(main, { subtree: true, childList: true, attributes: true, characterData: true });
  keepPageRecord("chatRows", record);
  return record;
};
// Whether the record still holds what the panel shows, after the identity
// was read (which may have clicked the contact's controls): any change
// since the rows were patched makes it stale.
const stillUnchanged = (record) => {
  recordChanges(record, record.observer.takeRecords());
  if (record.changes.length > 0) markStale(record);
  if (record.notesChanged && noteLabels.has(normalizedSender(record.identity ? record.identity.label : "")))
    markStale(record);
  return !record.stale;
};

// The elements discovery looks at: message ids, bubbles and rows.
const bubbleOrRowSelector = '.message-in,.message-out,[role="row"]';
const foundSelector = "[data-id],[data-message-id]," + bubbleOrRowSelector;
const holdsId = (element) => element.hasAttribute("data-id") || element.hasAttribute("data-message-id");
// The message-id elements among `found` and their wire rows.
const listsOf = (found) => {
  const messageElements = [];
  for (let i = 0; i < found.length; i += 1) if (holdsId(found[i])) messageElements.push(found[i]);
  return { messageElements, wireRows: messageElements.map(wireRow).filter(Boolean) };
};
// Everything found again: the panel's lists as a query over it reads them.
const listPanel = (record) => {
  record.found = record.main.querySelectorAll(foundSelector);
  // The wire rows as read now; each request that finds rows gets copies
  // (the row walk moves a row's node and sets its quote).
  Object.assign(record, listsOf(record.found));
  record.listed = true;
  record.changes = [];
  record.rows = null;
};
// The outermost element of `foundSelector` around `node` (itself
// included) inside `main`; undefined when the node is no longer inside it.
const unitAround = (node, main) => {
  let unit = null;
  for (let up = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement; up; up = up.parentElement) {
    if (up === main) return unit;
    if (up.matches(foundSelector)) unit = up;
  }
  return undefined;
};
// The range [start, end) of a list in document order whose items' nodes
// lie in `unit` (an empty range where they would be); null when an item's
// node holds the unit (the list no longer fits the panel).
const rangeIn = (list, nodeOf, unit) => {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    const node = nodeOf(list[middle]);
    if (node !== unit && node.contains(unit)) return null;
    if (!unit.contains(node) && unit.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING) low = middle + 1;
    else high = middle;
  }
  let end = low;
  while (end < list.length && unit.contains(nodeOf(list[end]))) end += 1;
  return [low, end];
};
const visibleId = (row) => row.id.startsWith("visible-");
// More message elements than this in the rows to read again: the chat was
// drawn anew.
const unitElementLimit = 2000;
// The kept lists brought up to the panel's changes; the units (rows) to
// read again, or null when everything must be found again.
const patchLists = (record) => {
  const { main, changes } = record;
  record.changes = [];
  const touched = new Set();
  let removed = false;
  for (const change of changes) {
    // Rows taken out (inside a row or around rows) leave the lists below;
    // a node put back elsewhere would leave them out of order.
    const removedNodes = change.type === "childList" ? change.removedNodes : [];
    for (const node of removedNodes) {
      if (node.nodeType !== Node.ELEMENT_NODE || !(node.matches(foundSelector) || node.querySelector(foundSelector)))
        continue;
      if (node.isConnected) return null;
      removed = true;
    }
    const unit = unitAround(change.target, main);
    // A node since taken out of the panel: its removal is a change of its own.
    if (unit === undefined) continue;
    if (unit) {
      touched.add(unit);
      continue;
    }
    // Outside any row: an attribute may make a row, a bubble or an id of
    // an element around rows; text does not reach any row.
    if (change.type === "attributes") return null;
    if (change.type !== "childList") continue;
    for (const node of change.addedNodes) {
      if (node.nodeType !== Node.ELEMENT_NODE) continue;
      const around = unitAround(node, main);
      if (around === undefined) continue;
      if (around) {
        touched.add(around);
        continue;
      }
      const inside = node.querySelectorAll(foundSelector);
      if (inside.length > unitElementLimit) return null;
      let outer = null;
      for (let i = 0; i < inside.length; i += 1) {
        if (outer && outer.contains(inside[i])) continue;
        outer = inside[i];
        touched.add(outer);
      }
    }
  }
  if (removed) {
    const inPanel = (node) => node.isConnected && main.contains(node);
    if (record.rows.some((row) => !inPanel(row.node) && visibleId(row))) return null;
    record.rows = record.rows.filter((row) => inPanel(row.node));
    record.messageElements = record.messageElements.filter(inPanel);
    record.wireRows = record.wireRows.filter((row) => inPanel(row.node));
  }
  // The touched rows as they lie now: each the outermost one around it.
  const units = new Set();
  for (const node of touched) {
    const unit = unitAround(node, main);
    if (unit) units.add(unit);
  }
  let elements = 0;
  const patched = [];
  for (const unit of units) {
    const found = [unit, ...unit.querySelectorAll(foundSelector)];
    elements += found.length;
    if (elements > unitElementLimit) return null;
    const lists = listsOf(found);
    const held = rangeIn(record.messageElements, (element) => element, unit);
    const wired = rangeIn(record.wireRows, (row) => row.node, unit);
    if (!held || !wired) return null;
    record.messageElements.splice(held[0], held[1] - held[0], ...lists.messageElements);
    record.wireRows.splice(wired[0], wired[1] - wired[0], ...lists.wireRows);
    patched.push({ unit, found, ...lists });
  }
  record.found = null;
  return patched;
};
// The kept rows with those of the patched units read again; false when a
// row without a message id is among them (its id counts the rows showing
// the same, all over the chat).
const patchRows = (record, patched, read) => {
  for (const unit of patched) {
    const range = rangeIn(record.rows, (row) => row.node, unit.unit);
    if (!range) return false;
    if (record.rows.slice(range[0], range[1]).some(visibleId)) return false;
    const rows = read(unit);
    if (rows.some(visibleId)) return false;
    record.rows.splice(range[0], range[1] - range[0], ...rows);
  }
  return true;
};

const finished = (chat, rows, { observedJid, phone, jid, chatKey, voiceKeys }, action, key) => {
  if (!jid && !chat.label) return { status: "no-chat" };
  if (action !== "@ACTION_SNAPSHOT@" && key !== chatKey) return { status: "chat-changed" };
  return {
    status: "",
    ...chat,
    rows,
    observedJid,
    phone,
    jid,
    chatKey,
    voiceKeys,
  };
};

// The rows among `lists` (the found elements, message elements and wire
// rows of the panel, or of one row of it, `scope`) for the chat `jid`.
const readRows = (main, scope, lists, { jid, label, aroundMain, voiceKeys }) => {
  const wireRows = lists.wireRows.map((row) => ({ ...row }));
  // A chat without any quote (most) needs no look for one in each row.
  // The quotes and the elements labelled with 你 or You, from one query.
  const quoteOrSelf = scope.querySelectorAll(narrowed(labelledOrMedia, quoteSelector) + "," + selfLabelSelector);
  let quotes = false;
  const selfLabels = [];
  for (let i = 0; i < quoteOrSelf.length; i += 1) {
    const element = quoteOrSelf[i];
    if (!quotes && element.matches(quoteSelector)) quotes = true;
    if (element.matches(selfLabelSelector)) selfLabels.push(element);
  }
  const quoteOf = (node) => (quotes ? findQuote(node) : null);
  const rows = (jid ? wireRows.filter((row) => row.jid === jid) : wireRows).map((row) => {
    row.quote = quoteOf(row.node);
    return row;
  });

  // Rows without wire ids. Coverage is looked up by node: the panel's
  // elements are visited in document order, so a row made here can only
  // lie around a later element, and only wire rows can lie inside one.
  const rowOf = new Map(rows.map((row) => [row.node, row]));
  // Messages of another account's wire ids stay out of the chat's rows.
  const chatRows = new Set(rows);
  const dropped = new Set(wireRows.filter((row) => !chatRows.has(row)).map((row) => row.node));
  // Only a wire row's node can lie inside an element not yet visited, so
  // without wire rows nothing inside needs a look.
  const wired = rowOf.size > 0 || dropped.size > 0;
  const covering = (element) => {
    if (rowOf.size === 0 && dropped.size === 0) return null;
    for (let up = element.parentElement; up && up !== main.parentElement; up = up.parentElement) {
      const row = rowOf.get(up);
      if (row) return { row, inside: false };
      if (dropped.has(up)) return { row: null, inside: false };
    }
    if (!wired) return null;
    for (const inner of element.querySelectorAll("[data-id],[data-message-id]")) {
      const row = rowOf.get(inner);
      if (row) return { row, inside: true };
      if (dropped.has(inner)) return { row: null, inside: true };
    }
    return null;
  };
  // The elements holding a label with 你 or You inside them, from one query
  // over the chat (most rows hold none).
  const selfLabelled = new Set();
  for (const node of selfLabels) {
    for (let up = node.parentElement; up && up !== main && !selfLabelled.has(up); up = up.parentElement) {
      selfLabelled.add(up);
    }
  }
  const contact = normalizedSender(label);
  const counts = new Map();
  const others = [];
  let holders = null;
  const candidates = messageCandidates(main, lists.found, aroundMain);
  for (const candidate of candidates) {
    const element = candidate.element;
    if (rowOf.has(element) || dropped.has(element)) continue;
    const cover = covering(element);
    if (cover) {
      const row = cover.row;
      if (
        row &&
        cover.inside &&
        element.querySelector(voiceSelector) &&
        (!ownElement(row, voiceSelector) || !row.node.matches(".message-in,.message-out"))
      ) {
        rowOf.delete(row.node);
        row.node = element;
        row.quote = quoteOf(element);
        rowOf.set(element, row);
      }
      continue;
    }
    const senderElement = first(element, "[data-pre-plain-text]");
    const sender = senderElement ? senderElement.getAttribute("data-pre-plain-text") || "" : "";
    const metadata = element.getAttribute("aria-label") || "";
    let labels = null;
    // Only a label holding 你 or You can say "You:", and most rows have none.
    let outbound = candidate.outbound;
    if (!outbound && (selfWord.test(metadata) || selfLabelled.has(element))) {
      labels = labelsOf(element, metadata);
      outbound = labels.some((value) => selfLabel.test(value.trim()));
    }
    if (!outbound) outbound = selfSender.test(sender);
    let countsAsMessage = outbound || candidate.inbound;
    if (!countsAsMessage && contact !== "") {
      labels = labels || labelsOf(element, metadata);
      countsAsMessage = labels.some((value) => normalizedSender(value) === contact);
    }
    if (!countsAsMessage) countsAsMessage = !!senderElement && !!element.querySelector(bodySelector);
    if (!countsAsMessage) countsAsMessage = label !== "" && (sender.includes(label) || metadata.startsWith(label));
    if (!countsAsMessage) continue;
    let rowId = bareKeyOf(element, main, holders || (holders = new Set(lists.messageElements)));
    if (!rowId) {
      const stable = messageIdOf(element);
      const keyText = stable || sender + "|" + metadata + "|" + sourceText(element);
      const hash = signature(keyText);
      const n = counts.get(hash) || 0;
      counts.set(hash, n + 1);
      rowId = "visible-" + hash + "-" + n;
      if (!stable && element.querySelector(voiceSelector)) {
        const kept = voiceKeys.nodes.get(element);
        if (kept) rowId = kept;
        else voiceKeys.nodes.set(element, rowId);
      }
    }
    const row = { node: element, inbound: !outbound, jid, id: rowId, quote: quoteOf(element) };
    others.push(row);
    rowOf.set(element, row);
  }
  return mergeInOrder(rows, others);
};

// The open chat: its panel, header, label, identity and message rows.
// Answers { status } instead when there is no chat or it is not the one
// the request names.
export const discover = (request) => {
  const { action, key } = request;
  const main = findMain();
  if (!main) return { status: "no-chat" };

  // One query over the chat finds the elements with message ids and the
  // candidates for rows (each whole-chat query costs a walk over every
  // element of a long chat); after changes inside rows, only the rows they
  // touched are read again.
  const panel = unchangedPanel(main);
  const changed = panel.changes.length > 0;
  const patched = panel.listed && changed && panel.rows ? patchLists(panel) : null;
  if (!panel.listed || (changed && !patched)) listPanel(panel);
  // The 2026 page: message keys without any chat id.
  const keyedOnly =
    panel.wireRows.length === 0 && panel.messageElements.some((node) => bareKeyPattern.test(messageIdOf(node)));

  const header = first(main, "header");
  const { labelNode, contactButton, label } = readHeader(header);
  const contactTrigger = contactButton || (labelNode ? labelNode.closest('button,[role="button"]') : null);

  const chat = { main, header, labelNode, contactButton, contactTrigger, label, keyedOnly };

  const observedJid = panel.wireRows.length ? panel.wireRows[panel.wireRows.length - 1].jid : undefined;
  const { phone, jid, chatKey } = chatIdentity(chat, observedJid, request);

  if (action === "@ACTION_SNAPSHOT@" && pageRecord("translationGuard")) {
    const guard = pageRecord("translationGuard");
    if (guard.activeKey !== chatKey) guard.conflict = null;
    guard.activeKey = chatKey;
  }

  if (!pageRecord("voiceKeys")) keepPageRecord("voiceKeys", { chatKey: "", nodes: new WeakMap() });
  const voiceKeys = pageRecord("voiceKeys");
  if (voiceKeys.chatKey !== chatKey) {
    voiceKeys.chatKey = chatKey;
    voiceKeys.nodes = new WeakMap();
  }

  const aroundMain = { outbound: !!main.closest(".message-out"), inbound: !!main.closest(".message-in") };
  const identity = { jid, label, chatKey, ...aroundMain };
  const same = (kept) => Object.keys(identity).every((name) => kept[name] === identity[name]);
  if (!stillUnchanged(panel) || chat.clicked) {
    markStale(panel);
  } else if (panel.rows && same(panel.identity)) {
    const context = { jid, label, aroundMain, voiceKeys };
    if (!patched || patchRows(panel, patched, (unit) => readRows(main, unit.unit, unit, context))) {
      return finished(chat, panel.rows, { observedJid, phone, jid, chatKey, voiceKeys }, action, key);
    }
  }
  // A click on the contact's controls may have drawn the chat anew since.
  const found = panel.stale || !panel.found ? main.querySelectorAll(foundSelector) : panel.found;
  const lists = panel.stale ? { found, ...listsOf(found) } : { ...panel, found };
  const ordered = readRows(main, main, lists, { jid, label, aroundMain, voiceKeys });

  if (!panel.stale) {
    panel.rows = ordered;
    panel.identity = identity;
  }
  return finished(chat, ordered, { observedJid, phone, jid, chatKey, voiceKeys }, action, key);
};
