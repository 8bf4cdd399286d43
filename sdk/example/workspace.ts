// An ERP WhatsApp workspace page ("/whatsapp") that uses the desktop client:
// it binds the pane with a ticket and keeps the lease, places the pane over
// its own area on every layout change with the elements that lie over it as
// covers, follows the pane's loading, polls the open chat, shows translations
// under messages, offers translated drafts, and gives the pane up when the
// user leaves the workspace. docs/erp-bridge.md walks through the same steps.
//
// What the ERP itself provides is declared at the end (the ticket endpoint,
// the translation service, the page's own dialogs).

import type {
  AssistAnswer,
  Cover,
  KorvelRejection,
  KorvelWhatsApp,
  MessageEntry,
  Mp3File,
  ShowOptions,
  Snapshot,
  TranslationItem,
  VoiceFinalStatus,
} from "../korvel-erp";

// The client accepts leases of 30 to 120 seconds; renewing well inside the
// shortest one keeps the pane whatever the ERP server grants.
const RENEW_EVERY_MS = 20_000;
const SNAPSHOT_EVERY_MS = 1_000;
const LANGUAGE = "zh";

const native: KorvelWhatsApp | undefined = window.__KORVEL_WHATSAPP_NATIVE__;

if (native === undefined) {
  showNotice("请在岚舟外贸工具桌面客户端中打开客户会话中心。");
} else {
  void startWorkspace(native);
}

async function startWorkspace(wa: KorvelWhatsApp): Promise<void> {
  const area = requireElement("whatsapp-area");
  let leaving = false;
  let chatKey = "";

  // ---- the lease -------------------------------------------------------------

  const bind = async (): Promise<boolean> => {
    try {
      await wa.bind(await fetchTicket());
      return true;
    } catch (error: unknown) {
      const message = rejectionText(error);
      if (message === "岚舟会话授权已失效，请重新登录。") redirectToLogin();
      else showNotice(message);
      return false;
    }
  };
  if (!(await bind())) return;
  const renewal = window.setInterval(() => void bind(), RENEW_EVERY_MS);

  // ---- placement ---------------------------------------------------------------

  // One "show" at a time; layout changes during a call are folded into the next.
  let placing = false;
  let placeAgain = false;
  const place = async (): Promise<void> => {
    if (leaving) return;
    if (placing) {
      placeAgain = true;
      return;
    }
    placing = true;
    try {
      const options = showOptions(area);
      const visible = options === undefined ? await wa.layout({ action: "hide" }) : await wa.layout(options);
      area.classList.toggle("loading", !visible);
    } catch (error: unknown) {
      showNotice(rejectionText(error));
    } finally {
      placing = false;
      if (placeAgain) {
        placeAgain = false;
        void place();
      }
    }
  };
  const schedule = (): void => {
    window.requestAnimationFrame(() => void place());
  };
  new ResizeObserver(schedule).observe(area);
  window.addEventListener("resize", schedule);
  // Menus, dialogs and notices opening over the area; the area's own class
  // changes (made below) are no layout change.
  new MutationObserver((records) => {
    if (records.some((record) => record.target !== area)) schedule();
  }).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["class", "style", "hidden", "open"],
  });

  // The pane becomes visible with the first "show" after its page has loaded.
  window.addEventListener("korvel-whatsapp-load", (event) => {
    if (event.detail) schedule();
    else area.classList.add("loading");
  });
  await place();

  // ---- polling the chat ---------------------------------------------------------

  const poll = async (): Promise<void> => {
    if (leaving) return;
    try {
      const login = await wa.assist("login-status");
      if (login.status === "signed-in") {
        const snapshot = await wa.assist("snapshot", { observeAudio: true, language: LANGUAGE });
        if (snapshot.status === "active") {
          chatKey = snapshot.key;
          await showTranslations(wa, snapshot);
        } else {
          chatKey = "";
        }
      } else {
        chatKey = "";
        area.classList.toggle("signed-out", login.status === "signed-out");
      }
    } catch (error: unknown) {
      // "读取会话超时" and the like: the next poll tries again.
      console.warn("assist:", rejectionText(error));
    } finally {
      if (!leaving) window.setTimeout(() => void poll(), SNAPSHOT_EVERY_MS);
    }
  };
  void poll();

  // ---- a translated reply --------------------------------------------------------

  onReplyTranslated(async (token, text) => {
    if (chatKey === "") return;
    let id = `update-${token}`;
    for (;;) {
      const answer = await wa.assist("translate-draft", { key: chatKey, id, text });
      if (answer.status !== "draft-exists" || answer.replacementId === undefined) {
        reportDraft(answer);
        return;
      }
      // The composer holds the user's own draft: replace it only with consent.
      if (!(await confirmReplace())) return;
      id = `update-${token}~${answer.replacementId}`;
    }
  });

  // ---- leaving -------------------------------------------------------------------

  const leave = (): void => {
    if (leaving) return;
    leaving = true;
    window.clearInterval(renewal);
    void wa.layout({ action: "release" }).catch(() => undefined);
  };
  // The client releases the pane itself when the main window loads another
  // ERP page, and keeps it over a reload of this one; only a route change
  // that loads no new document needs the page to release it.
  onRouteLeave(leave);
}

