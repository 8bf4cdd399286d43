"""A voice note through the real client and its real assist script, from the
workspace page: a clip made here is staged into WhatsApp's own recorder
(the fixture's: its own audio context, made on the microphone's click, and a
real MediaRecorder), recorded as the clip's tone, followed through the
status probe to its preview, sent there by the user with a real click, and
reported back by the snapshot once WhatsApp has acknowledged the sent
bubble; or cancelled through the probe while it records."""

import base64
import io
import json
import math
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

import harness
from harness import wait_until
from test_pane import PaneCase

OPERATION = "voice-op-7"
PHASES = ["decode", "gesture", "starting", "waiting", "recorder", "recording", "review"]

# Workspace page helpers: the ERP page's calls as its own code makes them.
# follow() polls the status probe until the operation has ended and answers
# its last answer with every phase seen on the way, in order.
ERP = """
const W = window.__KORVEL_WHATSAPP_NATIVE__;
const probe = (key, id, text = "") => W.assist("voice-attachment-status", { key, id, text });
const follow = async (key, id, until = (answer) => answer.status !== "pending") => {
  const phases = [];
  for (;;) {
    const answer = await probe(key, id);
    if (phases[phases.length - 1] !== answer.phase) phases.push(answer.phase);
    if (until(answer)) return { answer, phases };
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
"""


def mp3_base64(seconds: float, hertz: float) -> str:
    """A sine as an MP3 made with Debian's `lame`, as base64."""
    rate = 44100
    frames = b"".join(struct.pack("<h", round(12000 * math.sin(2 * math.pi * hertz * i / rate)))
                      for i in range(round(seconds * rate)))
    pcm = io.BytesIO()
    with wave.open(pcm, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames)
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["lame", "--quiet", "-b", "96", "-", f"{folder}/clip.mp3"], input=pcm.getvalue(),
                       check=True)
        with open(f"{folder}/clip.mp3", "rb") as clip:
            return base64.b64encode(clip.read()).decode()


def in_order(seen: list) -> bool:
    """Whether `seen` are phases of the operation in the order they occur."""
    return all(p in PHASES for p in seen) and [PHASES.index(p) for p in seen] == sorted(PHASES.index(p) for p in seen)


@unittest.skipUnless(shutil.which("lame") and shutil.which("xdotool"),
                     "lame makes the clip and xdotool the real input (tools/install-deps.sh)")
