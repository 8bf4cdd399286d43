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
    '[data-testid="video-msg"],video';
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
  const sourceText = (node, formatted = true) => {
    if (!node) return "";
    const notes = node.querySelector(noteSelector);
    const emoji = node.querySelector(emojiSelector);
    if (!notes && !emoji) {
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

  const readList = (candidates) =>
    candidates
      .filter((candidate) => !candidates.some((other) => other !== candidate && other.contains(candidate)))
      .map((candidate) => sourceText(candidate))
      .filter((value) => value !== "")
      .join("\n");

  const readParts = (node, quote) => {
    const outside = (element) =>
      !inNote(element) && !(quote && (quote.contains(element) || element.contains(quote)));
    const bodies = all(node, bodySelector).filter(
      (element) =>
        outside(element) && !element.closest('[data-testid="link-preview"],[data-testid="quoted-message-author"]'),
    );
    const fallbacks = all(
      node,
      '[data-pre-plain-text] span[dir],.copyable-text[dir], [data-testid="msg-container"] span[dir="auto"]',
    ).filter(outside);
    const own = readList(bodies) || readList(fallbacks);
    let quoted = "";
    if (quote && !quote.matches(viewOnceSelector) && !quote.querySelector(viewOnceSelector)) {
      quoted = readList(
        all(
          quote,
          '[data-testid="quoted-message-text"],[data-testid="quoted-msg-text"],.selectable-text,.copyable-text',
        ).filter((element) => !inNote(element)),
      );
      if (!quoted) {
        const last = all(quote, "span[dir],div[dir]")
          .filter((element) => !inNote(element) && !element.querySelector("[dir]"))
          .pop();
        quoted = last ? sourceText(last) : "";
      }
    }
    return { text: own, quoted };
  };

  const ownElement = (row, selector) =>
    all(row.node, selector).find((element) => !(row.quote && row.quote.contains(element))) || null;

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
    const labelNode =
      first(header, 'span[title], [data-testid="conversation-info-header-chat-title"]') ||
      first(header, '[role="button"] span[dir="auto"]');
    const contactButton = first(
      header,
      '[aria-label^="联系人信息"],[aria-label^="聯絡人資訊"],[aria-label^="Contact info" i],' +
        '[title="联系人信息"],[title="聯絡人資訊"],[title="Contact info" i]',
    );
    const contactTrigger = contactButton || (labelNode ? labelNode.closest('button,[role="button"]') : null);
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
  // before the others. Translation notes and media watching join this
  // section with the translation and media actions.

  const snapshot = (chat) => {
    const { main, header, rows } = chat;
    const area = main.getBoundingClientRect();
    const footer = first(main, "footer");
    const top = Math.max(area.top, 0, header ? header.getBoundingClientRect().bottom : 0);
    const bottom = Math.min(area.bottom, window.innerHeight, footer ? footer.getBoundingClientRect().top : window.innerHeight);
    const inView = [];
    const outOfView = [];
    const taken = new Set();
    let order = 0;
    for (let index = rows.length - 1; index >= 0; index -= 1) {
      const row = rows[index];
      if (taken.has(row.id)) continue;
      const voice = ownElement(row, voiceSelector);
      const video = voice ? null : ownElement(row, videoSelector);
      const media = voice || video;
      const mediaBounds = media ? media.getBoundingClientRect() : null;
      const bounds = mediaBounds && mediaBounds.height > 0 ? mediaBounds : row.node.getBoundingClientRect();
      if (bounds.height === 0 || ownElement(row, viewOnceSelector)) continue;
      const parts = readParts(row.node, row.quote);
      if (!media && !parts.text && !parts.quoted) continue;
      const base = { id: row.id, direction: row.inbound ? "inbound" : "outbound", order: order++ };
      const entries = [];
      if (voice) entries.push({ ...base, part: "body", kind: "audio", ready: false });
      else if (video) entries.push({ ...base, part: "body", kind: "video", body: parts.text || "[视频]", ready: false });
      else if (parts.text) entries.push({ ...base, part: "body", kind: "text", body: parts.text, source: signature(parts.text) });
      if (parts.quoted) {
        entries.push({ ...base, part: "quote", kind: "text", body: parts.quoted, source: signature(parts.quoted) });
      }
      (bounds.bottom > top && bounds.top < bottom ? inView : outOfView).push(...entries);
      taken.add(row.id);
    }
    const result = { status: "active", liveDraft: true, key: chat.chatKey, jid: chat.jid, label: chat.label };
    const footerBounds = footer ? footer.getBoundingClientRect() : null;
    if (footerBounds && footerBounds.width > 0 && window.innerWidth > 0) {
      result.composerBounds = [
        Math.max(0, footerBounds.left) / window.innerWidth,
        Math.max(0, window.innerWidth - footerBounds.right) / window.innerWidth,
      ];
    }
    if (chat.phone) result.phoneNumber = chat.phone;
    const voiceSentId = pairVoiceReceipt(chat);
    if (voiceSentId) result.voiceSentId = voiceSentId;
    result.messages = inView.concat(outOfView);
    return result;
  };

  // ===== "translate-draft" =================================================
  const translateDraft = (chat) => ({ status: "unavailable" });

  // ===== "annotate" ========================================================
  const annotate = (chat) => ({ status: "unavailable" });

  // ===== "attach" ==========================================================
  const attach = (chat) => ({ status: "unavailable" });

  // ===== "fill" ============================================================
  const fill = (chat) => ({ status: "unavailable" });

  // ===== "audio" ===========================================================
  const audio = (chat) => ({ status: "unavailable" });

  // ===== "video-chunk" =====================================================
  const videoChunk = (chat) => ({ status: "unavailable" });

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
  const headerTitle = (header) => {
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
    return (
      [
        labelNode ? labelNode.getAttribute("title") : "",
        labelNode ? labelNode.textContent : "",
        contactLabel,
        header ? (header.innerText || "").split("\n")[0] : "",
      ].find((value) => !!value) || ""
    )
      .trim()
      .slice(0, 160);
  };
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
