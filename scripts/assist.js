// The assistant inside WhatsApp Web. One function of one request object,
// evaluated whole in the pane's document for every request; what it has to
// remember between requests lives in globals of that document (the
// __nobrel… and __korvel… names below), which go when the document reloads.
// It only reads WhatsApp's page (ids, test ids, icons, ARIA attributes in
// Simplified Chinese, Traditional Chinese and English) and clicks controls
// with click(); it never calls WhatsApp's own code. Every lookup tolerates a
// missing element. Two page shapes are read side by side: the one with wire
// ids in data-id ("false_<chat id>_<key>"), and the one of 2026 whose data-id
// holds the bare message key and where no attribute names the chat.
function (request) {
  "use strict";
  const whatsappOrigin = "@WHATSAPP_ORIGIN@";
  const {
    action = "",
    key = "",
    id = "",
    text = "",
    items = [],
    file = null,
    observeAudio = false,
    resolveContactNumber = false,
    language = "zh",
  } = request || {};

  // ===== Shared helpers ====================================================

  const directionMarks = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  const tidy = (value) => String(value ?? "").replace(directionMarks, "").trim();

  // A phone number as the contact's label or the contact-info panel writes
  // it: a plus sign and digits with the usual separators; 7 to 15 digits.
  const phoneNumber = (value) => {
    const tidied = tidy(value);
    if (!/^\+[\d\s().\u2010-\u2015\u2212-]+$/.test(tidied)) return "";
    const digits = tidied.replace(/\D/g, "");
    return /^[1-9]\d{6,14}$/.test(digits) ? digits : "";
  };

  const normalizedSender = (value) => String(value ?? "").replace(/[\s:：\u200e\u200f\u202a-\u202e]/g, "");

  // 32-bit FNV-1a over the first UTF-16 unit of each code point, base 36.
  const signature = (value) => {
    let hash = 0x811c9dc5;
    for (const character of String(value ?? "")) {
      hash ^= character.charCodeAt(0);
      hash = Math.imul(hash, 0x01000193);
    }
    return (hash >>> 0).toString(36);
  };

  const hasRect = (element) => !!element && element.getClientRects().length > 0;
  // On screen for the sign-in and sign-out checks.
  const shown = (element) => hasRect(element) && !element.closest('[aria-hidden="true"]');
  // On screen for the contact-info reading.
  const visible = (element) => hasRect(element) && !element.closest('[aria-hidden="true"],[hidden]');
  const first = (root, selector) => (root ? root.querySelector(selector) : null);
  const all = (root, selector) => (root ? Array.from(root.querySelectorAll(selector)) : []);
  const follows = (a, b) => !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);

  const textNodes = (root) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const found = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) found.push(node);
    return found;
  };

  // --- selectors of WhatsApp's page ---
  const footerSelector =
    'footer [contenteditable="true"], [contenteditable="true"][aria-placeholder="输入消息"], ' +
    '[contenteditable="true"][aria-placeholder="Type a message"]';
  // The 2026 page's message list, a second way to the conversation panel.
  const messageListSelector = '[data-scrolltracepolicy="wa.web.conversation.messages"]';
  const voicePlaySelector =
    '[aria-label="播放语音消息"],[aria-label="暂停语音消息"],[aria-label="Play voice message" i],' +
    '[aria-label="Pause voice message" i],[data-icon="audio-play"],[data-icon="audio-pause"],' +
    '[data-icon="ptt-play"],[data-icon="ptt-pause"],[data-testid="ptt-play"],[data-testid="audio-play"]';
  const voiceSelector =
    voicePlaySelector + ',audio,[aria-label="语音留言进度滑块"],[data-testid="audio-player"]';
  const videoPlaySelector =
    '[aria-label="播放视频"],[aria-label="Play video" i],[data-testid="video-play"],[data-icon="video-play"],' +
    '[data-testid="video-thumb"],[data-testid="video-thumbnail"],[data-testid="video-content"],' +
    '[data-testid="video-msg"],video' +
    // The 2026 video bubble before playback: only its play icon.
    ',[data-icon="media-play"]';
  const videoSelector = videoPlaySelector + ',video,[data-testid="video-content"],[data-testid="video-msg"]';
  const viewOnceSelector = '[data-icon*="view-once"],[data-testid*="view-once"],[aria-label*="仅限查看一次"]';
  const quoteSelector =
    '[data-testid="quoted-message"],[data-testid="quoted-message-container"],[data-testid="quoted-msg"],' +
    '[aria-label^="引用的消息"],[aria-label="引用消息"],[aria-label^="Quoted message" i]';
  const bodySelector =
    '[data-testid="msg-text"],[data-testid="message-text"],[data-testid="media-caption"],.selectable-text';
  const noteSelector = "[data-nobrel-translation]";
  // Emoji in 2026 message bodies are images that carry their text.
  const emojiSelector = "img[data-plain-text]";

  // --- WhatsApp's ids ---
  // The server tag WhatsApp's wire ids give individual accounts.
  const individualServer = "s.whatsapp.net";
  const escaped = (value) => value.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const serverTags = ["c.us", individualServer, "lid", "hosted", "hosted.lid", "g.us", "broadcast", "newsletter"];
  const wireIdPattern = new RegExp(
    "^(true|false)_([0-9-]{5,42}(?::\\d+)?@(?:" + serverTags.map(escaped).join("|") + "))" +
      "_([A-Za-z0-9_.=+/-]{8,180})(?:_|$)",
  );
  const wirePhonePattern = new RegExp(
    "^([1-9]\\d{6,14})(?::\\d+)?@(?:" + ["c.us", individualServer, "hosted"].map(escaped).join("|") + ")$",
  );
  const privateIdPattern = /^\d+(?::\d+)?@(?:hosted\.)?lid$/;
  // A 2026 data-id: the message key alone, in hex.
  const bareKeyPattern = /^[0-9A-Fa-f]{12,64}$/;
  const messageIdOf = (element) => element.getAttribute("data-id") || element.getAttribute("data-message-id") || "";

  const wireRow = (node) => {
    const match = wireIdPattern.exec(messageIdOf(node));
    return match ? { node, inbound: match[1] === "false", jid: match[2], id: match[3], quote: null } : null;
  };

  // The bare key that names a message element of the 2026 page: its own
  // data-id, else that of the nearest element around it inside the panel,
  // else that of the first element inside it.
  const bareKeyOf = (element, main) => {
    const own = messageIdOf(element);
    if (own) return bareKeyPattern.test(own) ? own : "";
    const around = element.parentElement && element.parentElement.closest("[data-id],[data-message-id]");
    if (around && main.contains(around)) return bareKeyPattern.test(messageIdOf(around)) ? messageIdOf(around) : "";
    const inside = first(element, "[data-id],[data-message-id]");
    return inside && bareKeyPattern.test(messageIdOf(inside)) ? messageIdOf(inside) : "";
  };

  // --- readers of message elements ---
  const noteOrEmojiSelector = noteSelector + "," + emojiSelector;
  const sourceText = (node, formatted = true) => {
    if (!node) return "";
    // One query for both (most texts have neither).
    if (!node.querySelector(noteOrEmojiSelector)) {
      const rendered = formatted ? node.innerText || "" : "";
      return (rendered || node.textContent || "").trim();
    }
    const copy = node.cloneNode(true);
    for (const note of copy.querySelectorAll(noteSelector)) note.remove();
    for (const image of copy.querySelectorAll(emojiSelector)) {
      image.replaceWith(document.createTextNode(image.getAttribute("data-plain-text") || ""));
    }
    return (copy.textContent || "").trim();
  };

  const findQuote = (node) => {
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

  const readParts = (node, quote) => {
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
          '[data-testid="quoted-message-text"],[data-testid="quoted-msg-text"],.selectable-text,.copyable-text',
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

  const ownElement = (row, selector) => {
    // The first match is the answer unless it lies in the quote (the common
    // case, and the one snapshots of long chats pay for).
    const hit = row.node.querySelector(selector);
    if (!hit || !row.quote || !row.quote.contains(hit)) return hit;
    return all(row.node, selector).find((element) => !row.quote.contains(element)) || null;
  };

  // ===== Chat discovery ====================================================

  // The conversation panel: WhatsApp's own id, else the nearest block around
  // the composer (or the 2026 message list) that holds a header and rows.
  const findMain = () => {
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
  const closePattern = /^(关闭|關閉|Close)$/i;
  // The 2026 drawer's close control may carry only its icon.
  const closeIconSelector =
    '[data-icon="x"],[data-icon="x-refreshed"],[data-icon="x-alt"],[data-icon="close"],[data-icon="close-refreshed"]';
  const phoneSectionPattern =
    /^(状态和电话号码|状态与电话号码|狀態和電話號碼|關於和電話號碼|關於與電話號碼|电话号码|電話號碼|About and phone number|Phone number)$/i;

  const closeControlIn = (panel) => {
    const controls = all(panel, 'button,[role="button"]').filter(visible);
    return (
      controls.find((control) =>
        closePattern.test(tidy(control.getAttribute("aria-label") ?? control.getAttribute("title") ?? "")),
      ) ||
      controls.find(
        (control) =>
          !tidy(control.getAttribute("aria-label") ?? control.getAttribute("title") ?? "") &&
          control.querySelector(closeIconSelector),
      ) ||
      null
    );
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
  // and the one phone number of its phone section.
  const contactInfo = (main, label) => {
    const heading = all(document, 'h1,h2,h3,[role="heading"]').find(
      (element) => visible(element) && headingPattern.test(tidy(element.textContent)),
    );
    if (!heading) return null;
    let card = null;
    for (
      let panel = heading.parentElement;
      panel && panel !== document.body && !panel.contains(main);
      panel = panel.parentElement
    ) {
      const close = closeControlIn(panel);
      if (!close) continue;
      const texts = textNodes(panel).filter((node) => visible(node.parentElement));
      card = { heading, close, texts, number: "" };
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

  // The contact's number from WhatsApp's contact-info panel, remembered in
  // one lookup record per open chat. Only snapshots open or read the panel.
  const resolveCurrentContact = (chat, observedJid) => {
    const { main, header, label, contactTrigger } = chat;
    const anchor = first(main, '.message-in,.message-out,[data-testid="msg-container"],[data-pre-plain-text]');
    if (!anchor || !label) return "";
    const selection = document.querySelector('#pane-side [aria-selected="true"],#pane-side [aria-current="true"]');
    let record = window.__korvelContactLookup;
    const otherSelection = (old) => !!(old.selection && selection && old.selection !== selection);
    if (observedJid !== undefined && record && record.jid === observedJid && record.number) return record.number;
    // Without a jid in the page the chat is the same while its header, label
    // and selection are: the number stays when older messages load above.
    if (
      observedJid === undefined &&
      record &&
      record.jid === undefined &&
      record.number &&
      record.header === header &&
      record.label === label &&
      !otherSelection(record)
    ) {
      return record.number;
    }
    if (
      !record ||
      record.jid !== observedJid ||
      record.header !== header ||
      record.label !== label ||
      !main.contains(record.anchor) ||
      otherSelection(record)
    ) {
      record = {
        jid: observedJid,
        header,
        label,
        anchor,
        selection,
        previousCard: record ? (record.cardHeading ?? null) : null,
        retryAfter: record && record.startedAt && !record.number ? record.startedAt + contactRetryMs : 0,
        startedAt: 0,
        number: "",
        cardHeading: undefined,
      };
      window.__korvelContactLookup = record;
    }
    if (record.number) return record.number;
    if (action !== "snapshot") return "";
    const card = contactInfo(main, label);
    record.cardHeading = card ? card.heading : undefined;
    if (!card) record.previousCard = null;
    const now = performance.now();
    const openedByUs = record.startedAt > 0 && now - record.startedAt < contactRetryMs;
    if (
      card &&
      card.number &&
      card.heading !== record.previousCard &&
      card.texts.some((node) => tidy(node.data) === tidy(label))
    ) {
      record.number = card.number;
      if (openedByUs) card.close.click();
      return card.number;
    }
    if (
      (observedJid !== undefined || resolveContactNumber || chat.keyedOnly) &&
      !card &&
      !record.startedAt &&
      now >= record.retryAfter &&
      contactTrigger &&
      header.contains(contactTrigger) &&
      visible(contactTrigger)
    ) {
      record.startedAt = now || 1;
      contactTrigger.click();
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
  const readHeader = (header) => {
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
        labelNode ? labelNode.textContent : "",
        contactLabel,
        header ? (header.innerText || "").split("\n")[0] : "",
      ].find((value) => !!value) || ""
    )
      .trim()
      .slice(0, 160);
    return { labelNode, contactButton, label };
  };

  // The open chat: its panel, header, label, identity and message rows.
  // Answers { status } instead when there is no chat or it is not the one
  // the request names.
  const discover = () => {
    const main = findMain();
    if (!main) return { status: "no-chat" };

    const messageElements = all(main, "[data-id],[data-message-id]");
    const wireRows = messageElements.map(wireRow).filter(Boolean);
    // The 2026 page: message keys without any chat id.
    const keyedOnly = wireRows.length === 0 && messageElements.some((node) => bareKeyPattern.test(messageIdOf(node)));

    const header = first(main, "header");
    const { labelNode, contactButton, label } = readHeader(header);
    const contactTrigger = contactButton || (labelNode ? labelNode.closest('button,[role="button"]') : null);

    const chat = { main, header, labelNode, contactButton, contactTrigger, label, keyedOnly };

    const observedJid = wireRows.length ? wireRows[wireRows.length - 1].jid : undefined;
    const wirePhone = observedJid !== undefined ? (wirePhonePattern.exec(observedJid) || [])[1] || "" : "";
    let phone = wirePhone;
    if (!phone && observedJid !== undefined && privateIdPattern.test(observedJid)) {
      phone = resolveCurrentContact(chat, observedJid);
    } else if (!phone && observedJid === undefined) {
      phone = phoneNumber(label) || resolveCurrentContact(chat, undefined);
    }
    const jid = observedJid !== undefined ? observedJid : phone ? phone + "@c.us" : "";
    const chatKey = jid + "|" + label;

    if (action === "snapshot" && window.__waTranslationGuard) {
      const guard = window.__waTranslationGuard;
      if (guard.activeKey !== chatKey) guard.conflict = null;
      guard.activeKey = chatKey;
    }

    if (!window.__nobrelVoiceKeys) window.__nobrelVoiceKeys = { chatKey: "", nodes: new WeakMap() };
    const voiceKeys = window.__nobrelVoiceKeys;
    if (voiceKeys.chatKey !== chatKey) {
      voiceKeys.chatKey = chatKey;
      voiceKeys.nodes = new WeakMap();
    }

    const rows = (jid ? wireRows.filter((row) => row.jid === jid) : wireRows).map((row) => {
      row.quote = findQuote(row.node);
      return row;
    });

    // Rows without wire ids. Coverage is looked up by node: the panel's
    // elements are visited in document order, so a row made here can only
    // lie around a later element, and only wire rows can lie inside one.
    const rowOf = new Map(rows.map((row) => [row.node, row]));
    // Messages of another account's wire ids stay out of the chat's rows.
    const dropped = new Set(wireRows.filter((row) => !rows.includes(row)).map((row) => row.node));
    const covering = (element) => {
      if (rowOf.size === 0 && dropped.size === 0) return null;
      for (let up = element.parentElement; up && up !== main.parentElement; up = up.parentElement) {
        const row = rowOf.get(up);
        if (row) return { row, inside: false };
        if (dropped.has(up)) return { row: null, inside: false };
      }
      for (const inner of element.querySelectorAll("[data-id],[data-message-id]")) {
        const row = rowOf.get(inner);
        if (row) return { row, inside: true };
        if (dropped.has(inner)) return { row: null, inside: true };
      }
      return null;
    };
    const contact = normalizedSender(label);
    const counts = new Map();
    const others = [];
    for (const element of all(main, '.message-in,.message-out,[role="row"]')) {
      if (element.matches('[role="row"]') && element.querySelector(".message-in,.message-out")) continue;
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
          row.quote = findQuote(element);
          rowOf.set(element, row);
        }
        continue;
      }
      const senderElement = first(element, "[data-pre-plain-text]");
      const sender = senderElement ? senderElement.getAttribute("data-pre-plain-text") || "" : "";
      const metadata = element.getAttribute("aria-label") || "";
      const labels = [metadata, ...all(element, "[aria-label]").map((node) => node.getAttribute("aria-label"))];
      const outbound =
        !!element.closest(".message-out") ||
        labels.some((value) => /^(你|You)[:：]/.test(value.trim())) ||
        /^\s*\[[^\]]+\]\s*(你|You)[:：]/.test(sender);
      const labelled = () => contact !== "" && labels.some((value) => normalizedSender(value) === contact);
      const hasText = () => !!senderElement && !!element.querySelector(bodySelector);
      const countsAsMessage =
        outbound ||
        !!element.closest(".message-in") ||
        labelled() ||
        hasText() ||
        (label !== "" && (sender.includes(label) || metadata.startsWith(label)));
      if (!countsAsMessage) continue;
      let rowId = bareKeyOf(element, main);
      if (!rowId) {
        const stable = messageIdOf(element);
        const keyText = stable || sender + "|" + metadata + "|" + sourceText(element, false);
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
      const row = { node: element, inbound: !outbound, jid, id: rowId, quote: findQuote(element) };
      others.push(row);
      rowOf.set(element, row);
    }
    const ordered = mergeInOrder(rows, others);

    if (!jid && !label) return { status: "no-chat" };
    if (action !== "snapshot" && key !== chatKey) return { status: "chat-changed" };
    return {
      status: "",
      ...chat,
      rows: ordered,
      observedJid,
      phone,
      jid,
      chatKey,
      voiceKeys,
    };
  };

  // ===== "login-status" ====================================================

  const loginStatus = () => {
    const signedOut = () => {
      delete window.__korvelContactLookup;
      return { status: "signed-out" };
    };
    if (all(document, '[data-ref] canvas,[data-testid="qrcode"],canvas[aria-label*="qr" i]').some(shown)) {
      return signedOut();
    }
    const anyShown = (selector) => all(document, selector).some(shown);
    if (
      anyShown('#pane-side,[aria-label="聊天列表"],[aria-label="Chat list" i]') ||
      (anyShown('[aria-label="设置"],[aria-label="設定"],[aria-label="Settings" i]') &&
        anyShown('[aria-label="个人主页"],[aria-label="個人檔案"],[aria-label="Profile" i]'))
    ) {
      return { status: "signed-in" };
    }
    const phoneLink = /^(使用手机号码登录|使用电话号码登录|通过手机号码登录|用電話號碼登入|Link with phone number|Log in with phone number)$/i;
    const link = all(document, 'button,[role="button"],a').find(
      (element) =>
        hasRect(element) &&
        !element.closest('[aria-hidden="true"],#main') &&
        phoneLink.test((element.getAttribute("aria-label") ?? element.textContent ?? "").trim()),
    );
    return link ? signedOut() : { status: "checking" };
  };

  // ===== "logout-status" ===================================================

  const logoutStatus = () => ({ status: window.__nobrelLogoutStatus || "unavailable" });

  // ===== "logout" ==========================================================

  const logoutTickMs = 100;
  const settingsAfterMs = 450;
  const logoutGiveUpMs = 2300;

  const controlLabel = (element) =>
    (element.getAttribute("aria-label") || element.getAttribute("title") || element.innerText || "")
      .replace(/\s+/g, " ")
      .trim();
  // A control the sign-out sequence may press: never inside a dialog or the
  // conversation.
  const namedControl = (root, pattern) =>
    all(root, 'button,[role="button"],[role="menuitem"],[role="menuitemradio"],[role="tab"],[tabindex]').find(
      (element) =>
        shown(element) &&
        !element.closest('#main,[data-testid="conversation-panel-wrapper"],[role="dialog"]') &&
        pattern.test(controlLabel(element)),
    ) || null;

  const logOutPattern = /^(退出|退出登录|退出登入|登出|Log out)$/i;
  const menuPattern = /^(菜单|更多选项|Menu|More options)$/i;
  const settingsPattern = /^(设置|設定|Settings)$/i;

  const tryLogOut = () => {
    const control = namedControl(document, logOutPattern);
    if (!control) return false;
    control.click();
    window.__nobrelLogoutStatus = "requested";
    return true;
  };

  const logout = () => {
    if (window.__nobrelLogoutStatus === "opening") return { status: "opening" };
    if (tryLogOut()) return { status: "requested" };
    const menu = namedControl(document.querySelector("#side"), menuPattern);
    if (!menu && !namedControl(document, settingsPattern)) return { status: "unavailable" };
    window.__nobrelLogoutStatus = "opening";
    (menu || namedControl(document, settingsPattern)).click();
    const start = performance.now();
    let settingsOpened = !menu;
    const timer = setInterval(() => {
      if (tryLogOut()) {
        clearInterval(timer);
        return;
      }
      const elapsed = performance.now() - start;
      const settings = namedControl(document, settingsPattern);
      if (!settingsOpened && settings && elapsed > settingsAfterMs) {
        settingsOpened = true;
        if (menu.getAttribute("aria-expanded") === "true") menu.click();
        settings.click();
      }
      if (elapsed > logoutGiveUpMs) {
        clearInterval(timer);
        window.__nobrelLogoutStatus = "unavailable";
      }
    }, logoutTickMs);
    return { status: "opening" };
  };

  // ===== "voice-attachment-status" =========================================

  const voiceAttachmentStatus = () => {
    const operation = window.__nobrelVoiceAttachment;
    if (!operation || !id || operation.key !== key || operation.id !== id) return { status: "chat-changed" };
    if (text === "cancel" && typeof operation.cancel === "function") operation.cancel();
    return { status: operation.status, phase: operation.phase, seconds: operation.seconds };
  };

  // ===== "snapshot" ========================================================
  // The chat as a list of message entries, newest first, the ones in view
  // before the others, each with the stamp of the translation note still in
  // place under it. The snapshot writes to the page only to remove notes:
  // every note when notes are not wanted (observeAudio false), notes of
  // another language, and notes whose text changed since they were written.

  const specialSelector = voiceSelector + "," + videoSelector + "," + viewOnceSelector;

  // The row's note for a part ("body" or "quote").
  const noteOf = (node, part) => node.querySelector('[data-nobrel-translation="' + part + '"]');

  const snapshot = (chat) => {
    const { main, header, rows } = chat;
    const voiceSentId = pairVoiceReceipt(chat);

    let notesLeft = 0;
    for (const note of all(main, noteSelector)) {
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
    const specialNodes = new Set();
    const specials = main.querySelectorAll(specialSelector);
    for (let i = 0; i < specials.length; i += 1) {
      for (let up = specials[i].parentElement; up && up !== main; up = up.parentElement) {
        if (rowNodes.has(up)) specialNodes.add(up);
      }
    }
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
      const parts = readParts(row.node, row.quote);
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
  const composerText = (composer) => canonical(composer.innerText || composer.textContent);

  const randomNonce = () => {
    if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
    return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
  };

  const ownedTranslations = () => {
    if (!(window.__waOwnedTranslations instanceof Map)) window.__waOwnedTranslations = new Map();
    return window.__waOwnedTranslations;
  };

  const translationGuard = () => {
    if (!window.__waTranslationGuard || typeof window.__waTranslationGuard !== "object") {
      window.__waTranslationGuard = { activeKey: "", bound: false, writing: false, conflict: null };
    }
    return window.__waTranslationGuard;
  };

  // The listeners outlive this evaluation: they read the guard and the
  // ownership map from the window when an event comes. The editing command
  // dispatches a trusted beforeinput of its own, so isTrusted alone cannot
  // tell the assistant's write from the user's; `writing` does.
  const bindGuard = (guard) => {
    if (guard.bound) return;
    const revoke = (event) => {
      const current = window.__waTranslationGuard;
      if (!event.isTrusted || !current || current.writing) return;
      if (event.type === "input" && !event.inputType) return;
      const target = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
      if (!target || !target.closest(composerSelector)) return;
      if (window.__waOwnedTranslations instanceof Map) window.__waOwnedTranslations.delete(current.activeKey);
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

  const translateDraft = async (chat) => {
    const { main } = chat;
    // The 2026 page names no chat until the contact's number is known: its
    // header label is then the chat's identity (see discovery).
    if ((!chat.jid && !chat.keyedOnly) || key !== chat.chatKey || !id) return { status: "chat-changed" };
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

    if (composer.querySelector(decorationSelector)) return { status: "draft-exists" };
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
      composer.querySelector(decorationSelector)
    ) {
      return { status: "draft-changed" };
    }
    const range = document.createRange();
    range.selectNodeContents(composer);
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

  const annotate = (chat) => {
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
        const bubble =
          shell && row.node.contains(shell) ? shell : (direction && direction.firstElementChild) || row.node;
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
        const shown = "原文：" + original;
        if (transcript.textContent !== shown) transcript.textContent = shown;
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

  // ===== Media-source registry =============================================
  // WhatsApp plays voice messages from Audio objects that never enter the
  // document, so the blob URL of a message is learnt while the user plays
  // it: a trusted click on a row's play control opens a short capture
  // window that records the first media element started in it.

  const inlineMediaLimit = 8388608; // handed to the ERP page as base64 at once
  const pageMediaLimit = 536870912; // kept in the page and handed out in slices
  const sliceBytes = 6291456;
  const captureWindowMs = 6000;
  const registryLimit = 12;

  // Only the page's own blob URLs: anything else could make the assistant
  // fetch from elsewhere.
  const safeBlob = (value) =>
    typeof value === "string" && value.startsWith("blob:" + location.origin + "/") ? value : "";

  const playbackRegistry = () => {
    let registry = window.__nobrelVoicePlayback;
    if (!registry) {
      registry = { key: "", rows: [], sources: new Map(), videos: new Map(), stop: null, listener: null };
      window.__nobrelVoicePlayback = registry;
    }
    if (!registry.videos) registry.videos = new Map();
    return registry;
  };

  // URLs learnt in one chat mean nothing in another.
  const followOpenChat = (chatKey) => {
    const registry = playbackRegistry();
    if (registry.key === chatKey) return;
    if (registry.stop) registry.stop();
    registry.key = chatKey;
    registry.rows = [];
    registry.sources.clear();
    registry.videos.clear();
  };

  const knownSource = (row, tag, map) => {
    if (ownElement(row, viewOnceSelector)) return "";
    const element = ownElement(row, tag);
    const fromElement = element ? safeBlob(element.currentSrc) || safeBlob(element.getAttribute("src")) : "";
    const registry = window.__nobrelVoicePlayback;
    return fromElement || safeBlob(registry && registry[map] ? registry[map].get(row.id) : "");
  };
  const safeAudio = (row) => knownSource(row, "audio", "sources");
  const safeVideo = (row) => knownSource(row, "video", "videos");
  // The snapshot's `ready`: a source of the row's own media is known.
  const mediaReady = (row) => !!(ownElement(row, voiceSelector) ? safeAudio(row) : safeVideo(row));

  // Opens the capture window for `row`, ending any other first. The
  // prototype's play is wrapped only while the window is open, and put back
  // only if nothing replaced the wrapper meanwhile.
  const openCaptureWindow = (registry, row) => {
    if (registry.stop) registry.stop();
    const chatKey = registry.key;
    const original = HTMLMediaElement.prototype.play;
    let open = true;
    let timer = 0;
    const end = () => {
      open = false;
      if (HTMLMediaElement.prototype.play === wrapper) HTMLMediaElement.prototype.play = original;
      document.removeEventListener("play", onPlay, true);
      clearTimeout(timer);
      if (registry.stop === end) registry.stop = null;
    };
    const record = (element) => {
      if (!open || registry.key !== chatKey) return;
      const video = element instanceof HTMLVideoElement;
      if (!video && !(element instanceof HTMLAudioElement)) return;
      const url = safeBlob(element.currentSrc) || safeBlob(element.src);
      if (!url) return;
      const map = video ? registry.videos : registry.sources;
      map.set(row.id, url);
      if (map.size > registryLimit) map.delete(map.keys().next().value);
      end();
    };
    const wrapper = function (...args) {
      const result = original.apply(this, args);
      record(this);
      return result;
    };
    const onPlay = (event) => record(event.target);
    HTMLMediaElement.prototype.play = wrapper;
    document.addEventListener("play", onPlay, true);
    timer = setTimeout(end, captureWindowMs);
    registry.stop = end;
  };

  const pausePattern = /^(暂停|暫停|pause)/i;
  // The 2026 video bubble's play button carries only its icon, which is
  // smaller than the button: a click beside the icon still plays.
  const playControlSelector =
    voicePlaySelector +
    "," +
    videoPlaySelector +
    ',button:has([data-icon="media-play"]),[role="button"]:has([data-icon="media-play"])';

  const onPlaybackClick = (event) => {
    if (!event.isTrusted || !(event.target instanceof Element)) return;
    const control = event.target.closest(playControlSelector);
    if (!control) return;
    if (pausePattern.test((control.getAttribute("aria-label") || "").trim())) return;
    if ((control.getAttribute("data-icon") || "").includes("pause")) return;
    const registry = playbackRegistry();
    const row = registry.rows.find(
      (candidate) => candidate.node.contains(control) && !(candidate.quote && candidate.quote.contains(control)),
    );
    if (!row || ownElement(row, viewOnceSelector)) return;
    openCaptureWindow(registry, row);
  };

  // The snapshot's media rows while the ERP page observes playback; one
  // click listener per document.
  const watchPlayback = (rows) => {
    const registry = playbackRegistry();
    registry.rows = rows;
    if (registry.listener) return;
    registry.listener = onPlaybackClick;
    document.addEventListener("click", onPlaybackClick, true);
  };

  const stopWatching = () => {
    const registry = playbackRegistry();
    if (registry.stop) registry.stop();
    if (registry.listener) document.removeEventListener("click", registry.listener, true);
    registry.listener = null;
    registry.rows = [];
    registry.sources.clear();
    registry.videos.clear();
  };

  const dataUrlPayload = (blob) =>
    new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => {
        const url = String(reader.result);
        resolve(url.slice(url.indexOf(",") + 1));
      };
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });

  // ===== "attach" ==========================================================
  // Hands the file to WhatsApp's own attachment flow; sending stays with the
  // user.

  const base64Pattern = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

  const attach = (chat) => {
    const footer = first(chat.main, "footer");
    if (!footer) return { status: "no-composer" };
    const data = String(file.data);
    // Bytes that are not what the ERP page meant must not reach the chat:
    // the evaluation fails instead.
    if (!base64Pattern.test(data)) throw new TypeError("the attachment's data is not base64");
    const binary = atob(data);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], file.name, { type: file.type }));
    const input = first(footer, 'input[type="file"][accept="*"], input[type="file"]:not([accept])');
    if (input) {
      input.files = transfer.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    } else {
      for (const type of ["dragenter", "dragover", "drop"]) {
        footer.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
      }
    }
    return { status: "dispatched" };
  };

  // ===== "fill" ============================================================
  // Types into an empty composer only: what the user typed is never replaced.

  const fillComposerSelector =
    'footer [contenteditable="true"][role="textbox"], footer [contenteditable="true"][data-tab], ' +
    '[data-testid="conversation-compose-box-input"][contenteditable="true"]';

  const fill = (chat) => {
    if (!chat.jid) return { status: "no-composer" };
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

  // ===== "audio" ===========================================================
  // One read job at a time, polled by the ERP page: "loading" until the
  // background read has finished, then its result once.

  const audio = (chat) => {
    const row = chat.rows.find(
      (candidate) =>
        candidate.id === id && (ownElement(candidate, voiceSelector) || ownElement(candidate, videoSelector)),
    );
    if (!row) return { status: "unavailable" };
    const voice = !!ownElement(row, voiceSelector);
    const url = voice ? safeAudio(row) : safeVideo(row);
    if (!url) return { status: "unavailable" };
    const current = window.__nobrelVoiceRead;
    if (current && current.key === chat.chatKey && current.id === id && current.url === url) {
      const result = current.result;
      if (result.status !== "loading" && result.status !== "large-video") delete window.__nobrelVoiceRead;
      return result;
    }
    const job = { key: chat.chatKey, id, url, result: { status: "loading" }, blob: null, chunk: null };
    window.__nobrelVoiceRead = job;
    const unavailable = () => {
      job.result = { status: "unavailable" };
    };
    (async () => {
      const blob = await (await fetch(url)).blob();
      if (blob.size === 0 || blob.size > pageMediaLimit) return unavailable();
      if (blob.size > inlineMediaLimit) {
        if (voice) return unavailable();
        job.blob = blob;
        job.result = { status: "large-video", size: blob.size };
        return undefined;
      }
      job.result = { status: "ready", audio: await dataUrlPayload(blob) };
      return undefined;
    })().catch(unavailable);
    return { status: "loading" };
  };

  // ===== "video-chunk" =====================================================
  // A large video's slices, addressed by byte offset, one slice at a time.

  const videoChunk = (chat) => {
    const offset = /^[0-9]{1,10}$/.test(text) ? Number(text) : -1;
    const job = window.__nobrelVoiceRead;
    if (!job || !job.blob || job.key !== chat.chatKey || job.id !== id || offset < 0 || offset >= job.blob.size) {
      return { status: "unavailable" };
    }
    if (job.chunk && job.chunk.offset === offset) return job.chunk.result;
    const slice = job.blob.slice(offset, Math.min(offset + sliceBytes, job.blob.size));
    const chunk = { offset, result: { status: "loading" } };
    job.chunk = chunk;
    dataUrlPayload(slice).then(
      (payload) => {
        chunk.result = { status: "ready", audio: payload, size: slice.size };
      },
      () => {
        chunk.result = { status: "unavailable" };
      },
    );
    return { status: "loading" };
  };

  // ===== "prepare-voice-note" ==============================================
  // Plays an MP3 clip into WhatsApp's own voice recorder in place of the
  // microphone and stops at WhatsApp's preview; the user reviews and sends.
  // The operation lives in window.__nobrelVoiceAttachment and carries on in
  // timers after the action has answered; the status probe reads it.

  const voiceDecodeMs = 5000;
  const voiceLongestSeconds = 180;
  const voiceResumeWaitMs = 240;
  const voiceGestureMs = 20000;
  const voiceGestureClickMs = 2200;
  const voiceRecorderMs = 3900;
  const voiceWaitPollMs = 120;
  const voiceRecordPollMs = 450;
  const voiceReviewPollMs = 100;
  const voiceLeadSeconds = 0.18;
  const voiceTailMs = 180;
  const voiceRecordingSlackMs = 3200;
  const voiceReviewMs = 2300;
  const voiceSendWatchMs = 900000;
  const voiceReceiptMs = 120000;

  // Icons of 2025 and later often carry a "-refreshed" suffix; the 2026
  // microphone is "mic-outlined".
  const micNames = /^(?:语音消息|錄製語音訊息|录制语音消息|语音信息|Voice message|Record voice message)$/i;
  const micIcons =
    /^(?:ptt|mic|mic-filled|mic-outlined|ptt-button|microphone|microphone-filled|ptt-mic)(?:-refreshed)?$/i;
  const pauseNames =
    /^(?:暂停(?:录制|录音|语音消息|语音录制|语音录音|录制语音消息|语音消息录制)?|暫停(?:錄音)?|Pause(?: recording| voice message)?)$/i;
  const pauseIcons = /^(?:ptt-pause|pause-circle(?:-filled)?|pause|pause-filled|recording-pause)(?:-refreshed)?$/i;
  const reviewNames =
    /^(?:播放(?:语音消息|录音)?|Play(?: voice message| recording)?|继续录音|恢复录音|继续录制|恢复录制|继续录制语音消息|Resume(?: recording)?)$/i;
  const reviewIcons =
    /^(?:ptt-play|audio-play|play|play-filled|ptt-resume|play-circle|play-circle-filled)(?:-refreshed)?$/i;
  const sendInName = /发送|傳送|傳送語音|send|enviar|envoyer|invia|senden/i;
  const sendTag = /(^|-)send($|-)/i;
  const previewSendName = /^(发送|发送语音消息|傳送|Send|Send voice message)$/i;
  const previewCancelName =
    /^(取消|删除|丢弃|刪除|取消錄音|Cancel|Discard|Delete|继续录制|继续录音|Resume recording)$/i;
  const previewSendIcon = '[data-icon="send"],[data-testid="send"],[data-icon="wds-ic-send-filled"]';
  const receiptIcon = '[data-icon="msg-check"],[data-icon="msg-dblcheck"],[data-icon="msg-dblcheck-ack"]';
  const receiptLabel =
    /^(?:(?:上午|下午|早上|中午|晚上|凌晨)?\s*\d{1,2}:\d{2}\s*(?:AM|PM)?\s+)?(?:已发送|已送达|已读|已讀|已傳送|Sent|Delivered|Read)$/i;
  const gestureText = "放入已试听的语音";
  const gestureStyle =
    "position:absolute;bottom:100%;right:12px;z-index:10;padding:9px 14px;border-radius:18px;" +
    "background:#007d70;color:white;font-size:14px;cursor:pointer;";

  // On screen and not switched off for the user.
  const displayed = (element) => {
    if (!element || !element.isConnected || element.getClientRects().length === 0) return false;
    if (element.closest("[hidden],[inert]")) return false;
    const style = getComputedStyle(element);
    return style.visibility !== "hidden" && style.opacity !== "0";
  };
  // What a pointer at the element's centre would reach.
  const hit = (element) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || element.closest('[aria-hidden="true"]')) return false;
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return !!top && (top === element || element.contains(top));
  };
  const invisibleMarks = /[\u200b-\u200f\ufeff]/g;
  const controlName = (element) => {
    const labelled = element.querySelector("[aria-label]");
    for (const value of [
      element.getAttribute("aria-label"),
      element.getAttribute("title"),
      labelled ? labelled.getAttribute("aria-label") : "",
      element.innerText,
    ]) {
      const name = String(value ?? "").replace(invisibleMarks, "").trim();
      if (name) return name;
    }
    return "";
  };
  const iconOf = (element) => element.getAttribute("data-icon") || element.getAttribute("data-testid") || "";
  const controlTags = (element) => [
    iconOf(element),
    ...all(element, "[data-icon],[data-testid]").filter(displayed).map(iconOf),
  ];
  const sendControl = (element, name, tags) =>
    sendInName.test(name) ||
    !!element.querySelector('[aria-label="发送"]') ||
    all(element, "[aria-label]").some((node) => node.getAttribute("aria-label").toLowerCase() === "send") ||
    tags.some((tag) => sendTag.test(tag));
  // One of WhatsApp's footer controls by name or icon, never a send control.
  // WhatsApp nests an inner control in an outer one: the innermost counts.
  const footerControl = (footer, names, icons, observeOnly) => {
    const kept = all(footer, 'button,[role="button"]').filter((element) => {
      if (element.disabled || element.getAttribute("aria-disabled") === "true") return false;
      if (!displayed(element) || !hit(element)) return false;
      const name = controlName(element);
      const tags = controlTags(element);
      if (sendControl(element, name, tags)) return false;
      return names.test(name) || tags.some((tag) => icons.test(tag));
    });
    if (observeOnly) return kept[0] || null;
    const leaves = kept.filter((element) => !kept.some((other) => other !== element && element.contains(other)));
    if (leaves.length === 1) return leaves[0];
    const enabled = leaves.filter((element) => element.getAttribute("aria-disabled") === "false");
    return enabled.length === 1 ? enabled[0] : null;
  };
  const composerEmpty = (footer) => {
    const box = first(footer, '[contenteditable="true"]');
    return (
      displayed(box) &&
      (box.textContent || "").replace(/[\u200b\ufeff]/g, "").trim() === "" &&
      !box.querySelector("img,[data-lexical-decorator]")
    );
  };
  // The chat title read from the header as chat discovery reads it.
  const headerTitle = (header) => readHeader(header).label;
  const outboundVoiceRows = (rows) => rows.filter((row) => !row.inbound && ownElement(row, voiceSelector));

  // Standard base64 only: a clip that is not is refused, not half read.
  const base64Bytes = (data) => {
    const text = typeof data === "string" ? data : "";
    if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new Error("not base64");
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };

  const prepareVoiceNote = (chat) => {
    const { main, header, label, jid, chatKey } = chat;
    if (!jid || !id || !header || !label) return { status: "no-chat" };
    const previous = window.__nobrelVoiceAttachment;
    if (previous && previous.status === "pending") return { status: "busy" };
    const Context = window.AudioContext || window.webkitAudioContext;
    const devices = navigator.mediaDevices;
    if (!Context || !devices || typeof devices.getUserMedia !== "function") return { status: "media-unavailable" };
    const footerOf = () => first(main, "footer");
    const micControl = () => footerControl(footerOf(), micNames, micIcons, false);
    const pauseControl = () => footerControl(footerOf(), pauseNames, pauseIcons, false);
    const reviewControl = () => footerControl(footerOf(), reviewNames, reviewIcons, true);
    if (!composerEmpty(footerOf())) return { status: "draft-exists" };
    if (!micControl() || pauseControl() || reviewControl()) return { status: "mic-missing" };

    const operation = { key: chatKey, id, status: "pending", phase: "decode", seconds: 0, until: 0 };
    // What the operation holds while it runs. `devices` keeps the page's
    // media-devices object alive while the supplier is installed on it: the
    // engine may otherwise drop that object with its own properties and hand
    // WhatsApp a fresh one with the real microphone.
    const held = {
      context: null,
      clip: null,
      source: null,
      destination: null,
      tracks: [],
      supplied: false,
      reviewing: false,
      begun: false,
      deadline: 0,
      poll: 0,
      clipEnd: 0,
      gesture: null,
      devices: null,
      saved: undefined,
      voiceRows: outboundVoiceRows(chat.rows).map((row) => row.id),
    };

    const sameChat = () => {
      if (window.__nobrelVoiceAttachment !== operation) return false;
      if (!main.isConnected || !header.isConnected || document.hidden) return false;
      if (headerTitle(header) !== label) return false;
      const identified = all(main, "[data-id],[data-message-id]");
      for (let index = identified.length - 1; index >= 0; index -= 1) {
        const row = wireRow(identified[index]);
        if (row) return row.jid === jid;
      }
      // Some layouts show a phone number as the title and no message ids.
      const title = tidy(label);
      return /^\+[\d\s().-]+$/.test(title) && title.replace(/\D/g, "") + "@c.us" === jid;
    };

    const timeout = (ms, status) => {
      clearTimeout(held.deadline);
      held.deadline = setTimeout(() => finish(typeof status === "function" ? status() : status), ms);
    };
    // A failure while starting the clip ends the operation, not the poll.
    const pollEvery = (ms) => {
      clearInterval(held.poll);
      held.poll = setInterval(() => {
        try {
          watch();
        } catch (error) {
          failed();
        }
      }, ms);
    };
    const removeGesture = () => {
      if (held.gesture) held.gesture.remove();
      held.gesture = null;
    };
    const quietly = (step) => {
      try {
        step();
      } catch (error) {
        // Releasing what is already released is not a failure.
      }
    };

    // WhatsApp's recorder asks this for the microphone and gets the clip.
    const supply = function (constraints) {
      if (!sameChat() || !constraints || !constraints.audio || constraints.video || operation.status !== "pending") {
        return Promise.reject(new DOMException("Voice note unavailable", "AbortError"));
      }
      held.supplied = true;
      operation.phase = "recorder";
      const stream = held.destination.stream.clone();
      held.tracks.push(...stream.getTracks());
      return Promise.resolve(stream);
    };
    const install = () => {
      held.saved = Object.getOwnPropertyDescriptor(devices, "getUserMedia");
      held.devices = devices;
      Object.defineProperty(devices, "getUserMedia", {
        value: supply,
        configurable: true,
        writable: true,
        enumerable: false,
      });
      return devices.getUserMedia === supply;
    };
    // Undone only while our supplier is still the one in place: whatever
    // replaced it since belongs to someone else.
    const restore = () => {
      const target = held.devices;
      if (!target) return;
      held.devices = null;
      const current = Object.getOwnPropertyDescriptor(target, "getUserMedia");
      if (!current || current.value !== supply) return;
      quietly(() => {
        if (held.saved) Object.defineProperty(target, "getUserMedia", held.saved);
        else delete target.getUserMedia;
      });
    };
    const release = () => {
      const { source, destination, context } = held;
      if (source) {
        source.onended = null;
        quietly(() => source.stop());
      }
      for (const track of held.tracks) quietly(() => track.stop());
      if (source) quietly(() => source.disconnect());
      if (destination) for (const track of destination.stream.getTracks()) quietly(() => track.stop());
      if (context && context.state !== "closed") quietly(() => context.close().catch(() => {}));
    };

    const finish = (status) => {
      if (operation.status !== "pending") return;
      operation.status = status;
      clearTimeout(held.deadline);
      clearInterval(held.poll);
      clearTimeout(held.clipEnd);
      removeGesture();
      restore();
      delete operation.cancel;
      if (status === "voice-preview") armSendObserver();
      release();
    };

    const failed = () => finish(operation.phase === "decode" ? "decode-failed" : "media-unavailable");

    const begin = () => {
      if (operation.status !== "pending" || operation.phase === "starting" || held.begun) return;
      held.begun = true;
      operation.phase = "starting";
      removeGesture();
      if (!sameChat()) return finish("chat-changed");
      if (!composerEmpty(footerOf())) return finish("draft-exists");
      const mic = micControl();
      if (!mic) return finish("mic-missing");
      const { context } = held;
      held.destination = context.createMediaStreamDestination();
      held.source = context.createBufferSource();
      held.source.buffer = held.clip;
      // Into the recorder's stream only, never to the speakers.
      held.source.connect(held.destination);
      if (!install()) return finish("media-unavailable");
      operation.phase = "waiting";
      timeout(voiceRecorderMs, () => (held.supplied ? "pause-missing" : "recorder-unavailable"));
      mic.click();
      pollEvery(voiceWaitPollMs);
    };
    const beginOrFail = () => {
      try {
        begin();
      } catch (error) {
        failed();
      }
    };

    const stopForReview = () => {
      if (operation.status !== "pending") return;
      if (!sameChat()) return finish("chat-changed");
      const pause = pauseControl();
      if (!pause) return finish("check-recording");
      held.reviewing = true;
      operation.phase = "review";
      pollEvery(voiceReviewPollMs);
      timeout(voiceReviewMs, "check-recording");
      pause.click();
    };

    const watch = () => {
      if (operation.status !== "pending") return;
      if (!sameChat()) return finish("chat-changed");
      if (held.reviewing) {
        if (!pauseControl() && reviewControl()) finish("voice-preview");
        return;
      }
      if (operation.phase === "recording") {
        operation.seconds = Math.max(0, Math.ceil(operation.until - held.context.currentTime));
        if (!pauseControl()) finish("check-recording");
        return;
      }
      if (!held.supplied || !pauseControl()) return;
      // WhatsApp's recorder runs on the clip's stream.
      restore();
      operation.phase = "recording";
      pollEvery(voiceRecordPollMs);
      const now = held.context.currentTime;
      const duration = held.clip.duration;
      operation.until = now + voiceLeadSeconds + duration;
      operation.seconds = Math.ceil(duration);
      timeout(duration * 1000 + voiceRecordingSlackMs, "check-recording");
      held.source.onended = () => {
        held.clipEnd = setTimeout(stopForReview, voiceTailMs);
      };
      held.source.start(now + voiceLeadSeconds);
    };

    const onGesture = (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (!event.isTrusted || operation.phase !== "gesture" || operation.status !== "pending") return;
      timeout(voiceGestureClickMs, "audio-blocked");
      held.context.resume().then(
        () => {
          if (operation.status !== "pending") return;
          clearTimeout(held.deadline);
          if (held.context.state !== "running") finish("audio-blocked");
          else beginOrFail();
        },
        () => finish("audio-blocked"),
      );
    };

    const decode = (context, bytes) =>
      new Promise((resolve, reject) => {
        const promise = context.decodeAudioData(bytes.buffer, resolve, reject);
        if (promise && typeof promise.then === "function") promise.then(resolve, reject);
      });

    const prepare = async () => {
      try {
        held.context = new Context();
        timeout(voiceDecodeMs, "decode-failed");
        const clip = await decode(held.context, base64Bytes(file && file.data));
        if (operation.status !== "pending") return;
        clearTimeout(held.deadline);
        held.clip = clip;
        if (clip.duration > voiceLongestSeconds) return finish("too-long");
        if (!(clip.duration > 0)) return finish("decode-failed");
        const { context } = held;
        if (context.state !== "running") {
          await Promise.race([
            Promise.resolve(context.resume()).catch(() => {}),
            new Promise((resolve) => setTimeout(resolve, voiceResumeWaitMs)),
          ]);
          if (operation.status !== "pending") return;
        }
        if (context.state === "running") return begin();
        // Some engines start audio only after a click in the page.
        const footer = footerOf();
        if (!sameChat() || !footer) return finish("chat-changed");
        operation.phase = "gesture";
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = gestureText;
        button.setAttribute("style", gestureStyle);
        button.addEventListener("click", onGesture);
        footer.append(button);
        held.gesture = button;
        timeout(voiceGestureMs, "audio-blocked");
      } catch (error) {
        failed();
      }
    };

    // Only an explicit send in this preview arms a receipt; a composer that
    // merely became empty does not.
    const armSendObserver = () => {
      const preview = footerOf();
      if (!preview || !sameChat()) return;
      const stop = new AbortController();
      const expiry = setTimeout(() => stop.abort(), voiceSendWatchMs);
      stop.signal.addEventListener(
        "abort",
        () => {
          clearTimeout(expiry);
          delete operation.detach;
        },
        { once: true },
      );
      operation.detach = () => stop.abort();
      const observe = (event) => {
        const target = event.target;
        if (!event.isTrusted || !(target instanceof Node) || !preview.contains(target)) return;
        if (window.__nobrelVoiceAttachment !== operation || !sameChat()) return stop.abort();
        const element = target instanceof Element ? target : target.parentElement;
        const button = element ? element.closest('button,[role="button"]') : null;
        const name = button ? (button.getAttribute("aria-label") || button.getAttribute("title") || "").trim() : "";
        if (event.type === "keydown") {
          if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
          if (button && !previewSendName.test(name)) return;
        } else {
          if (button && previewCancelName.test(name)) return stop.abort();
          if (!button || !(previewSendName.test(name) || button.querySelector(previewSendIcon))) return;
        }
        if (preview.querySelector('[contenteditable="true"]') || !reviewControl()) return;
        operation.sentAt = Date.now();
        operation.before = new Set(held.voiceRows);
        stop.abort();
      };
      document.addEventListener("click", observe, { capture: true, signal: stop.signal });
      document.addEventListener("keydown", observe, { capture: true, signal: stop.signal });
    };

    operation.cancel = () => {
      if (operation.status !== "pending") return;
      // Stops only the recording this operation started.
      if (held.supplied && !held.reviewing && sameChat()) {
        const pause = pauseControl();
        if (pause) pause.click();
      }
      finish(held.supplied ? "check-recording" : "cancelled");
    };
    if (previous && typeof previous.detach === "function") previous.detach();
    window.__nobrelVoiceAttachment = operation;
    prepare();
    return { status: "pending", phase: "decode" };
  };

  // The voice note the user sent from an operation's preview, once WhatsApp
  // acknowledges it: the operation's id, else "".
  const pairVoiceReceipt = (chat) => {
    const operation = window.__nobrelVoiceAttachment;
    if (!operation) return "";
    if (operation.key !== chat.chatKey) {
      if (typeof operation.detach === "function") operation.detach();
      return "";
    }
    if (operation.sentAt && !operation.accepted) {
      if (Date.now() - operation.sentAt > voiceReceiptMs) {
        delete operation.sentAt;
        delete operation.before;
      } else {
        const last = outboundVoiceRows(chat.rows).at(-1);
        const before = operation.before instanceof Set ? operation.before : new Set();
        if (last && !before.has(last.id)) {
          const labelled = [last.node, ...all(last.node, "[aria-label],[title]")].filter(
            (element) => !(last.quote && last.quote.contains(element)),
          );
          const acknowledged =
            !!ownElement(last, receiptIcon) ||
            labelled.some((element) =>
              ["aria-label", "title"].some((name) => receiptLabel.test((element.getAttribute(name) || "").trim())),
            );
          if (acknowledged) {
            operation.accepted = true;
            delete operation.before;
            delete operation.sentAt;
          }
        }
      }
    }
    return operation.accepted ? operation.id : "";
  };

  // ===== Entry =============================================================

  if (location.origin !== whatsappOrigin) return { status: "unavailable" };
  switch (action) {
    case "login-status":
      return loginStatus();
    case "logout-status":
      return logoutStatus();
    case "logout":
      return logout();
    case "voice-attachment-status":
      return voiceAttachmentStatus();
  }
  const chat = discover();
  if (chat.status) return { status: chat.status };
  // Every action that reads media or writes into the chat first moves the
  // media-source registry to the open chat.
  if (["snapshot", "annotate", "attach", "fill", "audio", "video-chunk", "prepare-voice-note"].includes(action)) {
    followOpenChat(chat.chatKey);
  }
  const actions = {
    snapshot,
    "translate-draft": translateDraft,
    annotate,
    attach,
    fill,
    audio,
    "video-chunk": videoChunk,
    "prepare-voice-note": prepareVoiceNote,
  };
  return Object.hasOwn(actions, action) ? actions[action](chat) : { status: "unavailable" };
}
