// Voice and video messages of the WhatsApp fixture, in WhatsApp Web's markup.
//
// addMediaMessages(container, options) appends one message row per entry of
// options.messages to `container` and answers a handle per row:
//   { id, key, row, node, url, blob, player(), setReceipt(icon, label) }
//
// options:
//   shape    "classic" (default): wire ids `true|false_<jid>_<key>`, test ids,
//            an <audio> element in the bubble, a video thumbnail with the
//            `video-play` icon and a <video> element already in place.
//            "2026": bare hex keys as ids, no test ids, no <audio> element
//            (the player is an Audio object outside the document, created on
//            the first play click) and a video bubble that shows only
//            `media-play` until the click puts an inline <video> there.
//   jid      the peer's id in wire ids (default "8613800000000@c.us").
//   messages entries of
//     kind      "voice" (default) or "video"
//     outbound  true for a message the user sent
//     bytes     the media: Uint8Array, ArrayBuffer or Blob; or
//     base64    the media as base64 text; or
//     size      a length: bytes made by addMediaMessages.byteAt(i, seed)
//     seed      for `size` (default 0)
//     type      MIME type (default "audio/ogg; codecs=opus" / "video/mp4")
//     url       a source to use instead of a blob: URL of the bytes (for a
//               message whose source is not a blob URL of this origin)
//     viewOnce  true for a view-once message
//     key       the message key (default: a fresh hex key)
//     receipt   {icon, label} for an outbound message, null for none
//               (default msg-dblcheck, "Delivered", " Delivered " in 2026)
//
// Blob URLs are made here, in the page, so they belong to the page's origin
// as WhatsApp's own do. Row nodes carry class message-in / message-out.
(() => {
  "use strict";

  let counter = 0;
  const freshKey = () => {
    counter += 1;
    const stamp = (Date.now() % 0xffffffff).toString(16).toUpperCase().padStart(8, "0");
    return "3EB0" + stamp + counter.toString(16).toUpperCase().padStart(8, "0");
  };

  // The byte at `i` of a generated payload: cheap to recompute on either
  // side of a test (native code included) and different at every offset of
  // a slice boundary.
  const byteAt = (i, seed) => ((i * 131) ^ (i >>> 8) ^ (i >>> 16) ^ (seed * 29)) & 0xff;

  const generated = (size, seed) => {
    const out = new Uint8Array(size);
    for (let i = 0; i < size; i++) out[i] = byteAt(i, seed);
    return out;
  };

  const fromBase64 = (text) => {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  };

  const blobOf = (spec, type) => {
    if (spec.bytes instanceof Blob) return spec.bytes;
    if (spec.bytes !== undefined) return new Blob([spec.bytes], { type });
    if (spec.base64 !== undefined) return new Blob([fromBase64(spec.base64)], { type });
    return new Blob([generated(spec.size ?? 1024, spec.seed ?? 0)], { type });
  };

  const el = (tag, attributes = {}, children = []) => {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value !== undefined && value !== null) node.setAttribute(name, value);
    }
    for (const child of children) node.append(child);
    return node;
  };

  const icon = (name) => el("span", { "data-icon": name, "aria-hidden": "true" });

  const clock = () => {
    const now = new Date();
    return String(now.getHours()).padStart(2, "0") + ":" + String(now.getMinutes()).padStart(2, "0");
  };

  // The voice player: a button that plays and pauses and says which it
  // will do next, with the icon WhatsApp shows for it.
  const voicePlayer = (shape, url) => {
    const button = el("button", {
      type: "button",
      "aria-label": "Play voice message",
      "data-testid": shape === "classic" ? "audio-play" : undefined,
    }, [icon("audio-play")]);
    const show = (playing) => {
      button.setAttribute("aria-label", playing ? "Pause voice message" : "Play voice message");
      button.firstChild.setAttribute("data-icon", playing ? "audio-pause" : "audio-play");
    };
    const follow = (target) => {
      target.addEventListener("play", () => show(true));
      target.addEventListener("pause", () => show(false));
      target.addEventListener("ended", () => show(false));
      return target;
    };
    // WhatsApp's newer player is an Audio object that never enters the
    // document, made on the first play; only its play() call shows which
    // source it uses.
    let audio = shape === "classic" ? follow(el("audio", { preload: "none", src: url })) : null;
    button.addEventListener("click", () => {
      if (audio === null) audio = follow(new Audio(url));
      if (!audio.paused) {
        audio.pause();
        return;
      }
      const started = audio.play();
      if (started && typeof started.catch === "function") started.catch(() => show(false));
    });
    const player = el("div", {
      "data-testid": shape === "classic" ? "audio-player" : undefined,
      class: "voice-player",
    }, [button, el("span", { class: "voice-duration" }, ["0:02"])]);
    if (shape === "classic") player.append(audio);
    return { element: player, player: () => audio };
  };

  const videoPlayer = (shape, url) => {
    if (shape === "classic") {
      const video = el("video", { preload: "none", src: url, playsinline: "" });
      const play = el("span", { role: "button", "aria-label": "Play video", "data-icon": "video-play" });
      const thumb = el("div", { "data-testid": "video-thumb", class: "video-thumb" }, [play]);
      thumb.addEventListener("click", () => {
        play.hidden = true;
        const started = video.play();
        if (started && typeof started.catch === "function") started.catch(() => (play.hidden = false));
      });
      return {
        element: el("div", { "data-testid": "video-content", class: "video-bubble" }, [video, thumb]),
        player: () => video,
      };
    }
    // Only the play icon until the click: nothing of the older video
    // selectors exists before the inline player does.
    let video = null;
    const thumb = el("div", { role: "button", class: "video-thumb" }, [icon("media-play")]);
    const bubble = el("div", { class: "video-bubble" }, [thumb]);
    thumb.addEventListener("click", () => {
      if (video === null) {
        video = el("video", { src: url, playsinline: "" });
        bubble.prepend(video);
      }
      thumb.hidden = true;
      const started = video.play();
      if (started && typeof started.catch === "function") started.catch(() => (thumb.hidden = false));
    });
    return { element: bubble, player: () => video };
  };

  const addMediaMessages = (container, options = {}) => {
    const shape = options.shape === "2026" ? "2026" : "classic";
    const jid = options.jid ?? "8613800000000@c.us";
    return (options.messages ?? []).map((spec) => {
      const kind = spec.kind === "video" ? "video" : "voice";
      const outbound = spec.outbound === true;
      const type = spec.type ?? (kind === "video" ? "video/mp4" : "audio/ogg; codecs=opus");
      const blob = spec.url === undefined ? blobOf(spec, type) : null;
      const url = spec.url ?? URL.createObjectURL(blob);
      const key = spec.key ?? freshKey();
      const id = shape === "classic" ? `${outbound}_${jid}_${key}` : key;

      const media = kind === "video" ? videoPlayer(shape, url) : voicePlayer(shape, url);
      const receipt = el("span", { class: "receipt" });
      const meta = el("div", { class: "msg-meta" }, [el("span", { class: "msg-time" }, [clock()])]);
      if (outbound) meta.append(receipt);
      const content = el("div", {
        "data-testid": shape === "classic" ? "msg-container" : undefined,
        class: "msg-container",
      }, [media.element, meta]);
      if (spec.viewOnce) {
        content.prepend(el("span", {
          "data-icon": shape === "classic" ? "view-once" : "view-once-refreshed",
          "aria-label": "View once",
        }));
      }
      const node = el("div", {
        "data-id": id,
        class: (outbound ? "message-out" : "message-in") + " focusable-list-item",
      }, [content]);
      const row = el("div", { role: "row" }, [node]);
      container.append(row);

      // The receipt of an outbound message: an icon that carries its label,
      // the way WhatsApp shows a message's delivery state.
      const setReceipt = (name, label) => {
        receipt.replaceChildren(el("span", { "data-icon": name, "aria-label": label }));
      };
      if (outbound) {
        const given = "receipt" in spec
          ? spec.receipt
          : { icon: "msg-dblcheck", label: shape === "classic" ? "Delivered" : " Delivered " };
        if (given) setReceipt(given.icon, given.label);
      }
      return { id, key, row, node, url, blob, player: media.player, setReceipt };
    });
  };
  addMediaMessages.byteAt = byteAt;
  window.addMediaMessages = addMediaMessages;
})();
