// Types for ERP pages that run inside the 岚舟外贸工具 desktop client.
//
// The client defines three globals on the window of the ERP page's top-level
// document, before any script of the page runs. In a plain browser, in a
// frame, and in a window the page opened itself, none of them exist, so each
// is typed as possibly undefined: test it before use. docs/erp-bridge.md
// explains every call, answer and rejection text.
//
// Every function returns a promise. It resolves with the answer typed below,
// or rejects with a message string (never an Error object): see
// `KorvelRejection`. Arguments travel as JSON, so members whose value is
// undefined are left out.

// ---------------------------------------------------------------- the globals

declare global {
  interface Window {
    /** The client's version, such as "0.1.21". Present on every ERP page of the client's main window. */
    readonly __KORVEL_DESKTOP_VERSION__?: string;
    /** The saved-login object; defined only while location.pathname is exactly "/login" or "/change-password". */
    readonly __KORVEL_SAVED_LOGINS__?: KorvelSavedLogins;
    /** The WhatsApp object; present on every ERP page, usable from the workspace page "/whatsapp". */
    readonly __KORVEL_WHATSAPP_NATIVE__?: KorvelWhatsApp;
  }

  interface WindowEventMap {
    /** The pane's WhatsApp Web page started loading (detail false) or finished (detail true). */
    "korvel-whatsapp-load": CustomEvent<boolean>;
  }
}

/**
 * What a rejected promise carries: the message string itself. User-facing
 * texts are Simplified Chinese (the literal unions below); argument and
 * permission refusals are English texts meant for developers.
 */
export type KorvelRejection = string;

/**
 * What any call rejects with when its page went away (reloaded, or its web
 * process ended) before the client answered: the call may or may not have
 * been carried out.
 */
export type PageGoneRejection = "页面已重新加载，操作未完成，请重试。";

// ---------------------------------------------------------------- saved logins

export interface KorvelSavedLogins {
  /** The saved addresses, in the order they are stored. On "/login" and "/change-password". */
  readonly list: () => Promise<string[]>;
  /** The saved password of an address, or null when none is saved. On "/login" only. */
  readonly read: (email: string) => Promise<string | null>;
  /** Saves (or replaces) the password of an address. On "/login" and "/change-password". */
  readonly write: (email: string, password: string) => Promise<null>;
  /** Forgets an address and its password; null also when it was not saved. On "/login" only. */
  readonly remove: (email: string) => Promise<null>;
}

export type SavedLoginRejection =
  | "请选择有效的登录邮箱。"
  | "密码无法保存到系统密码存储。"
  | "只可在岚舟桌面登录页面管理已保存账号。"
  | "系统密码存储暂不可用。"
  | PageGoneRejection;

// ---------------------------------------------------------------- the WhatsApp object

export interface KorvelWhatsApp {
  /**
   * Exchanges a ticket from the ERP server (64 lower-case hexadecimal
   * characters) for a lease on the pane. Call it again with a fresh ticket
   * before the lease runs out.
   */
  readonly bind: (ticket: string) => Promise<null>;
  /**
   * Shows and places the pane ("show": whether its page had already loaded,
   * so whether it is now visible), or hides, reloads or gives it up (false).
   * The client adds the page's navigator.userAgent itself.
   */
  readonly layout: {
    (options: ShowOptions): Promise<boolean>;
    (options: HideOptions | ReloadOptions | ReleaseOptions): Promise<false>;
  };
  /** Runs an assistant action inside WhatsApp Web and answers its result. */
  readonly assist: <A extends AssistAction>(action: A, ...data: AssistDataArgument<A>) => Promise<AssistAnswer<A>>;
}

/** A rectangle over the pane area, relative to the area's top-left corner: [x, y, width, height]. */
export type Cover = readonly [x: number, y: number, width: number, height: number];

/** The pane area, in CSS pixels of the page from the top-left corner of the viewport. */
export interface ShowOptions {
  readonly action: "show";
  /** 0 to 16000. */
  readonly x: number;
  /** 0 to 16000. */
  readonly y: number;
  /** 48 to 16000. */
  readonly width: number;
  /** 48 to 16000. */
  readonly height: number;
  /** At most two, each inside the area. Absent or empty: nothing covers the pane. */
  readonly covers?: readonly Cover[];
}
export interface HideOptions {
  readonly action: "hide";
}
export interface ReloadOptions {
  readonly action: "reload";
}
export interface ReleaseOptions {
  readonly action: "release";
}
export type LayoutOptions = ShowOptions | HideOptions | ReloadOptions | ReleaseOptions;

