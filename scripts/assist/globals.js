// The one module that touches the page's globals: what the assistant keeps
// between requests (properties of the document's window, which go when the
// document reloads), the wrapper of HTMLMediaElement.prototype.play while a
// capture window is open, and the getUserMedia supplier of a voice note.
// Every other module reaches them through these functions.

// What each record is kept as on the window. The names are the page's to
// see: the status probe and the tests read some of them.
const windowNames = {
  // discovery: the contact-info lookup of the open chat
  contactLookup: "__korvelContactLookup",
  // discovery: ids given to voice rows without a message id, per chat
  voiceKeys: "__nobrelVoiceKeys",
  // drafts: the composer guard and the drafts the assistant wrote
  translationGuard: "__waTranslationGuard",
  ownedTranslations: "__waOwnedTranslations",
  // sign-out: where the sequence is
  logoutStatus: "__nobrelLogoutStatus",
  // media: the media-source registry and the one media read
  voicePlayback: "__nobrelVoicePlayback",
  voiceRead: "__nobrelVoiceRead",
  // the voice note being staged
  voiceAttachment: "__nobrelVoiceAttachment",
};

const windowName = (what) => {
  if (!Object.hasOwn(windowNames, what)) throw new TypeError("no page record " + what);
  return windowNames[what];
};

export const pageRecord = (what) => window[windowName(what)];
export const keepPageRecord = (what, value) => {
  window[windowName(what)] = value;
  return value;
};
export const dropPageRecord = (what) => {
  delete window[windowName(what)];
};

// Wraps the page's play of media elements so that `played` sees each
// element started; answers the function that puts the page's own back, and
// does so only while the wrapper is still in place: whatever replaced it
// since belongs to someone else.
export const wrapPlay = (played) => {
  const original = HTMLMediaElement.prototype.play;
  const wrapper = function (...args) {
    const result = original.apply(this, args);
    played(this);
    return result;
  };
  HTMLMediaElement.prototype.play = wrapper;
  return () => {
    if (HTMLMediaElement.prototype.play === wrapper) HTMLMediaElement.prototype.play = original;
  };
};

// Puts `supply` in place of `devices.getUserMedia`. Answers whether it is
// in place and the function that undoes it, only while the supplier is
// still the one in place. The answer holds `devices`: the engine may
// otherwise drop that object with its own properties and hand WhatsApp a
// fresh one with the real microphone.
export const supplyUserMedia = (devices, supply) => {
  const saved = Object.getOwnPropertyDescriptor(devices, "getUserMedia");
  Object.defineProperty(devices, "getUserMedia", {
    value: supply,
    configurable: true,
    writable: true,
    enumerable: false,
  });
  const restore = () => {
    const current = Object.getOwnPropertyDescriptor(devices, "getUserMedia");
    if (!current || current.value !== supply) return;
    try {
      if (saved) Object.defineProperty(devices, "getUserMedia", saved);
      else delete devices.getUserMedia;
    } catch (error) {
      // Releasing what is already released is not a failure.
    }
  };
  return { installed: devices.getUserMedia === supply, restore };
};
