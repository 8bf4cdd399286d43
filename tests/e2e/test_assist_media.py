"""Attachments and media through the real client and its real assist
script, from the workspace page: a file handed to WhatsApp's attachment
flow arrives whole, a voice message learnt from a real click on its player
comes back byte for byte, and a video too large to hand over at once comes
back in slices.

The WhatsApp-like page (pages/wa/index.html) makes its media in the page
(byte i is (i + seed) % 251). Megabytes are compared as SHA-256 digests made
in the page that holds them, against the digest of the expected bytes."""

import hashlib
import json

import harness
from harness import wait_until
from test_pane import PaneCase

MIB = 1024 * 1024
SLICE = 6 * MIB
LABEL = "Maria Garcia"
CHAT_ID = "4915123456789@c.us"
VOICE_KEY = "3EB0A1B2C3D4E5F6A001"
VIDEO_KEY = "3EB0A1B2C3D4E5F6A002"


def pattern(size: int, seed: int) -> bytes:
    """The fixture's media bytes: byte i is (i + seed) % 251."""
    period = bytes((i + seed) % 251 for i in range(251))
    return (period * (size // 251 + 1))[:size]


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


# Workspace page helpers: the ERP page's calls as its own code makes them,
# polling a read until it is no longer "loading", and the digest of base64
# payloads put together.
ERP = """
const W = window.__KORVEL_WHATSAPP_NATIVE__;
const settle = async (action, data) => {
  for (;;) {
    const answer = await W.assist(action, data);
    if (answer.status !== "loading") return answer;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
const decode = (base64) => {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
};
const digest = async (parts) => {
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { all.set(p, at); at += p.length; }
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
  return { size: all.length, sha256: Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("") };
};
const snapshot = (observeAudio) => W.assist("snapshot", { observeAudio });
"""


class AssistMedia(PaneCase):
    """The real assist script: no stand-in is configured."""

    def open_chat(self, pane, chat: dict) -> str:
        """Opens `chat` in the pane's page (classic page shape); returns the
        chat key the assistant gives it."""
        pane.run(f"fixture.set({{ state: 'chats', shape: 'classic' }}); fixture.openChat({json.dumps(chat)});"
                 "return null;")
        answer = self.page.run(ERP + "return await snapshot(false);")
        self.assertEqual(answer["status"], "active", answer)
        return answer["key"]

    def test_a_file_reaches_the_file_input_or_the_drop_whole(self):
        # The largest the command lets through: 11,184,812 characters of base64.
        size, seed = 8 * MIB, 17
        name, mime = "报价单 2026-12 (final).pdf", "application/pdf"
        expected = {"size": size, "sha256": sha256(pattern(size, seed))}
        pane = self.open_pane()
        for attach, events, target in [
            ("any", ["change"], "input"),
            (None, ["dragenter", "dragover", "drop"], "footer"),
        ]:
            with self.subTest(attach=attach):
                chat = {"label": LABEL, "chatId": CHAT_ID, "messages": []}
                if attach:
                    chat["attach"] = attach
                key = self.open_chat(pane, chat)
                before = pane.eval("fixture.attachments.length")
                # The ERP page makes the file and its base64 itself.
                answer = self.page.run(ERP + f"""
                    const size = {size}, seed = {seed};
                    const bytes = new Uint8Array(size);
                    for (let i = 0; i < size; i += 1) bytes[i] = (i + seed) % 251;
                    let binary = "";
                    for (let i = 0; i < size; i += 0x8000)
                      binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
                    return await W.assist("attach", {{ key: {json.dumps(key)},
                      file: {{ name: {json.dumps(name)}, type: {json.dumps(mime)}, data: btoa(binary) }} }});""",
                    timeout=60)
                self.assertEqual(answer, {"status": "dispatched"})
                seen = pane.eval(f"fixture.attachments.slice({before})")
                self.assertEqual([(e["type"], e["target"]) for e in seen], [(e, target) for e in events])
                for event in seen:
                    self.assertEqual([(f["name"], f["type"], f["size"]) for f in event["files"]],
                                     [(name, mime, size)], event["type"])
                received = pane.run(f"return await fixture.attachedDigest({seen[-1]['files'][0]['index']});",
                                    timeout=60)
                self.assertEqual(received, expected)

    def test_a_played_voice_message_and_a_large_video_come_back_whole(self):
        voice_size, voice_seed = 8 * MIB, 5
        video_size, video_seed = 20 * MIB, 9
        pane = self.open_pane()
        key = self.open_chat(pane, {"label": LABEL, "chatId": CHAT_ID, "messages": [
            # WhatsApp's voice player plays from an Audio object outside the
            # document: its URL is learnt from the user's click.
            {"out": False, "key": VOICE_KEY, "text": "",
             "media": {"kind": "voice", "size": voice_size, "seed": voice_seed}},
            {"out": False, "key": VIDEO_KEY, "text": "",
             "media": {"kind": "video", "size": video_size, "seed": video_seed, "inline": True}},
        ]})

        def media_ids():
            answer = self.page.run(ERP + "return await snapshot(true);")
            return {m["kind"]: (m["id"], m["ready"]) for m in answer["messages"] if "ready" in m}

        ids = media_ids()
        (voice, voice_ready), (video, video_ready) = ids["audio"], ids["video"]
        self.assertEqual((voice_ready, video_ready), (False, True))
        self.assertTrue(voice.endswith(VOICE_KEY), voice)

        # A real click on the voice player, in the pane on screen.
        box = pane.run(f"""
            const control = document.querySelector('[data-id$={json.dumps(VOICE_KEY)}] .media-control');
            const r = control.getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
        self.click_pane(*box)
        wait_until(lambda: media_ids()["audio"][1], 10, "the voice message's source to be learnt",
                   liveness=self.client.check_running)

        call = {"key": key, "id": voice}
        read = self.page.run(ERP + f"""
            const answer = await settle("audio", {json.dumps(call)});
            if (answer.status !== "ready") return answer;
            return {{ status: answer.status, ...(await digest([decode(answer.audio)])) }};""", timeout=120)
        self.assertEqual(read, {"status": "ready", "size": voice_size,
                                "sha256": sha256(pattern(voice_size, voice_seed))})

        call = {"key": key, "id": video}
        read = self.page.run(ERP + f"""
            const call = {json.dumps(call)};
            const first = await settle("audio", call);
            if (first.status !== "large-video") return first;
            const parts = [], slices = [];
            for (let offset = 0; offset < first.size; ) {{
              const slice = await settle("video-chunk", {{ ...call, text: String(offset) }});
              // A slice that is not ready or empty ends the read: it could not go on.
              if (slice.status !== "ready" || !(slice.size > 0)) return {{ offset, status: slice.status, size: slice.size }};
              parts.push(decode(slice.audio));
              slices.push([offset, slice.size]);
              offset += slice.size;
            }}
            return {{ status: first.status, size: first.size, slices, ...(await digest(parts)) }};""",
            timeout=240)
        offsets = range(0, video_size, SLICE)
        self.assertEqual(read, {
            "status": "large-video",
            "slices": [[o, min(SLICE, video_size - o)] for o in offsets],
            "size": video_size,
            "sha256": sha256(pattern(video_size, video_seed)),
        })


if __name__ == "__main__":
    harness.main()
