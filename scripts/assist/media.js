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
  const current = pageRecord("voiceRead");
  if (current && current.key === chat.chatKey && current.id === id && current.url === url) {
    const result = current.result;
    if (result.status !== "loading" && result.status !== "large-video") dropPageRecord("voiceRead");
    return result;
  }
  const job = { key: chat.chatKey, id, url, result: { status: "loading" }, blob: null, chunk: null };
  keepPageRecord("voiceRead", job);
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

export const videoChunk = (chat, { id, text }) => {
  const offset = /^[0-9]{1,10}$/.test(text) ? Number(text) : -1;
  const job = pageRecord("voiceRead");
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
