// ===== Shared helpers ====================================================

const directionMarks = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
export const tidy = (value) => String(value ?? "").replace(directionMarks, "").trim();

// A phone number as the contact's label or the contact-info panel writes
// it: a plus sign and digits with the usual separators; 7 to 15 digits.
export const phoneNumber = (value) => {
  const tidied = tidy(value);
  if (!/^\+[\d\s().\u2010-\u2015\u2212-]+$/.test(tidied)) return "";
  const digits = tidied.replace(/\D/g, "");
  return /^[1-9]\d{6,14}$/.test(digits) ? digits : "";
};

// Standard base64 (the RFC 4648 alphabet, padded to a multiple of four) as
// bytes; anything else throws, so data that is not what the ERP page meant
// is refused whole, never half read. Checked character by character: the
// engine's regular expressions give up (answer no match) on texts of a few
// megabytes, and files go up to 8 MiB (11,184,812 characters).
const isBase64Digit = (code) =>
  (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || (code >= 48 && code <= 57) || code === 43 || code === 47;
export const base64Bytes = (data) => {
  const text = typeof data === "string" ? data : "";
  const length = text.length;
  if (length % 4 !== 0) throw new TypeError("not base64");
  let end = length;
  if (end > 0 && text.charCodeAt(end - 1) === 61) end -= text.charCodeAt(end - 2) === 61 ? 2 : 1;
  for (let index = 0; index < end; index += 1) {
    if (!isBase64Digit(text.charCodeAt(index))) throw new TypeError("not base64");
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
};

export const normalizedSender = (value) => String(value ?? "").replace(/[\s:：\u200e\u200f\u202a-\u202e]/g, "");

// 32-bit FNV-1a over the first UTF-16 unit of each code point, base 36.
// (A surrogate pair is one code point: its low half is passed over.)
export const signature = (value) => {
  const text = String(value ?? "");
  let hash = 0x811c9dc5;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    hash ^= unit;
    hash = Math.imul(hash, 0x01000193);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(index + 1);
      if (next >= 0xdc00 && next <= 0xdfff) index += 1;
    }
  }
  return (hash >>> 0).toString(36);
};

export const hasRect = (element) => !!element && element.getClientRects().length > 0;
// On screen for the sign-in and sign-out checks.
export const shown = (element) => hasRect(element) && !element.closest('[aria-hidden="true"]');
// On screen for the contact-info reading.
export const visible = (element) => hasRect(element) && !element.closest('[aria-hidden="true"],[hidden]');
export const first = (root, selector) => (root ? root.querySelector(selector) : null);
export const all = (root, selector) => (root ? Array.from(root.querySelectorAll(selector)) : []);
export const follows = (a, b) => !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);

export const textNodes = (root) => {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) found.push(node);
  return found;
};
