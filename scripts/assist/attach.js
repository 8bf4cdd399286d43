import { first } from "./dom.js";

// ===== "attach" ==========================================================
// Hands the file to WhatsApp's own attachment flow; sending stays with the
// user.

const base64Pattern = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export const attach = (chat, { file }) => {
  const footer = first(chat.main, "footer");
  if (!footer) return { status: "no-composer" };
  const data = String(file.data);
  // Bytes that are not what the ERP page meant must not reach the chat:
  // the evaluation fails instead.
  if (!base64Pattern.test(data)) throw new TypeError("the attachment's data is not base64");
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], file.name, { type: file.type }));
  const input = first(footer, 'input[type="file"][accept="*"], input[type="file"]:not([accept])');
  if (input) {
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  } else {
    for (const type of ["dragenter", "dragover", "drop"]) {
      footer.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }
  return { status: "dispatched" };
};