class AssistVoice(PaneCase):
    """The real assist script: no stand-in is configured."""

    def open_recorder_chat(self):
        """The pane on WhatsApp's default chat with its recorder in the footer;
        answers the pane's page and the chat key the assistant gives the chat."""
        pane = self.open_pane()
        # WhatsApp's receipt for a sent bubble comes when the test says so.
        pane.run("fixture.set({ state: 'chats', shape: 'classic' }); fixture.openChat();"
                 "fixture.installRecorder({ receiptDelayMs: 3600000 }); return null;")
        answer = self.snapshot()
        self.assertEqual(answer["status"], "active", answer)
        return pane, answer["key"]

    def snapshot(self) -> dict:
        return self.page.run("return await window.__KORVEL_WHATSAPP_NATIVE__.assist('snapshot', {});")

    def stage(self, key: str, clip: str) -> dict:
        call = {"key": key, "id": OPERATION, "file": {"name": "语音 tone.mp3", "type": "audio/mpeg", "data": clip}}
        return self.page.run(ERP + f"return await W.assist('prepare-voice-note', {json.dumps(call)});", timeout=30)

    def centre(self, pane, selector: str) -> tuple[int, int]:
        return tuple(pane.run(f"""
            const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"""))

    def test_a_staged_clip_sent_from_its_preview_comes_back_as_the_sent_voice_note(self):
        pane, key = self.open_recorder_chat()
        self.assertEqual(self.stage(key, mp3_base64(2.5, 440)), {"status": "pending", "phase": "decode"})
        followed = self.page.run(ERP + f"return await follow({json.dumps(key)}, {json.dumps(OPERATION)});",
                                 timeout=30)
        self.assertEqual(followed["answer"]["status"], "voice-preview", followed)
        self.assertEqual(followed["answer"]["phase"], "review", followed)
        # The clip is recorded for as long as it plays: that phase is seen.
        self.assertTrue(in_order(followed["phases"]) and "recording" in followed["phases"], followed)
        self.assertEqual(pane.eval("[fixtureRecorder.state(), fixtureRecorder.errors(), fixtureRecorder.sent()]"),
                         ["review", [], []])
        # WhatsApp's recorder made its own audio context on the assistant's
        # click, outside any gesture of the user's: the pane lets it run, so
        # what it recorded is the clip's tone, for as long as the clip.
        analysis = pane.run("return await fixtureRecorder.analyse();", timeout=30)
        self.assertNotIn("error", analysis)
        self.assertAlmostEqual(analysis["frequency"], 440, delta=4, msg=analysis)
        self.assertGreater(analysis["captured"], 2.5 - 0.5, analysis)
        self.assertGreater(analysis["duration"], 2.5 - 1.05, analysis)
        self.assertNotIn("voiceSentId", self.snapshot())

        # The user sends the preview: a real click on its send control.
        self.click_pane(*self.centre(pane, "footer .recorder-send"))
        wait_until(lambda: pane.eval("fixtureRecorder.sent().length") == 1, 10, "the voice note to be sent",
                   liveness=self.client.check_running)
        sent = pane.eval("fixtureRecorder.sent()[0]")
        self.assertGreater(sent["size"], 0, sent)
        # The bubble waits for WhatsApp's receipt: not paired yet.
        self.assertEqual(pane.eval("document.querySelectorAll('[data-icon=msg-time]').length"), 1)
        self.assertNotIn("voiceSentId", self.snapshot())
        # WhatsApp acknowledges it; from then on every snapshot of the chat
        # reports the operation.
        pane.run("""
            const pending = document.querySelector('[data-icon=msg-time]');
            const sent = document.createElement('span');
            sent.dataset.icon = 'msg-check';
            sent.setAttribute('aria-label', 'Sent');
            pending.replaceWith(sent);
            return null;""")
        for _ in range(2):
            self.assertEqual(self.snapshot().get("voiceSentId"), OPERATION)

    def test_a_cancel_through_the_probe_while_recording_ends_check_recording_unsent(self):
        pane, key = self.open_recorder_chat()
        self.assertEqual(self.stage(key, mp3_base64(4, 660))["status"], "pending")
        followed = self.page.run(
            ERP + f"return await follow({json.dumps(key)}, {json.dumps(OPERATION)},"
            " (a) => a.phase === 'recording' || a.status !== 'pending');", timeout=30)
        self.assertEqual(followed["answer"]["phase"], "recording", followed)
        cancelled = self.page.run(ERP + f"return await probe({json.dumps(key)}, {json.dumps(OPERATION)}, 'cancel');")
        self.assertEqual(cancelled["status"], "check-recording", cancelled)
        # It stays ended; another id or chat key is not this operation.
        cases = [  # key, id, status
            (key, OPERATION, "check-recording"),
            (key, "another-op", "chat-changed"),
            (key + "x", OPERATION, "chat-changed"),
        ]
        for call_key, call_id, status in cases:
            with self.subTest(key=call_key, id=call_id):
                answer = self.page.run(ERP + f"return await probe({json.dumps(call_key)}, {json.dumps(call_id)});")
                self.assertEqual(answer["status"], status, answer)
        wait_until(lambda: pane.eval("fixtureRecorder.state()") == "review", 5, "the recorder to stop at its review",
                   liveness=self.client.check_running)
        self.assertEqual(pane.eval("fixtureRecorder.sent()"), [])
        self.assertNotIn("voiceSentId", self.snapshot())


if __name__ == "__main__":
    harness.main()
