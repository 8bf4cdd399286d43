// The voice recorder of the WhatsApp fixture, driven like WhatsApp Web's.
//
// installVoiceRecorder(footer, options) puts a microphone control into
// `footer` and answers window.fixtureRecorder. A click on the microphone
// builds the recorder's own AudioContext there and then (as WhatsApp's
// recorder builds its audio graph), looks up
// navigator.mediaDevices.getUserMedia at that moment and calls it for
// audio; the stream it gets goes through that context (a source node into a
// media-stream destination) and the context's output is recorded with
// MediaRecorder. So the recorder records only while its context runs: an
// engine that keeps the context suspended (audio not allowed to start)
// gets silence recorded, and the elapsed-time display, which counts the
// context's audio clock, stays at 0:00. While recording the footer shows
// cancel, the elapsed time, pause and send controls; after pause the
// review controls (play, resume) and send. Send appends an outbound
// voice bubble with what was recorded (through addMediaMessages, media.js,
// which must be loaded first); its receipt changes from pending to sent
// some time later. While the recorder bar is shown the footer's other
// children are taken out, as WhatsApp replaces its composer with the bar.
//
// options:
//   shape          "classic" (default): icons ptt / ptt-pause / ptt-play /
//                  send / delete, an outer and an inner microphone control.
//                  "2026": a "Voice message" button with the mic-outlined
//                  icon (whose svg holds a <title>), recorder buttons found
//                  only by aria-label.
//   messages       where the sent bubble goes (required to send)
//   jid            the peer's id for the bubble's wire id
//   labels         overrides of { mic, pause, send, cancel, play, resume }
//   receiptDelayMs time from send to the "Sent" receipt (default 1500)
//   receipt        { icon, label } of that receipt (default msg-check with
//                  "Sent", " Sent " in 2026)
//   startDelayMs   time from the stream's arrival to the pause control
//                  (default 150)
//   noClock        the recorder bar shows no elapsed time
//   askDelayMs     time from the microphone's click to the request for the
//                  microphone (default 0), as when WhatsApp still loads its
//                  recorder
//   blockAudio     every AudioContext the page makes from now on stays
//                  suspended unless it is made or resumed while a trusted
//                  click is being handled, as in an engine whose audio
//                  needs a user gesture (the test runner's own evaluations
//                  count as gestures here, so the real engine would let it
//                  run)
//
// window.fixtureRecorder:
//   state()              "idle", "requesting", "recording", "review"
//   analyse()            Promise of the analysis of everything recorded so
//                        far (with `captured`, the seconds of the
//                        recorder's audio clock while it recorded, and
//                        `context`, that context's state then);
//                        analysis() the last one (or null)
//   clock()              the elapsed-time display's text
//   speakerConnections() the audio nodes connected to a live context's
//                        destination since the install: what reached the
//                        speakers
//   requests()           the constraints of every getUserMedia call
//   sent()               { id, type, size } of every voice note sent
//   errors()             why requests or recordings failed
//
// The recorder keeps no reference to navigator.mediaDevices between uses,
// like a page that looks it up when it needs it: a test of the engine
// dropping that object's wrapper must not be defeated by the fixture.
(() => {
  "use strict";

  const speakerLog = [];
  let trustedClick = false;

  // Counts connections that would make sound: a node connected to the
  // destination of a live (not offline) context.
  const watchSpeakers = () => {
    if (AudioNode.prototype.connect.__fixtureSpeakers) return;
    const native = AudioNode.prototype.connect;
    const connect = function (target, ...rest) {
      if (target instanceof AudioDestinationNode && !(target.context instanceof OfflineAudioContext)) {
        speakerLog.push({ node: this.constructor.name, at: performance.now() });
      }
      return native.call(this, target, ...rest);
    };
    connect.__fixtureSpeakers = true;
    AudioNode.prototype.connect = connect;
  };

  // An engine whose audio needs a gesture: contexts made outside a trusted
  // click start suspended and a resume outside one stays pending, which is
  // how WebKit answers a resume it does not allow. A suspended context's
  // clock stands still and its nodes process nothing.
  let GestureAudioContext = null;
  const gestureContextClass = () => {
    if (GestureAudioContext !== null) return GestureAudioContext;
    const Native = window.AudioContext;
    window.addEventListener("click", (event) => {
      if (!event.isTrusted) return;
      trustedClick = true;
      setTimeout(() => (trustedClick = false), 0);
    }, true);
    GestureAudioContext = class extends Native {
      constructor(...args) {
        super(...args);
        this.__allowed = trustedClick;
        if (!this.__allowed) Native.prototype.suspend.call(this).catch(() => {});
      }
      get state() {
        const state = super.state;
        return state === "running" && !this.__allowed ? "suspended" : state;
      }
      get currentTime() {
        return this.__allowed ? super.currentTime : 0;
      }
      resume() {
        if (!trustedClick && !this.__allowed) return new Promise(() => {});
        this.__allowed = true;
        return super.resume();
      }
    };
    GestureAudioContext.__fixtureBlocked = true;
    return GestureAudioContext;
  };
  const blockAudio = () => {
    if (window.AudioContext === undefined || window.AudioContext.__fixtureBlocked) return;
    const Blocked = gestureContextClass();
    window.AudioContext = Blocked;
    if (window.webkitAudioContext !== undefined) window.webkitAudioContext = Blocked;
  };

  // In-place radix-2 FFT of re/im (length a power of two).
  const fft = (re, im) => {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        [re[i], re[j]] = [re[j], re[i]];
        [im[i], im[j]] = [im[j], im[i]];
      }
    }
    for (let size = 2; size <= n; size <<= 1) {
      const step = (-2 * Math.PI) / size;
      for (let start = 0; start < n; start += size) {
        for (let k = 0; k < size / 2; k++) {
          const wr = Math.cos(step * k);
          const wi = Math.sin(step * k);
          const a = start + k;
          const b = a + size / 2;
          const tr = re[b] * wr - im[b] * wi;
          const ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
  };

  // Peak, RMS and the dominant frequency (Hann-windowed spectra averaged
  // over the whole signal, refined between bins) of mono samples.
  const measure = (samples, rate) => {
    let peak = 0;
    let energy = 0;
    for (const x of samples) {
      peak = Math.max(peak, Math.abs(x));
      energy += x * x;
    }
    const result = { peak, rms: Math.sqrt(energy / Math.max(1, samples.length)), frequency: 0 };
    let size = 8192;
    while (size > 256 && size > samples.length) size >>= 1;
    if (samples.length < size) return result;
    const spectrum = new Float64Array(size / 2);
    const re = new Float64Array(size);
    const im = new Float64Array(size);
    for (let start = 0; start + size <= samples.length; start += size / 2) {
      for (let i = 0; i < size; i++) {
        re[i] = samples[start + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (size - 1)));
        im[i] = 0;
      }
      fft(re, im);
      for (let k = 0; k < size / 2; k++) spectrum[k] += Math.hypot(re[k], im[k]);
    }
    const lowest = Math.ceil((20 * size) / rate);
    let best = lowest;
    for (let k = lowest; k < size / 2 - 1; k++) if (spectrum[k] > spectrum[best]) best = k;
    const [l, c, r] = [spectrum[best - 1], spectrum[best], spectrum[best + 1]];
    const shift = l - 2 * c + r === 0 ? 0 : (0.5 * (l - r)) / (l - 2 * c + r);
    result.frequency = ((best + shift) * rate) / size;
    return result;
  };

  const analyseBlob = async (blob) => {
    const base = { bytes: blob.size, type: blob.type };
    if (blob.size === 0) return { ...base, error: "nothing recorded" };
    try {
      // An offline context decodes without needing audio to be allowed.
      const context = new OfflineAudioContext(1, 1, 48000);
      // Some recordings never settle their decoding here; give up on them.
      const buffer = await Promise.race([
        context.decodeAudioData(await blob.arrayBuffer()),
        new Promise((resolve, reject) => setTimeout(() => reject(new Error("timed out")), 5000)),
      ]);
      const mono = new Float32Array(buffer.length);
      for (let c = 0; c < buffer.numberOfChannels; c++) {
        const channel = buffer.getChannelData(c);
        for (let i = 0; i < mono.length; i++) mono[i] += channel[i] / buffer.numberOfChannels;
      }
      return { ...base, duration: buffer.duration, sampleRate: buffer.sampleRate, ...measure(mono, buffer.sampleRate) };
    } catch (error) {
      return { ...base, error: "decode: " + (error && error.message) };
    }
  };

  const el = (tag, attributes = {}, children = []) => {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value !== undefined && value !== null) node.setAttribute(name, value);
    }
    for (const child of children) node.append(child);
    return node;
  };

  const installVoiceRecorder = (footer, options = {}) => {
    const shape = options.shape === "2026" ? "2026" : "classic";
    const classic = shape === "classic";
    const labels = {
      mic: "Voice message",
      pause: "Pause recording",
      send: "Send",
      cancel: classic ? "Delete" : "Cancel",
      play: "Play recording",
      resume: "Resume recording",
      ...(options.labels ?? {}),
    };
    const receiptDelay = options.receiptDelayMs ?? 1500;
    const receipt = options.receipt ?? { icon: "msg-check", label: classic ? "Sent" : " Sent " };
    const startDelay = options.startDelayMs ?? 150;
    const askDelay = options.askDelayMs ?? 0;
    watchSpeakers();
    if (options.blockAudio) blockAudio();

    const requests = [];
    const errors = [];
    const sent = [];
    let state = "idle";
    let stream = null;
    // The recorder's own audio graph: its context, the microphone's source
    // node and the media-stream destination whose output is recorded.
    let context = null;
    let capture = null;
    let tap = null;
    let captured = 0;
    let capturedFrom = 0;
    let recorder = null;
    let chunks = [];
    let lastAnalysis = null;
    let analysing = Promise.resolve(null);
    let settling = Promise.resolve();
    let timer = 0;
    let parked = [];

    // A recorder button: classic ones carry an icon, 2026 ones only their
    // aria-label (and an unnamed svg).
    const button = (label, iconName, action) => {
      const inner = classic
        ? el("span", { "data-icon": iconName, "aria-hidden": "true" })
        : el("span", { "aria-hidden": "true" }, [svg()]);
      const node = el("button", { type: "button", "aria-label": label, class: "recorder-" + action }, [inner]);
      return node;
    };
    const svg = (title) => {
      const node = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      node.setAttribute("viewBox", "0 0 24 24");
      node.setAttribute("width", "24");
      node.setAttribute("height", "24");
      if (title) {
        const t = document.createElementNS("http://www.w3.org/2000/svg", "title");
        t.textContent = title;
        node.append(t);
      }
      const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
      path.setAttribute("d", "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z");
      node.append(path);
      return node;
    };

    const micControl = () => {
      if (classic) {
        // An outer and an inner control, as WhatsApp renders it.
        const inner = el("button", { type: "button", "aria-label": labels.mic, "aria-disabled": "false" },
          [el("span", { "data-icon": "ptt", "aria-hidden": "true" })]);
        return el("div", { role: "button", title: labels.mic, class: "recorder-mic" }, [inner]);
      }
      return el("button", { type: "button", "aria-label": labels.mic, class: "recorder-mic" },
        [el("span", { "data-icon": "mic-outlined", "aria-hidden": "true" }, [svg("mic-outlined")])]);
    };

    const slot = el("div", { class: "fixture-recorder" });
    const clock = el("span", { class: "recorder-clock" }, ["0:00"]);
    footer.append(slot);

    // Recorded time is the audio clock's: it stands still while the context
    // is suspended.
    const audioNow = () => (context !== null ? context.currentTime : 0);
    const seconds = () => captured + (state === "recording" ? Math.max(0, audioNow() - capturedFrom) : 0);
    const tick = () => {
      const s = Math.floor(seconds());
      clock.textContent = Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
    };

    // The footer's content for a state: the composer and the microphone
    // when idle, the recorder bar otherwise.
    const show = () => {
      if (state === "idle" || state === "requesting") {
        if (parked.length > 0) {
          footer.prepend(...parked);
          parked = [];
        }
        const mic = micControl();
        mic.addEventListener("click", onMic);
        slot.replaceChildren(mic);
        return;
      }
      if (parked.length === 0) {
        parked = [...footer.children].filter((child) => child !== slot);
        for (const child of parked) child.remove();
      }
      const controls = [button(labels.cancel, "delete", "cancel"), ...(options.noClock ? [] : [clock])];
      if (state === "recording") controls.push(button(labels.pause, "ptt-pause", "pause"));
      else controls.push(button(labels.play, "ptt-play", "play"), button(labels.resume, "ptt-resume", "resume"));
      controls.push(button(labels.send, "send", "send"));
      slot.replaceChildren(el("div", { class: "recorder-bar", role: "toolbar" }, controls));
    };

    const release = () => {
      clearInterval(timer);
      if (stream !== null) for (const track of stream.getTracks()) track.stop();
      stream = null;
      if (capture !== null) capture.disconnect();
      if (tap !== null) for (const track of tap.stream.getTracks()) track.stop();
      capture = null;
      tap = null;
      if (context !== null && context.state !== "closed") context.close().catch(() => {});
      context = null;
    };

    const flush = () => new Promise((resolve) => {
      if (recorder === null || recorder.state === "inactive") return resolve();
      recorder.addEventListener("dataavailable", () => resolve(), { once: true });
      recorder.requestData();
    });

    const stopRecorder = () => new Promise((resolve) => {
      if (recorder === null || recorder.state === "inactive") return resolve();
      recorder.addEventListener("stop", () => resolve(), { once: true });
      recorder.stop();
    });

    const recorded = () => new Blob(chunks, { type: recorder ? recorder.mimeType : "" });

    // Analyses what was recorded once the recorder has handed it over.
    const analyse = () => {
      const took = { captured: seconds(), context: context !== null ? context.state : "none" };
      analysing = Promise.all([analysing, settling]).then(async () => {
        lastAnalysis = recorder === null ? { error: errors.at(-1) ?? "no recorder" } : await analyseBlob(recorded());
        lastAnalysis = { ...lastAnalysis, ...took };
        return lastAnalysis;
      });
      return analysing;
    };

    // Made inside the microphone's click handler, as WhatsApp's recorder
    // does: whether it may run is the engine's decision at that moment.
    const openContext = () => {
      const Context = window.AudioContext || window.webkitAudioContext;
      context = new Context();
      captured = 0;
      capturedFrom = 0;
    };

    const onMic = async () => {
      if (state !== "idle") return;
      state = "requesting";
      openContext();
      if (askDelay > 0) await new Promise((resolve) => setTimeout(resolve, askDelay));
      const constraints = options.constraints ?? { audio: true };
      requests.push(constraints);
      try {
        stream = await navigator.mediaDevices.getUserMedia(constraints);
      } catch (error) {
        errors.push("getUserMedia: " + (error && error.name) + ": " + (error && error.message));
        state = "idle";
        release();
        show();
        return;
      }
      chunks = [];
      lastAnalysis = null;
      recorder = null;
      try {
        capture = context.createMediaStreamSource(stream);
        tap = context.createMediaStreamDestination();
        capture.connect(tap);
        // Asked, not awaited: an engine that does not allow the context to
        // start leaves this pending, and the recorder runs on regardless.
        context.resume().catch(() => {});
      } catch (error) {
        errors.push("AudioContext: " + (error && error.name) + ": " + (error && error.message));
      }
      try {
        recorder = new MediaRecorder(tap !== null ? tap.stream : stream,
          options.mimeType ? { mimeType: options.mimeType } : undefined);
        recorder.addEventListener("dataavailable", (event) => event.data.size > 0 && chunks.push(event.data));
        recorder.start();
      } catch (error) {
        // WhatsApp encodes with its own code; the bar works without a
        // recorder, only the analysis has nothing to look at.
        recorder = null;
        errors.push("MediaRecorder: " + (error && error.name) + ": " + (error && error.message));
      }
      setTimeout(() => {
        if (state !== "requesting") return;
        state = "recording";
        capturedFrom = audioNow();
        timer = setInterval(tick, 250);
        show();
      }, startDelay);
    };

    // Pausing hands over what was recorded so far (asked for before the
    // pause: a paused recorder hands over nothing), then analyses it.
    const pause = () => {
      captured = seconds();
      state = "review";
      show();
      if (recorder !== null && recorder.state === "recording") {
        const active = recorder;
        settling = flush().then(() => active.state === "recording" && active.pause());
      }
      analyse();
    };

    const resume = () => {
      state = "recording";
      capturedFrom = audioNow();
      if (recorder !== null && recorder.state === "paused") recorder.resume();
      show();
    };

    const finish = async (send) => {
      const wasRecorder = recorder;
      captured = seconds();
      state = "idle";
      show();
      settling = settling.then(stopRecorder);
      analyse();
      await settling;
      release();
      if (!send) return;
      const blob = wasRecorder === null ? new Blob([], { type: "audio/ogg; codecs=opus" }) : recorded();
      if (!options.messages || typeof window.addMediaMessages !== "function") {
        errors.push("send: no message list (load media.js and pass options.messages)");
        return;
      }
      const [message] = window.addMediaMessages(options.messages, {
        shape,
        jid: options.jid,
        messages: [{ kind: "voice", outbound: true, bytes: blob, type: blob.type,
                     receipt: { icon: "msg-time", label: classic ? "Pending" : " Pending " } }],
      });
      sent.push({ id: message.id, type: blob.type, size: blob.size });
      setTimeout(() => message.setReceipt(receipt.icon, receipt.label), receiptDelay);
    };

    slot.addEventListener("click", (event) => {
      const control = event.target instanceof Element ? event.target.closest("button") : null;
      if (control === null || !slot.contains(control)) return;
      if (control.classList.contains("recorder-pause") && state === "recording") pause();
      else if (control.classList.contains("recorder-resume") && state === "review") resume();
      else if (control.classList.contains("recorder-send") && state !== "idle") finish(true);
      else if (control.classList.contains("recorder-cancel") && state !== "idle") finish(false);
    });
    // Enter in the preview sends it, as in WhatsApp.
    footer.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing && state === "review") {
        event.preventDefault();
        finish(true);
      }
    });
    show();

    const api = {
      state: () => state,
      clock: () => clock.textContent,
      analyse: () => analyse(),
      analysis: () => lastAnalysis,
      speakerConnections: () => speakerLog.slice(),
      requests: () => requests.slice(),
      sent: () => sent.slice(),
      errors: () => errors.slice(),
    };
    window.fixtureRecorder = api;
    return api;
  };
  window.installVoiceRecorder = installVoiceRecorder;
})();
