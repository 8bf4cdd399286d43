import { base64Bytes, first } from "./dom.js";

// ===== "attach" ==========================================================
// Hands the file to WhatsApp's own attachment flow; sending stays with the
// user.

export const attach = (chat, { file }) => {
  const footer = first(chat.main, "footer");
  if (!footer) return { status: "no-composer" };
  // Bytes that are not what the ERP page meant must not reach the chat:
  // the evaluation fails instead.
  const bytes = base64Bytes(String(file.data));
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
