// Opens the demo's customer chat in the WhatsApp-like fixture page (which
// the pane shows in place of WhatsApp Web): signed in, a few messages each
// way and one voice message whose media is a short tone made by the demo.
// The demo puts the tone's base64 into window.demoVoiceWav before this runs.
(() => {
  "use strict";
  const chatId = "4915123456789@c.us";
  window.fixture.openChat({
    label: "Maria Garcia",
    chatId,
    phone: "+49 1512 3456789",
    messages: [
      { out: false, key: "3EB0DE30000000000001", text: "Hello! Do you have the blue model in stock?" },
      { out: true, key: "3EB0DE30000000000002", text: "Yes, we have 500 pieces." },
      { out: false, key: "3EB0DE30000000000003", text: "What is the price for 500 pieces?" },
      { out: false, key: "3EB0DE30000000000004", text: "Can you ship tomorrow?" },
    ],
  });
  window.addMediaMessages(document.querySelector("#main .messages"), {
    jid: chatId,
    messages: [{ kind: "voice", key: "3EB0DE30000000000005", base64: window.demoVoiceWav, type: "audio/wav" }],
  });
})();
