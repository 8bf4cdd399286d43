// The WhatsApp fixture's message composer: a real Lexical editor with the
// markup WhatsApp Web gives its composer, so that scripts writing into the
// fixture meet the same editor they meet in WhatsApp Web. Lexical keeps its
// own document model, handles "beforeinput" itself and puts its DOM back
// after changes it did not make: a script that only rewrites the DOM leaves
// the editor's text (and so the message WhatsApp would send) unchanged.
//
// The bundle defines one global, mountComposer(element, options), which
// builds the composer inside `element` (normally the chat's footer) and
// returns the fixture's handle on it; the handle of the composer mounted last
// is also window.fixtureComposer.

import {
  $createLineBreakNode,
  $createParagraphNode,
  $createTextNode,
  $getRoot,
  $getSelection,
  $isRangeSelection,
  $setSelection,
  COMMAND_PRIORITY_HIGH,
  DecoratorNode,
  KEY_ENTER_COMMAND,
  TextNode,
  createEditor,
} from "lexical";
import { registerPlainText } from "@lexical/plain-text";
import { createEmptyHistoryState, registerHistory } from "@lexical/history";
import { mergeRegister } from "@lexical/utils";

// A transparent GIF: WhatsApp draws its emoji from a sprite behind an image
// like this one; the character itself is only in data-plain-text and alt.
const BLANK_GIF = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// An emoji as WhatsApp's composer shows it: an image that carries the
// character in data-plain-text. It counts as the character in the editor's
// text, as it does in the message WhatsApp sends.
class EmojiNode extends DecoratorNode {
  static getType() {
    return "wa-emoji";
  }
  static clone(node) {
    return new EmojiNode(node.__emoji, node.__key);
  }
  static importJSON(json) {
    return new EmojiNode(json.emoji);
  }
  constructor(emoji, key) {
    super(key);
    this.__emoji = emoji;
  }
  exportJSON() {
    return { ...super.exportJSON(), emoji: this.__emoji };
  }
  createDOM() {
    const span = document.createElement("span");
    const img = document.createElement("img");
    img.src = BLANK_GIF;
    img.alt = this.__emoji;
    img.draggable = false;
    img.className = "emoji";
    img.dataset.plainText = this.__emoji;
    img.style.cssText = "width:20px;height:20px;vertical-align:top";
    span.append(img);
    return span;
  }
  updateDOM() {
    return false;
  }
  decorate() {
    return null;
  }
  isInline() {
    return true;
  }
  getTextContent() {
    return this.__emoji;
  }
}

// A mention of a group member: one unit the caret steps over, shown as
// "@" and the name.
class MentionNode extends DecoratorNode {
  static getType() {
    return "wa-mention";
  }
  static clone(node) {
    return new MentionNode(node.__name, node.__key);
  }
  static importJSON(json) {
    return new MentionNode(json.name);
  }
  constructor(name, key) {
    super(key);
    this.__name = name;
  }
  exportJSON() {
    return { ...super.exportJSON(), name: this.__name };
  }
  createDOM() {
    const span = document.createElement("span");
    span.className = "mention";
    span.dir = "auto";
    span.dataset.mention = this.__name;
    span.textContent = "@" + this.__name;
    span.style.color = "#027eb5";
    return span;
  }
  updateDOM() {
    return false;
  }
  decorate() {
    return null;
  }
  isInline() {
    return true;
  }
  getTextContent() {
    return "@" + this.__name;
  }
}

// An emoji character that reaches the editor as text (typed, pasted or
// inserted by a script) becomes an emoji node, as in WhatsApp's composer:
// the rendered text of a draft then lacks its emoji.
const emojiPattern = /\p{Extended_Pictographic}\uFE0F?/u;
function $emojiToNodes(node) {
  if (!node.isSimpleText()) return;
  const match = emojiPattern.exec(node.getTextContent());
  if (match === null) return;
  const [, target] = match.index === 0 ? [null, node] : node.splitText(match.index);
  const [emojiText] = match[0].length < target.getTextContentSize() ? target.splitText(match[0].length) : [target];
  const emoji = new EmojiNode(match[0]);
  const selection = $getSelection();
  const caretHere = $isRangeSelection(selection) && selection.anchor.key === emojiText.getKey();
  emojiText.replace(emoji);
  if (caretHere) emoji.selectNext(0, 0);
}

// Where the composer's own state changes, it changes at once
// ("discrete"), so that a script reading the page right after a fixture
// call sees the result.
const now = { discrete: true };

// Inserts nodes at the caret, or at the end when the editor has no caret.
function $insertAtCaret(nodes) {
  let selection = $getSelection();
  if (!$isRangeSelection(selection)) {
    $getRoot().selectEnd();
    selection = $getSelection();
  }
  selection.insertNodes(nodes);
}