// The pane's area in viewport CSS pixels with up to two covers, or undefined
// when too little of it can be shown.
function showOptions(area: HTMLElement): ShowOptions | undefined {
  const r = area.getBoundingClientRect();
  if (r.left < 0 || r.top < 0 || r.width < 48 || r.height < 48) return undefined;
  const covers: Cover[] = [];
  for (const element of document.querySelectorAll<HTMLElement>("[data-over-whatsapp]")) {
    const c = element.getBoundingClientRect();
    const left = Math.max(c.left, r.left);
    const top = Math.max(c.top, r.top);
    const right = Math.min(c.right, r.right);
    const bottom = Math.min(c.bottom, r.bottom);
    if (right > left && bottom > top) covers.push([left - r.left, top - r.top, right - left, bottom - top]);
  }
  return { action: "show", x: r.left, y: r.top, width: r.width, height: r.height, covers: atMostTwo(covers) };
}

// More than two covers are merged into the box around the extra ones.
function atMostTwo(covers: Cover[]): Cover[] {
  if (covers.length <= 2) return covers;
  const [first, ...rest] = covers;
  if (first === undefined) return [];
  const x = Math.min(...rest.map((c) => c[0]));
  const y = Math.min(...rest.map((c) => c[1]));
  const right = Math.max(...rest.map((c) => c[0] + c[2]));
  const bottom = Math.max(...rest.map((c) => c[1] + c[3]));
  return [first, [x, y, right - x, bottom - y]];
}

// Inbound text messages without a valid note of ours get one.
async function showTranslations(wa: KorvelWhatsApp, snapshot: Snapshot): Promise<void> {
  const wanted = snapshot.messages.filter(
    (m): m is Extract<MessageEntry, { kind: "text" }> =>
      m.kind === "text" && m.direction === "inbound" && m.annotation === undefined,
  ).slice(0, 48);
  if (wanted.length === 0) return;
  const translations = await translate(wanted.map((m) => m.body));
  const items: TranslationItem[] = wanted.map((m, i) => ({
    id: m.id,
    part: m.part,
    text: translations[i] ?? "",
    source: m.source,
    stamp: `${LANGUAGE}:${m.source}`,
  }));
  const answer = await wa.assist("annotate", { key: snapshot.key, items, language: LANGUAGE });
  if (answer.status === "chat-changed") return; // the user opened another chat; the next poll catches up
}

// Stages an MP3 clip as a WhatsApp voice note and follows it until WhatsApp
// shows its preview (the user sends it there) or the operation ends otherwise.
export async function stageVoiceNote(wa: KorvelWhatsApp, key: string, file: Mp3File): Promise<VoiceFinalStatus | "refused"> {
  const id = `voice-${Date.now()}`;
  const started = await wa.assist("prepare-voice-note", { key, id, file });
  if (started.status !== "pending") return "refused";
  for (;;) {
    await sleep(300);
    const state = await wa.assist("voice-attachment-status", { key, id });
    if (!("phase" in state)) return state.status === "chat-changed" ? "chat-changed" : "refused";
    if (state.status !== "pending") return state.status;
  }
}

// Reads a voice or video message as base64 pieces: one piece up to 8 MiB,
// a larger video in slices of 6 MiB.
export async function readMedia(wa: KorvelWhatsApp, key: string, id: string): Promise<string[] | undefined> {
  for (;;) {
    const answer = await wa.assist("audio", { key, id });
    switch (answer.status) {
      case "loading":
        await sleep(200);
        continue;
      case "ready":
        return [answer.audio];
      case "large-video":
        return readSlices(wa, key, id, answer.size);
      default:
        return undefined;
    }
  }
}

async function readSlices(wa: KorvelWhatsApp, key: string, id: string, size: number): Promise<string[] | undefined> {
  const slices: string[] = [];
  for (let offset = 0; offset < size; ) {
    const answer = await wa.assist("video-chunk", { key, id, text: String(offset) });
    if (answer.status === "loading") {
      await sleep(200);
      continue;
    }
    if (answer.status !== "ready") return undefined;
    slices.push(answer.audio);
    offset += answer.size;
  }
  return slices;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => window.setTimeout(resolve, ms));
}

function reportDraft(answer: AssistAnswer<"translate-draft">): void {
  switch (answer.status) {
    case "filled":
    case "cleared":
      return;
    case "draft-exists":
      showNotice("WhatsApp 输入框中有图片或提及，未写入译文。");
      return;
    case "draft-changed":
      showNotice("草稿已被修改，请重试。");
      return;
    case "no-composer":
    case "no-chat":
    case "chat-changed":
    case "unavailable":
      showNotice("请先在 WhatsApp 中打开会话。");
      return;
    default:
      exhaustive(answer);
  }
}

function exhaustive(value: never): never {
  throw new Error(`unexpected answer ${JSON.stringify(value)}`);
}

// Rejections are message strings; anything else is a fault of the page itself.
function rejectionText(error: unknown): KorvelRejection {
  return typeof error === "string" ? error : String(error);
}

function requireElement(id: string): HTMLElement {
  const element = document.getElementById(id);
  if (element === null) throw new Error(`#${id} is missing`);
  return element;
}

// ---- what the ERP provides ------------------------------------------------------

/** A fresh ticket from the ERP server for the signed-in user (the ERP's own endpoint). */
declare function fetchTicket(): Promise<string>;
/** The ERP's translation service: one translation per text, in order. */
declare function translate(texts: readonly string[]): Promise<string[]>;
/** Calls back with a token of the ERP's reply editor and the translated text. */
declare function onReplyTranslated(handler: (token: string, text: string) => Promise<void>): void;
/** Calls back once when the ERP's router leaves the workspace route. */
declare function onRouteLeave(handler: () => void): void;
declare function confirmReplace(): Promise<boolean>;
declare function showNotice(message: string): void;
declare function redirectToLogin(): void;
