import { videoPlaySelector, videoSelector, viewOnceSelector, voicePlaySelector, voiceSelector } from "./shapes.js";
import { ownElement } from "./text.js";
import { dropPageRecord, keepPageRecord, pageRecord, wrapPlay } from "./globals.js";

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
  let registry = pageRecord("voicePlayback");
  if (!registry) {
    registry = { key: "", rows: [], sources: new Map(), videos: new Map(), stop: null, listener: null };
    keepPageRecord("voicePlayback", registry);
  }
  if (!registry.videos) registry.videos = new Map();
  return registry;
};

// URLs learnt in one chat mean nothing in another.
export const followOpenChat = (chatKey) => {
  const registry = playbackRegistry();
  if (registry.key === chatKey) return;
  if (registry.stop) registry.stop();
  registry.key = chatKey;
  registry.rows = [];
  registry.sources.clear();
  registry.videos.clear();
  dropReadsAhead(registry);
};

const knownSource = (row, tag, map) => {
  if (ownElement(row, viewOnceSelector)) return "";
  const element = ownElement(row, tag);
  const fromElement = element ? safeBlob(element.currentSrc) || safeBlob(element.getAttribute("src")) : "";
  const registry = pageRecord("voicePlayback");
  return fromElement || safeBlob(registry && registry[map] ? registry[map].get(row.id) : "");
};
const safeAudio = (row) => knownSource(row, "audio", "sources");
const safeVideo = (row) => knownSource(row, "video", "videos");
// The snapshot's `ready`: a source of the row's own media is known.
export const mediaReady = (row) => !!(ownElement(row, voiceSelector) ? safeAudio(row) : safeVideo(row));

