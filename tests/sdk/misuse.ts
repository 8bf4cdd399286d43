// Wrong uses of the client's globals that the declarations must refuse. Every
// line marked "wrong:" has to fail to compile, and no other line may (see
// check_types.py), so a declaration that grows loose shows up here.

import type { AssistRequest, KorvelSavedLogins, KorvelWhatsApp, Mp3File, ShowOptions } from "../../sdk/korvel-erp";

declare const wa: KorvelWhatsApp;
declare const logins: KorvelSavedLogins;
declare const clip: Mp3File;
declare const area: ShowOptions;
const key = "8613800138000@c.us|Alice";

export async function misuse(): Promise<void> {
  // Globals: possibly undefined, and not writable.
  await window.__KORVEL_WHATSAPP_NATIVE__.bind("0".repeat(64)); // wrong: not tested for undefined
  window.__KORVEL_DESKTOP_VERSION__ = "9.9.9"; // wrong: read-only
  const saved: string[] = await window.__KORVEL_SAVED_LOGINS__?.list(); // wrong: undefined off the login pages
  await logins.write("a@example.com"); // wrong: password missing
  const password: string = await logins.read("a@example.com"); // wrong: may be null
  window.addEventListener("korvel-whatsapp-load", (event) => { const n: number = event.detail; }); // wrong: detail is boolean

  // bind and layout.
  await wa.bind(0x1234); // wrong: the ticket is a string
  await wa.layout({ action: "Show", x: 0, y: 0, width: 960, height: 720 }); // wrong: action name
  await wa.layout({ action: "show", x: 0, y: 0, width: "960", height: 720 }); // wrong: width is a number
  await wa.layout({ action: "show", x: 0, y: 0 }); // wrong: width and height missing
  await wa.layout({ ...area, covers: [[0, 0, 10]] }); // wrong: a cover has four numbers
  await wa.layout({ action: "hide", userAgent: "Mozilla/5.0" }); // wrong: the client sends the user agent
  const hidden: false = await wa.layout(area); // wrong: "show" answers a boolean

  // assist: actions and their data.
  await wa.assist("snapshots"); // wrong: action name
  await wa.assist("login-status", { key }); // wrong: login-status takes no data
  await wa.assist("snapshot", { observeAudio: "yes" }); // wrong: observeAudio is a boolean
  await wa.assist("audio"); // wrong: key and id missing
  await wa.assist("translate-draft", { key, id: "typing-1" }); // wrong: text missing
  await wa.assist("fill", { key, text: "hello", language: "en" }); // wrong: fill takes no language
  await wa.assist("annotate", { key, items: [{ id: 7, text: "你好" }] }); // wrong: item id is a string
  await wa.assist("annotate", { key, items: [{ id: "m1", text: "你好", part: "Body" }] }); // wrong: part is body or quote
  await wa.assist("prepare-voice-note", { key, id: "v1", file: { ...clip, name: "clip.MP3" } }); // wrong: the name ends in .mp3
  await wa.assist("prepare-voice-note", { key, id: "v1", file: { ...clip, type: "audio/mp3" } }); // wrong: the type is audio/mpeg
  await wa.assist("voice-attachment-status", { key, id: "v1", text: "stop" }); // wrong: only "cancel"
  const queued: AssistRequest[] = [{ action: "fill", key, text: "hello" }, { action: "logout" }, { action: "snapshot" }];
  queued.push({ action: "fill", key, id: "m1" }); // wrong: fill takes text, not id
  queued.push({ action: "logout", key }); // wrong: logout takes no data
  queued.push({ action: "snapshot", observeAudio: 1 }); // wrong: observeAudio is a boolean

  // assist: answers.
  const snapshot = await wa.assist("snapshot");
  const first = snapshot.messages[0]; // wrong: no-chat has no messages
  if (snapshot.status === "active") {
    const entry = snapshot.messages[0];
    if (entry !== undefined) console.log(entry.body); // wrong: an audio entry has no body
    if (snapshot.status === "no-chat") return; // wrong: already narrowed
  }
  const login = await wa.assist("login-status");
  if (login.status === "active") return; // wrong: not a login status
  const draft = await wa.assist("translate-draft", { key, id: "t1", text: "hi" });
  if (draft.status === "annotated") return; // wrong: not a draft status
  const media = await wa.assist("audio", { key, id: "m1" });
  if (media.status === "large-video") console.log(media.audio); // wrong: a large video comes in slices
  console.log(saved, password, hidden, first, queued);
}