export type BindRejection =
  | "当前窗口无法授权 WhatsApp 浏览器。"
  | "岚舟授权服务暂不可用"
  | "岚舟会话授权已失效，请重新登录。"
  | "无法读取岚舟授权服务"
  | "岚舟授权状态无效"
  | "岚舟授权时限无效"
  | "请返回客户会话中心"
  | "浏览器操作失败"
  | "岚舟会话已切换，请重新连接。"
  | "无法关闭上一账号的 WhatsApp 窗口"
  | PageGoneRejection;

export type LayoutRejection =
  | "当前窗口无法访问 WhatsApp 浏览器。"
  | "浏览器操作失败"
  | "需要岚舟外贸工具 会话授权。"
  | "无法识别浏览器操作。"
  | "WhatsApp 显示区域尺寸无效。"
  | "WhatsApp 覆盖区域无效。"
  | "WhatsApp 地址无效"
  | "授权档案无效"
  | PageGoneRejection;

export type AssistRejection =
  | "当前窗口无法访问 WhatsApp 浏览器"
  | "无效的会话辅助操作"
  | "无效的会话语言"
  | "译文数据无效"
  | "附件无法交给 WhatsApp"
  | "请选择有效的 MP3 语音文件"
  | "无法读取当前 WhatsApp 会话"
  | "读取会话超时"
  | "会话辅助返回的数据过大"
  | PageGoneRejection;

/** The user-facing texts each command's promise can reject with, by the command behind the function. */
export interface KorvelCommandRejections {
  /** `list` */
  saved_logins: Exclude<SavedLoginRejection, "请选择有效的登录邮箱。" | "密码无法保存到系统密码存储。">;
  /** `read` */
  saved_login_read: Exclude<SavedLoginRejection, "密码无法保存到系统密码存储。">;
  /** `write` */
  saved_login_write: SavedLoginRejection;
  /** `remove` */
  saved_login_remove: Exclude<SavedLoginRejection, "密码无法保存到系统密码存储。">;
  /** `bind` */
  whatsapp_bind: BindRejection;
  /** `layout` */
  whatsapp_view: LayoutRejection;
  /** `assist` */
  whatsapp_assist: AssistRejection;
}

// ---------------------------------------------------------------- assist requests

/**
 * A language code stamped on translation notes: "zh-Hant", or two or three
 * lower-case ASCII letters ("zh", "en", "yue"). Absent means "zh".
 */
export type AssistLanguage = string;

/** A file handed to WhatsApp: the bytes in standard base64 (at most 8 MiB of bytes). */
export interface AttachmentFile {
  /** 1 to 255 characters, no control character, no "/" and no "\". */
  readonly name: string;
  /** A MIME type of at most 120 bytes. */
  readonly type: string;
  /** Standard base64, not empty. */
  readonly data: string;
}

/** An MP3 clip to stage as a voice note (at most 180 seconds long). */
export interface Mp3File extends AttachmentFile {
  readonly name: `${string}.mp3`;
  readonly type: "audio/mpeg";
}

/** One translation to show under a message: `items` at most 48 per "annotate". */
export interface TranslationItem {
  /** The message's `id` from the snapshot. */
  readonly id: string;
  /** Which part of the message: "body" when absent. */
  readonly part?: MessagePart;
  /** The translation (at most 100,000 characters). */
  readonly text: string;
  /** For a voice message: its transcript, shown above the translation. */
  readonly original?: string | null;
  /** The snapshot's `source` of the text that was translated; a changed message is then left alone. */
  readonly source?: string;
  /** A string of the page's own choosing, reported back as the entry's `annotation`. */
  readonly stamp?: string;
}

/** Data of an action that takes none. */
export type NoData = { readonly [member: string]: never };