function mountComposer(element, options = {}) {
  const placeholder = options.placeholder ?? "Type a message";
  const box = document.createElement("div");
  box.className = "lexical-rich-text-input";
  box.style.cssText = "position:relative;flex:1 1 auto;min-width:0";

  // The attributes WhatsApp Web gives its composer (2024 to 2026); the older
  // test id is there only when asked for, as older pages had it.
  const input = document.createElement("div");
  input.setAttribute("contenteditable", "true");
  input.setAttribute("role", "textbox");
  input.setAttribute("spellcheck", "true");
  input.setAttribute("aria-label", placeholder);
  input.setAttribute("aria-placeholder", placeholder);
  input.setAttribute("aria-autocomplete", "list");
  input.setAttribute("aria-multiline", "true");
  input.tabIndex = 10;
  input.dataset.tab = String(options.tab ?? 10);
  if (options.testId) input.dataset.testid = "conversation-compose-box-input";
  input.style.cssText =
    "max-height:11.76em;min-height:1.47em;user-select:text;white-space:pre-wrap;word-break:break-word;" +
    "outline:none;padding:9px 12px;font:15px/1.47 system-ui,sans-serif;color:#111b21;overflow-y:auto";

  const hint = document.createElement("div");
  hint.setAttribute("aria-hidden", "true");
  hint.textContent = placeholder;
  hint.style.cssText =
    "position:absolute;left:12px;top:9px;pointer-events:none;color:#667781;font:15px/1.47 system-ui,sans-serif";

  box.append(input, hint);
  element.append(box);

  const editor = createEditor({
    namespace: "wa-composer",
    nodes: [EmojiNode, MentionNode],
    theme: { paragraph: "selectable-text copyable-text" },
    onError(error) {
      throw error;
    },
  });
  editor.setRootElement(input);

  const readText = () => editor.getEditorState().read(() => $getRoot().getTextContent());
  const sent = [];
  const unregister = mergeRegister(
    registerPlainText(editor),
    registerHistory(editor, createEmptyHistoryState(), 300),
    editor.registerNodeTransform(TextNode, $emojiToNodes),
    // Enter sends the message, as in WhatsApp; Shift+Enter starts a new
    // line (the plain-text editor's own handling).
    editor.registerCommand(
      KEY_ENTER_COMMAND,
      (event) => {
        if (event !== null && event.shiftKey) return false;
        if (event !== null) event.preventDefault();
        const text = readText();
        if (text.trim() !== "") {
          sent.push(text);
          if (options.onSend) options.onSend(text);
          clear();
        }
        return true;
      },
      COMMAND_PRIORITY_HIGH,
    ),
    editor.registerUpdateListener(({ editorState }) => {
      const empty = editorState.read(() => {
        const root = $getRoot();
        return root.getTextContent() === "" && root.getChildrenSize() <= 1 &&
          (root.getFirstChild()?.getChildrenSize() ?? 0) === 0;
      });
      hint.style.display = empty ? "" : "none";
    }),
  );

  function clear() {
    editor.update(() => {
      const root = $getRoot();
      root.clear();
      root.append($createParagraphNode());
      $setSelection(null);
    }, now);
  }

  const handle = {
    editor,
    element: input,
    // The editor's own text: what WhatsApp would send.
    text: readText,
    clear,
    // Messages sent with Enter, oldest first.
    sent: () => sent.slice(),
    // Sets the draft without any input events (a draft WhatsApp restores).
    setText(text) {
      editor.update(() => {
        const root = $getRoot();
        root.clear();
        const paragraph = $createParagraphNode();
        String(text).split("\n").forEach((line, i) => {
          if (i > 0) paragraph.append($createLineBreakNode());
          if (line !== "") paragraph.append($createTextNode(line));
        });
        root.append(paragraph);
        $setSelection(null);
      }, now);
    },
    insertEmoji(emoji = "\u{1F600}") {
      editor.update(() => $insertAtCaret([new EmojiNode(emoji)]), now);
    },
    insertMention(name) {
      editor.update(() => $insertAtCaret([new MentionNode(String(name))]), now);
    },
    // The element's own focus, as a user's click or the assistant gives it:
    // Lexical takes its caret from the document's selection. (Lexical's
    // editor.focus() would queue an update that moves the caret to the end
    // and overrides a range selected right after it.)
    focus() {
      input.focus({ preventScroll: true });
    },
    unmount() {
      unregister();
      editor.setRootElement(null);
      box.remove();
    },
  };
  window.fixtureComposer = handle;
  return handle;
}

window.mountComposer = mountComposer;