// Opens the capture window for `row`, ending any other first. The
// prototype's play is wrapped only while the window is open (see
// globals.js).
const openCaptureWindow = (registry, row) => {
  if (registry.stop) registry.stop();
  const chatKey = registry.key;
  let open = true;
  let timer = 0;
  let unwrap = null;
  const end = () => {
    open = false;
    if (unwrap) unwrap();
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
    readAhead(registry, row.id, url, !video);
  };
  const onPlay = (event) => record(event.target);
  unwrap = wrapPlay(record);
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
export const watchPlayback = (rows) => {
  const registry = playbackRegistry();
  registry.rows = rows;
  if (registry.listener) return;
  registry.listener = onPlaybackClick;
  document.addEventListener("click", onPlaybackClick, true);
};

export const stopWatching = () => {
  const registry = playbackRegistry();
  if (registry.stop) registry.stop();
  if (registry.listener) document.removeEventListener("click", registry.listener, true);
  registry.listener = null;
  registry.rows = [];
  registry.sources.clear();
  registry.videos.clear();
  dropReadsAhead(registry);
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


// A blob's bytes as standard base64: the engine's own encoder where it has
// one, which skips the data URL's text.
const base64Of = async (blob) => {
  if (typeof Uint8Array.prototype.toBase64 !== "function") return dataUrlPayload(blob);
  return new Uint8Array(await blob.arrayBuffer()).toBase64();
};

// Reads `job.url` into the job: its base64 text when it is small enough to
// be handed over at once, else (a video) the blob kept for slicing.
const readInto = async (job, voice, signal) => {
  const unavailable = () => {
    job.result = { status: "unavailable" };
  };
  try {
    const response = await fetch(job.url, signal ? { signal } : undefined);
    // What is small enough to hand over at once is read straight into bytes
    // where the engine encodes them itself: a blob in between costs a copy
    // of its own (26-32 ms against 62-78 ms for 8 MiB).
    const length = Number(response.headers.get("content-length"));
    if (typeof Uint8Array.prototype.toBase64 === "function" && length > 0 && length <= inlineMediaLimit) {
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.length > 0 && bytes.length <= inlineMediaLimit) {
        job.result = { status: "ready", audio: bytes.toBase64() };
        return undefined;
      }
      if (bytes.length === 0 || bytes.length > pageMediaLimit || voice) return unavailable();
      job.blob = new Blob([bytes]);
      job.result = { status: "large-video", size: bytes.length };
      return undefined;
    }
    const blob = await response.blob();
    if (blob.size === 0 || blob.size > pageMediaLimit) return unavailable();
    if (blob.size > inlineMediaLimit) {
      if (voice) return unavailable();
      job.blob = blob;
      job.result = { status: "large-video", size: blob.size };
      return undefined;
    }
    job.result = { status: "ready", audio: await base64Of(blob) };
  } catch (error) {
    unavailable();
  }
  return undefined;
};

// One slice of a large video's blob, read into `job.chunk`.
const readSlice = (job, offset) => {
  const slice = job.blob.slice(offset, Math.min(offset + sliceBytes, job.blob.size));
  const chunk = { offset, result: { status: "loading" } };
  job.chunk = chunk;
  base64Of(slice).then(
    (payload) => {
      chunk.result = { status: "ready", audio: payload, size: slice.size };
    },
    () => {
      chunk.result = { status: "unavailable" };
    },
  );
  return chunk;
};

// ===== Reads ahead =======================================================
// A voice message's read (a video's, with its first slice when it is too
// large to hand over at once) starts when its URL is learnt, so that the
// ERP page's first "audio" finds it done or under way. At most as many as
// the registry keeps URLs, each at most what "audio" hands over at once;
// a chat change drops them, and stops the reads still going.

const readAhead = (registry, id, url, voice) => {
  if (!registry.ahead) registry.ahead = new Map();
  const previous = registry.ahead.get(id);
  if (previous) previous.stop.abort();
  registry.ahead.delete(id);
  const job = {
    key: registry.key,
    id,
    url,
    result: { status: "loading" },
    blob: null,
    chunk: null,
    stop: new AbortController(),
  };
  registry.ahead.set(id, job);
  while (registry.ahead.size > registryLimit) {
    const oldest = registry.ahead.keys().next().value;
    registry.ahead.get(oldest).stop.abort();
    registry.ahead.delete(oldest);
  }
  readInto(job, voice, job.stop.signal).then(() => {
    if (job.blob && !job.stop.signal.aborted) readSlice(job, 0);
  });
};

const dropReadsAhead = (registry) => {
  if (!registry.ahead) return;
  for (const job of registry.ahead.values()) job.stop.abort();
  registry.ahead.clear();
};

// The read ahead of this chat's message at `url`, taken out of the registry.
const takeReadAhead = (chatKey, id, url) => {
  const registry = pageRecord("voicePlayback");
  const job = registry && registry.ahead ? registry.ahead.get(id) : undefined;
  if (!job || job.key !== chatKey || job.url !== url) return null;
  registry.ahead.delete(id);
  return job;
};

// ===== "audio" ===========================================================
// One read job at a time, polled by the ERP page: "loading" until the
// background read has finished, then its result once.

export const audio = (chat, { id }) => {
  const row = chat.rows.find(
    (candidate) =>
      candidate.id === id && (ownElement(candidate, voiceSelector) || ownElement(candidate, videoSelector)),
  );
  if (!row) return { status: "unavailable" };
  const voice = !!ownElement(row, voiceSelector);
  const url = voice ? safeAudio(row) : safeVideo(row);
  if (!url) return { status: "unavailable" };
  let current = pageRecord("voiceRead");
  if (!(current && current.key === chat.chatKey && current.id === id && current.url === url)) {
    current = takeReadAhead(chat.chatKey, id, url);
    if (current) keepPageRecord("voiceRead", current);
  }
  if (current) {
    const result = current.result;
    if (result.status !== "loading" && result.status !== "large-video") dropPageRecord("voiceRead");
    return result;
  }
  const job = { key: chat.chatKey, id, url, result: { status: "loading" }, blob: null, chunk: null };
  keepPageRecord("voiceRead", job);
  readInto(job, voice);
  return { status: "loading" };
};

// ===== "video-chunk" =====================================================
// A large video's slices, addressed by byte offset, one slice at a time.

export const videoChunk = (chat, { id, text }) => {
  const offset = /^[0-9]{1,10}$/.test(text) ? Number(text) : -1;
  const job = pageRecord("voiceRead");
  if (!job || !job.blob || job.key !== chat.chatKey || job.id !== id || offset < 0 || offset >= job.blob.size) {
    return { status: "unavailable" };
  }
  if (job.chunk && job.chunk.offset === offset) return job.chunk.result;
  readSlice(job, offset);
  return { status: "loading" };
};