export interface SnapshotData {
  /** Keep translation notes and media watching in place; false removes every note. */
  readonly observeAudio?: boolean;
  /** Notes of other languages are removed. */
  readonly language?: AssistLanguage;
}
export interface TranslateDraftData {
  readonly key: string;
  /** Draft id: an optional "typing-" or "update-" prefix, a token, and "~" + `replacementId` after consent. */
  readonly id: string;
  /** The text to put into WhatsApp's composer; empty clears the assistant's own draft. */
  readonly text: string;
}
export interface AnnotateData {
  readonly key: string;
  /** An empty list removes every note of the chat. */
  readonly items: readonly TranslationItem[];
  readonly language?: AssistLanguage;
}
export interface AttachData {
  readonly key: string;
  readonly file: AttachmentFile;
}
export interface FillData {
  readonly key: string;
  /** Typed into the composer only when it is empty. */
  readonly text: string;
}
export interface AudioData {
  readonly key: string;
  /** The message's `id` from the snapshot. */
  readonly id: string;
}
export interface VideoChunkData {
  readonly key: string;
  readonly id: string;
  /** Byte offset in decimal digits: "0", then steps of 6291456. */
  readonly text: string;
}
export interface PrepareVoiceNoteData {
  readonly key: string;
  /** The page's own id for this operation; not empty. */
  readonly id: string;
  readonly file: Mp3File;
}
export interface VoiceStatusData {
  readonly key: string;
  /** The id given to "prepare-voice-note". */
  readonly id: string;
  /** "cancel" cancels the operation. */
  readonly text?: "cancel";
}

/**
 * The data of every assist action. `key` is the `key` of the last
 * "snapshot": an action for another chat than the open one answers
 * "chat-changed" and does nothing. Strings are limited:
 * `key` at most 850 bytes, `id` at most 180 bytes, `text` at most 8,192 characters.
 */
export interface AssistDataByAction {
  "login-status": NoData;
  "logout-status": NoData;
  logout: NoData;
  snapshot: SnapshotData;
  "translate-draft": TranslateDraftData;
  annotate: AnnotateData;
  attach: AttachData;
  fill: FillData;
  audio: AudioData;
  "video-chunk": VideoChunkData;
  "prepare-voice-note": PrepareVoiceNoteData;
  "voice-attachment-status": VoiceStatusData;
}

export type AssistAction = keyof AssistDataByAction;

/** The data argument of `assist` for an action. */
export type AssistData<A extends AssistAction> = AssistDataByAction[A];

/** One assist request as a whole, discriminated by `action`. */
export type AssistRequest = {
  [A in AssistAction]: { readonly action: A } & (AssistData<A> extends NoData ? unknown : AssistData<A>);
}[AssistAction];

/** Data may be left out where the action needs no member. */
type AssistDataArgument<A extends AssistAction> = {} extends AssistData<A>
  ? [data?: AssistData<A>]
  : [data: AssistData<A>];

// ---------------------------------------------------------------- assist answers

/** The pane is not there or not loaded yet, or no chat is open in WhatsApp. */
export interface NoChat {
  readonly status: "no-chat";
}
/** The request's `key` names another chat than the one open now; nothing was done. */
export interface ChatChanged {
  readonly status: "chat-changed";
}
export interface Unavailable {
  readonly status: "unavailable";
}
interface Status<S extends string> {
  readonly status: S;
}

export type LoginStatusAnswer = Status<"signed-in" | "signed-out" | "checking"> | NoChat | Unavailable;
export type LogoutAnswer = Status<"requested" | "opening"> | NoChat | Unavailable;

export type MessagePart = "body" | "quote";

interface MessageEntryBase {
  /** Stable id of the message row, for `items`, "audio" and "video-chunk". */
  readonly id: string;
  readonly direction: "inbound" | "outbound";
  /** 0 for the newest message, growing towards older ones; a body and its quote share it. */
  readonly order: number;
  /** The stamp of this part's translation note when one is in place and still valid. */
  readonly annotation?: string;
}
export interface TextEntry extends MessageEntryBase {
  readonly kind: "text";
  readonly part: MessagePart;
  readonly body: string;
  /** Signature of `body`: send it back as the item's `source`. */
  readonly source: string;
}
export interface AudioEntry extends MessageEntryBase {
  readonly kind: "audio";
  readonly part: "body";
  /** Its media can be read with "audio" (the user has played it while media was watched). */
  readonly ready: boolean;
}
export interface VideoEntry extends MessageEntryBase {
  readonly kind: "video";
  readonly part: "body";
  /** The caption, or "[视频]" when there is none. */
  readonly body: string;
  readonly ready: boolean;
}
export type MessageEntry = TextEntry | AudioEntry | VideoEntry;

