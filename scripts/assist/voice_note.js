import { findMain, openChatKey } from "./discovery.js";
import { all, base64Bytes, first } from "./dom.js";
import { voiceSelector } from "./shapes.js";
import { ownElement } from "./text.js";
import { keepPageRecord, pageRecord, supplyUserMedia } from "./globals.js";

// ===== "prepare-voice-note" ==============================================
// Plays an MP3 clip into WhatsApp's own voice recorder in place of the
// microphone and stops at WhatsApp's preview; the user reviews and sends.
// The operation lives in window.__nobrelVoiceAttachment (see globals.js)
// and carries on in timers after the action has answered; the status probe
// reads it.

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
// How soon a clip end the audio clock has not reached yet is looked at again.
const voiceTailRecheckMs = 10;
// An audio clock that has not moved for this long stands still.
const voiceStalledClockMs = 60;
const voiceRecordingSlackMs = 3200;
const voiceReviewMs = 2300;
// Played this long with WhatsApp's elapsed time still at zero, the
// recorder plainly records nothing (its display counts whole seconds).
const voiceSilentSeconds = 2;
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
export const hit = (element) => {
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
// WhatsApp's elapsed-time display while it records ("0:07"): the footer's
// shown elements without children whose text is a time.
const elapsedTime = /^(\d{1,2}):(\d{2})$/;
const elapsedTimes = (footer) =>
  all(footer, "*")
    .filter((element) => element.childElementCount === 0 && displayed(element))
    .map((element) => elapsedTime.exec((element.textContent || "").trim()))
    .filter(Boolean)
    .map((match) => Number(match[1]) * 60 + Number(match[2]));
const composerEmpty = (footer) => {
  const box = first(footer, '[contenteditable="true"]');
  return (
    displayed(box) &&
    (box.textContent || "").replace(/[\u200b\ufeff]/g, "").trim() === "" &&
    !box.querySelector("img,[data-lexical-decorator]")
  );
};
// The attributes that decide whether a control is found and shown.
const shownBy = [
  "role",
  "aria-label",
  "title",
  "data-icon",
  "data-testid",
  "disabled",
  "aria-disabled",
  "hidden",
  "inert",
  "aria-hidden",
  "style",
  "class",
];
const outboundVoiceRows = (rows) => rows.filter((row) => !row.inbound && ownElement(row, voiceSelector));

// The phases of a voice note, in the order the operation goes through them,
// and the phases each may move to; "status" ends the operation in any phase
// (it keeps the phase it ended in). The operation starts in "decode".
//   decode     the clip is decoded and the audio context started;
//   gesture    the engine starts audio only after a click in the page: the
//              assistant's button waits for one;
//   starting   the clip's stream is made, the supplier put in place of
//              getUserMedia, the microphone control clicked;
//   waiting    until WhatsApp's recorder asks for the microphone;
//   recorder   it has the clip's stream; until its pause control shows;
//   recording  the clip plays into the recorder;
//   review     the clip has ended: pause pressed, until WhatsApp's preview.
const voicePhases = {
  decode: ["gesture", "starting"],
  gesture: ["starting"],
  starting: ["waiting"],
  waiting: ["recorder"],
  recorder: ["recorder", "recording"],
  recording: ["review"],
  review: [],
};
// The phases in which WhatsApp's recorder has the clip's stream.
const suppliedPhases = ["recorder", "recording", "review"];

export const prepareVoiceNote = (chat, { id, file }) => {
  // A chat without a jid is named by its label, as for every action.
  const { header, label, chatKey } = chat;
  if (!id || !header || !label) return { status: "no-chat" };
  const previous = pageRecord("voiceAttachment");
  if (previous && previous.status === "pending") return { status: "busy" };
  const Context = window.AudioContext || window.webkitAudioContext;
  const devices = navigator.mediaDevices;
  if (!Context || !devices || typeof devices.getUserMedia !== "function") return { status: "media-unavailable" };
  // WhatsApp may draw the panel anew while the operation runs.
  const footerOf = () => first(findMain(), "footer");
  const micControl = () => footerControl(footerOf(), micNames, micIcons, false);
  const pauseControl = () => footerControl(footerOf(), pauseNames, pauseIcons, false);
  const reviewControl = () => footerControl(footerOf(), reviewNames, reviewIcons, true);
  if (!composerEmpty(footerOf())) return { status: "draft-exists" };
  if (!micControl() || pauseControl() || reviewControl()) return { status: "mic-missing" };

  // What the page sees of the operation (the status probe reads it).
  const operation = { key: chatKey, id, status: "pending", phase: "decode", seconds: 0, until: 0 };
  // What the operation holds while it runs. `supplier` is the supplier's
  // undoing, which holds the page's media-devices object (see globals.js).
  const held = {
    context: null,
    clip: null,
    source: null,
    destination: null,
    tracks: [],
    deadline: 0,
    poll: 0,
    clipEnd: 0,
    endedAt: 0,
    clockSeen: { value: -1, at: 0 },
    observer: null,
    gesture: null,
    supplier: null,
    clockMoved: false,
    voiceRows: outboundVoiceRows(chat.rows).map((row) => row.id),
  };

  const pending = () => operation.status === "pending";
  const supplied = () => suppliedPhases.includes(operation.phase);
  // The one way the phase changes; a move the table does not list is a
  // fault of this script, which fails the operation where it is caught.
  const enter = (phase) => {
    if (!voicePhases[operation.phase].includes(phase)) {
      throw new Error("voice note: no move from " + operation.phase + " to " + phase);
    }
    operation.phase = phase;
  };

  // The chat is the same while discovery names it alike: one chat identity
  // for every action, whatever elements WhatsApp draws it with.
  const sameChat = () => {
    if (pageRecord("voiceAttachment") !== operation || document.hidden) return false;
    return openChatKey() === chatKey;
  };

  const timeout = (ms, status) => {
    clearTimeout(held.deadline);
    held.deadline = setTimeout(() => finish(typeof status === "function" ? status() : status), ms);
  };
  // A failure while starting the clip ends the operation, not the poll.
  const pollSafely = () => {
    try {
      poll();
    } catch (error) {
      failed();
    }
  };
  // The polls keep the deadlines, notice a chat change and catch what
  // changes without a DOM mutation (a control fading in). Where a phase
  // waits for WhatsApp to draw a control, each change of the conversation
  // panel is looked at as well, and once the control is there the phase's
  // poll runs at once: the clip starts and the preview is seen when
  // WhatsApp shows them rather than at the next poll.
  const awaitedShown = () => {
    switch (operation.phase) {
      case "recorder":
        return !!pauseControl();
      case "review":
        return !pauseControl() && !!reviewControl();
      default:
        return false;
    }
  };
  const onPanelChange = () => {
    try {
      if (pending() && awaitedShown()) poll();
    } catch (error) {
      failed();
    }
  };
  const pollEvery = (ms, { onChange = false } = {}) => {
    clearInterval(held.poll);
    held.poll = setInterval(pollSafely, ms);
    if (held.observer) held.observer.disconnect();
    held.observer = null;
    if (!onChange) return;
    const panel = findMain();
    if (!panel || typeof MutationObserver !== "function") return;
    held.observer = new MutationObserver(onPanelChange);
    held.observer.observe(panel, { subtree: true, childList: true, attributes: true, attributeFilter: shownBy });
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
  const restore = () => {
    const supplier = held.supplier;
    held.supplier = null;
    if (supplier) supplier.restore();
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

  // The end, in whatever phase: the status is what the probe then answers.
  const finish = (status) => {
    if (!pending()) return;
    operation.status = status;
    clearTimeout(held.deadline);
    clearInterval(held.poll);
    clearTimeout(held.clipEnd);
    if (held.observer) held.observer.disconnect();
    held.observer = null;
    removeGesture();
    restore();
    delete operation.cancel;
    if (status === "voice-preview") armSendObserver();
    release();
  };

  const failed = () => finish(operation.phase === "decode" ? "decode-failed" : "media-unavailable");

  // decode, gesture -> starting -> waiting
  const begin = () => {
    if (!pending() || (operation.phase !== "decode" && operation.phase !== "gesture")) return;
    enter("starting");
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
    held.supplier = supplyUserMedia(devices, supply);
    if (!held.supplier.installed) return finish("media-unavailable");
    enter("waiting");
    timeout(voiceRecorderMs, () => (supplied() ? "pause-missing" : "recorder-unavailable"));
    pollEvery(voiceWaitPollMs, { onChange: true });
    mic.click();
  };
  const beginOrFail = () => {
    try {
      begin();
    } catch (error) {
      failed();
    }
  };

  // waiting, recorder -> recorder: WhatsApp's recorder asks this for the
  // microphone and gets the clip.
  const supply = function (constraints) {
    if (
      !sameChat() ||
      !constraints ||
      !constraints.audio ||
      constraints.video ||
      !pending() ||
      (operation.phase !== "waiting" && operation.phase !== "recorder")
    ) {
      return Promise.reject(new DOMException("Voice note unavailable", "AbortError"));
    }
    enter("recorder");
    const stream = held.destination.stream.clone();
    held.tracks.push(...stream.getTracks());
    return Promise.resolve(stream);
  };

  // The clip ends at `until` on the audio clock; the recording is stopped
  // once that clock has passed the end by the tail, whenever the clip's
  // ended event is delivered. The timer is set by the wall clock and
  // checked against the audio clock, which may lag it: it never stops
  // early, and a late ended event (a busy page) adds nothing. A clock that
  // stands still after the ended event (the engine suspended the audio)
  // records nothing more: the tail is then waited for by the wall clock.
  const tailLeftMs = () => (operation.until - held.context.currentTime) * 1000 + voiceTailMs;
  // How long the audio clock has stood still, by the wall clock.
  const clockStillMs = () => {
    const now = performance.now();
    const time = held.context.currentTime;
    if (time !== held.clockSeen.value) held.clockSeen = { value: time, at: now };
    return now - held.clockSeen.at;
  };
  const awaitTail = (ms) => {
    clearTimeout(held.clipEnd);
    clockStillMs();
    held.clipEnd = setTimeout(() => {
      if (!pending() || operation.phase !== "recording") return;
      const left = tailLeftMs();
      const stalled =
        held.endedAt > 0 && performance.now() - held.endedAt >= voiceTailMs && clockStillMs() >= voiceStalledClockMs;
      if (left > 0 && !stalled) return awaitTail(Math.max(left, voiceTailRecheckMs));
      stopForReview();
    }, ms);
  };

  // recorder -> recording: WhatsApp's recorder runs on the clip's stream.
  const startRecording = () => {
    restore();
    enter("recording");
    pollEvery(voiceRecordPollMs);
    const now = held.context.currentTime;
    const duration = held.clip.duration;
    operation.until = now + voiceLeadSeconds + duration;
    operation.seconds = Math.ceil(duration);
    timeout(duration * 1000 + voiceRecordingSlackMs, "check-recording");
    held.source.onended = () => {
      held.endedAt = performance.now();
      awaitTail(Math.max(0, Math.min(tailLeftMs(), voiceTailMs)));
    };
    held.source.start(now + voiceLeadSeconds);
    awaitTail(tailLeftMs());
  };

  // Whether WhatsApp's recorder, running on the clip's stream, plainly
  // records nothing: its elapsed time has stayed at zero while the clip
  // played for a while. That happens when the engine keeps the audio
  // context the recorder made for itself suspended. Without an elapsed
  // time to read nothing is judged.
  const recordsNothing = () => {
    if (held.clockMoved) return false;
    const times = elapsedTimes(footerOf());
    if (times.some((seconds) => seconds > 0)) held.clockMoved = true;
    if (held.clockMoved || times.length === 0) return false;
    const played = held.context.currentTime - (operation.until - held.clip.duration);
    return played >= voiceSilentSeconds;
  };
  // A recording of nothing is no preview of the clip: stopped like a
  // cancel, and left for the user to check in WhatsApp's recorder.
  const stopRecordingNothing = () => {
    const pause = pauseControl();
    if (pause) pause.click();
    finish("check-recording");
  };

  // recording -> review: the clip has ended.
  const stopForReview = () => {
    if (!pending()) return;
    if (!sameChat()) return finish("chat-changed");
    if (recordsNothing()) return stopRecordingNothing();
    const pause = pauseControl();
    if (!pause) return finish("check-recording");
    enter("review");
    pollEvery(voiceReviewPollMs, { onChange: true });
    timeout(voiceReviewMs, "check-recording");
    pause.click();
  };

  // What each phase looks for in WhatsApp's footer while it is polled.
  const poll = () => {
    if (!pending()) return;
    if (!sameChat()) return finish("chat-changed");
    switch (operation.phase) {
      case "recorder":
        if (pauseControl()) startRecording();
        return;
      case "recording":
        operation.seconds = Math.max(0, Math.ceil(operation.until - held.context.currentTime));
        if (!pauseControl()) return finish("check-recording");
        if (recordsNothing()) stopRecordingNothing();
        return;
      case "review":
        if (!pauseControl() && reviewControl()) finish("voice-preview");
        return;
      default:
        // waiting: WhatsApp's recorder has not asked for the microphone.
        return;
    }
  };

  // gesture: the user's click on the assistant's button starts audio.
  const onGesture = (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (!event.isTrusted || operation.phase !== "gesture" || !pending()) return;
    timeout(voiceGestureClickMs, "audio-blocked");
    held.context.resume().then(
      () => {
        if (!pending()) return;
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

  // decode -> starting, or decode -> gesture when audio waits for a click.
  const prepare = async () => {
    try {
      held.context = new Context();
      timeout(voiceDecodeMs, "decode-failed");
      const clip = await decode(held.context, base64Bytes(file && file.data));
      if (!pending()) return;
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
        if (!pending()) return;
      }
      if (context.state === "running") return begin();
      // Some engines start audio only after a click in the page.
      const footer = footerOf();
      if (!sameChat() || !footer) return finish("chat-changed");
      enter("gesture");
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
      if (pageRecord("voiceAttachment") !== operation || !sameChat()) return stop.abort();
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

  // Any phase -> "cancelled", or "check-recording" once WhatsApp's recorder
  // has the clip's stream.
  operation.cancel = () => {
    if (!pending()) return;
    // Stops only the recording this operation started.
    if ((operation.phase === "recorder" || operation.phase === "recording") && sameChat()) {
      const pause = pauseControl();
      if (pause) pause.click();
    }
    finish(supplied() ? "check-recording" : "cancelled");
  };
  if (previous && typeof previous.detach === "function") previous.detach();
  keepPageRecord("voiceAttachment", operation);
  prepare();
  return { status: "pending", phase: "decode" };
};

// The voice note the user sent from an operation's preview, once WhatsApp
// acknowledges it: the operation's id, else "".
export const pairVoiceReceipt = (chat) => {
  const operation = pageRecord("voiceAttachment");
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
