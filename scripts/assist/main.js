// The assistant inside WhatsApp Web. The build joins the modules of this
// folder into one function of one request object (src/CMakeLists.txt),
// evaluated whole in the pane's document for every request; this module's
// `assist` is its value. What it has to remember between requests lives in
// globals of that document (globals.js), which go when the document
// reloads. It only reads WhatsApp's page (ids, test ids, icons, ARIA
// attributes in Simplified Chinese, Traditional Chinese and English) and
// clicks controls with click(); it never calls WhatsApp's own code. Every
// lookup tolerates a missing element. Two page shapes are read side by side:
// the one with wire ids in data-id ("false_<chat id>_<key>"), and the one of
// 2026 whose data-id holds the bare message key and where no attribute
// names the chat.
//
// The entry point: the request's members with their defaults, the origin
// check, then chat discovery and the action, each handed the request.

import { loginStatus, logout, logoutStatus } from "./account.js";
import { attach } from "./attach.js";
import { discover } from "./discovery.js";
import { fill, translateDraft } from "./drafts.js";
import { audio, followOpenChat, videoChunk } from "./media.js";
import { annotate } from "./notes.js";
import { snapshot } from "./snapshot.js";
import { prepareVoiceNote } from "./voice_note.js";

const whatsappOrigin = "@WHATSAPP_ORIGIN@";

// The action names and the default language are the page contract's
// (src/foundation/page_contract.hpp), written in by the build.
const actions = {
  ["@ACTION_SNAPSHOT@"]: snapshot,
  ["@ACTION_TRANSLATE_DRAFT@"]: translateDraft,
  ["@ACTION_ANNOTATE@"]: annotate,
  ["@ACTION_ATTACH@"]: attach,
  ["@ACTION_FILL@"]: fill,
  ["@ACTION_AUDIO@"]: audio,
  ["@ACTION_VIDEO_CHUNK@"]: videoChunk,
  ["@ACTION_PREPARE_VOICE_NOTE@"]: prepareVoiceNote,
};

// Every action that reads media or writes into the chat first moves the
// media-source registry to the open chat.
const followingActions = [
  "@ACTION_SNAPSHOT@",
  "@ACTION_ANNOTATE@",
  "@ACTION_ATTACH@",
  "@ACTION_FILL@",
  "@ACTION_AUDIO@",
  "@ACTION_VIDEO_CHUNK@",
  "@ACTION_PREPARE_VOICE_NOTE@",
];

export const assist = (received) => {
  const {
    action = "",
    key = "",
    id = "",
    text = "",
    items = [],
    file = null,
    observeAudio = false,
    resolveContactNumber = false,
    language = "@ASSIST_DEFAULT_LANGUAGE@",
  } = received || {};
  const request = { action, key, id, text, items, file, observeAudio, resolveContactNumber, language };

  if (location.origin !== whatsappOrigin) return { status: "unavailable" };
  switch (action) {
    case "@ACTION_LOGIN_STATUS@":
      return loginStatus();
    case "@ACTION_LOGOUT_STATUS@":
      return logoutStatus();
    case "@ACTION_LOGOUT@":
      return logout();
  }
  const chat = discover(request);
  if (chat.status) return { status: chat.status };
  if (followingActions.includes(action)) followOpenChat(chat.chatKey);
  return Object.hasOwn(actions, action) ? actions[action](chat, request) : { status: "unavailable" };
};