export interface Snapshot {
  readonly status: "active";
  readonly liveDraft: true;
  /** The chat key: pass it as `key` to every other action for this chat. */
  readonly key: string;
  /** The chat's WhatsApp id, possibly empty. */
  readonly jid: string;
  /** The chat's title (at most 160 UTF-16 code units). */
  readonly label: string;
  /** The contact's number, 7 to 15 digits, once known. */
  readonly phoneNumber?: string;
  /** The composer's left and right insets as fractions of the pane's width. */
  readonly composerBounds?: readonly [left: number, right: number];
  /** The id of a "prepare-voice-note" operation whose note WhatsApp has sent in this chat. */
  readonly voiceSentId?: string;
  /** Messages in view first, then the others; each group newest first. */
  readonly messages: readonly MessageEntry[];
}
export type SnapshotAnswer = Snapshot | NoChat | Unavailable;

export interface DraftWritten {
  readonly status: "filled" | "cleared" | "unavailable";
  /** Set after a write: the client handed keyboard focus back to the ERP page for "typing-" drafts. */
  readonly restoreFocus?: boolean;
}
export interface DraftExists {
  readonly status: "draft-exists";
  /** Present when the user's own draft may be replaced: ask, then repeat with `id + "~" + replacementId`. */
  readonly replacementId?: string;
}
export type TranslateDraftAnswer =
  | DraftWritten
  | DraftExists
  | Status<"no-composer" | "draft-changed">
  | ChatChanged
  | NoChat;

export type AnnotateAnswer = Status<"annotated"> | ChatChanged | NoChat | Unavailable;
export type AttachAnswer = Status<"dispatched" | "no-composer"> | ChatChanged | NoChat | Unavailable;
export type FillAnswer = Status<"filled" | "no-composer" | "draft-exists"> | ChatChanged | NoChat | Unavailable;

export interface MediaReady {
  readonly status: "ready";
  /** The media's bytes in base64 (the member is named audio for videos too). */
  readonly audio: string;
}
export interface LargeVideo {
  readonly status: "large-video";
  /** Bytes in the video: read it with "video-chunk". */
  readonly size: number;
}
export interface ChunkReady extends MediaReady {
  /** Bytes in this slice. */
  readonly size: number;
}
export type AudioAnswer = Status<"loading"> | MediaReady | LargeVideo | ChatChanged | NoChat | Unavailable;
export type VideoChunkAnswer = Status<"loading"> | ChunkReady | ChatChanged | NoChat | Unavailable;

export type VoicePhase = "decode" | "gesture" | "starting" | "waiting" | "recorder" | "recording" | "review";
export type VoiceFinalStatus =
  | "voice-preview"
  | "cancelled"
  | "check-recording"
  | "chat-changed"
  | "draft-exists"
  | "mic-missing"
  | "media-unavailable"
  | "recorder-unavailable"
  | "pause-missing"
  | "too-long"
  | "decode-failed"
  | "audio-blocked";
export interface VoiceOperation {
  readonly status: "pending" | VoiceFinalStatus;
  readonly phase: VoicePhase;
  /** Whole seconds of the clip still to play while recording. */
  readonly seconds: number;
}
export interface VoicePending {
  readonly status: "pending";
  readonly phase: "decode";
}
export type PrepareVoiceNoteAnswer =
  | VoicePending
  | Status<"busy" | "media-unavailable" | "draft-exists" | "mic-missing">
  | ChatChanged
  | NoChat
  | Unavailable;
/** "chat-changed" alone: no operation with this `key` and `id` exists. */
export type VoiceStatusAnswer = VoiceOperation | ChatChanged | NoChat | Unavailable;

export interface AssistAnswers {
  "login-status": LoginStatusAnswer;
  "logout-status": LogoutAnswer;
  logout: LogoutAnswer;
  snapshot: SnapshotAnswer;
  "translate-draft": TranslateDraftAnswer;
  annotate: AnnotateAnswer;
  attach: AttachAnswer;
  fill: FillAnswer;
  audio: AudioAnswer;
  "video-chunk": VideoChunkAnswer;
  "prepare-voice-note": PrepareVoiceNoteAnswer;
  "voice-attachment-status": VoiceStatusAnswer;
}

export type AssistAnswer<A extends AssistAction> = AssistAnswers[A];
