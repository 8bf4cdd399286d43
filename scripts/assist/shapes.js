// --- selectors of WhatsApp's page ---
export const footerSelector =
  'footer [contenteditable="true"], [contenteditable="true"][aria-placeholder="输入消息"], ' +
  '[contenteditable="true"][aria-placeholder="Type a message"]';
// The 2026 page's message list, a second way to the conversation panel.
export const messageListSelector = '[data-scrolltracepolicy="wa.web.conversation.messages"]';
export const voicePlaySelector =
  '[aria-label="播放语音消息"],[aria-label="暂停语音消息"],[aria-label="Play voice message" i],' +
  '[aria-label="Pause voice message" i],[data-icon="audio-play"],[data-icon="audio-pause"],' +
  '[data-icon="ptt-play"],[data-icon="ptt-pause"],[data-testid="ptt-play"],[data-testid="audio-play"]';
export const voiceSelector =
  voicePlaySelector + ',audio,[aria-label="语音留言进度滑块"],[data-testid="audio-player"]';
export const videoPlaySelector =
  '[aria-label="播放视频"],[aria-label="Play video" i],[data-testid="video-play"],[data-icon="video-play"],' +
  '[data-testid="video-thumb"],[data-testid="video-thumbnail"],[data-testid="video-content"],' +
  '[data-testid="video-msg"],video' +
  // The 2026 video bubble before playback: only its play icon.
  ',[data-icon="media-play"]';
export const videoSelector = videoPlaySelector + ',video,[data-testid="video-content"],[data-testid="video-msg"]';
export const viewOnceSelector = '[data-icon*="view-once"],[data-testid*="view-once"],[aria-label*="仅限查看一次"]';
// A quote is also known by the class of its quoted text, whatever its label
// says in the page's language.
export const quoteSelector =
  '[data-testid="quoted-message"],[data-testid="quoted-message-container"],[data-testid="quoted-msg"],' +
  '[aria-label^="引用的消息"],[aria-label="引用消息"],[aria-label^="Quoted message" i],.quoted-mention';
export const bodySelector =
  '[data-testid="msg-text"],[data-testid="message-text"],[data-testid="media-caption"],.selectable-text';
export const noteSelector = "[data-nobrel-translation]";

// `selector` for a query over the whole chat, where most elements carry
// none of the attributes it looks at. `within` names what every one of the
// selector's alternatives needs (an attribute, a tag, a class), so the two
// together match exactly what the selector matches; the engine checks the
// short list first, and each element fails it at once, where the long list
// costs a check of every alternative for every element of the chat.
export const narrowed = (within, selector) => ":is(" + within + "):is(" + selector + ")";
// Every alternative of the quote, voice, video and view-once selectors
// names one of these.
export const labelledOrMedia = "[data-icon],[data-testid],[aria-label],audio,video,.quoted-mention";
// Emoji in 2026 message bodies are images that carry their text.
export const emojiSelector = "img[data-plain-text]";
