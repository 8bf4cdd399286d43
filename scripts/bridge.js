// The page bridge of the main window. It runs at document start in the
// top-level document of every page load, before the page's own scripts, and
// gives ERP pages the client's version, the saved-login object (on the login
// pages only) and the WhatsApp object. The client completes this expression
// with the version and the page key as its arguments.
//
// The key is what lets the client tell this bridge's calls from those of any
// other script that reaches the message handler (the engine shows it to every
// frame, sandboxed or not, and names no sender). It stays in this closure: it
// is never stored on an object and never passes through a function the page
// can replace or hook.
((version, key) => {
  "use strict";
  // A document served with a CSP sandbox keeps its URL's location.origin but
  // has an opaque origin of its own ("null"); it is not the ERP's document.
  const erpOrigin = "@KORVEL_ERP_ORIGIN@";
  if (window.top !== window.self || window.location.origin !== erpOrigin || window.origin !== erpOrigin) return;

  // Everything the bridge relies on is taken now, so a page that later
  // replaces window.webkit, JSON or Promise methods cannot redirect calls.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers.korvel : undefined;
  const post = handler ? handler.postMessage.bind(handler) : undefined;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise);
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const assign = Object.assign;
  const location = window.location;
  const navigator = window.navigator;

  define(window, "__KORVEL_DESKTOP_VERSION__", {
    value: version,
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Arguments and results cross to the client as JSON text: members whose
  // value is undefined are dropped, and large answers are parsed here in one go.
  // The message is put together as text: only the arguments go through
  // JSON.stringify (where the page's toJSON hooks see them), the key and the
  // command name are joined with "+" on strings, which calls no page code.
  const keyMember = '{"key":"' + key + '","name":"';
  const invoke = (name, data) => {
    if (post === undefined) return reject("Command " + name + " not allowed by ACL");
    const args = data === undefined ? undefined : stringify(data);
    const message = keyMember + name + (args === undefined ? '"}' : '","args":' + args + "}");
    return then.call(
      post(message),
      (text) => parse(text),
      (error) => {
        // The engine delivers a rejection as an Error object; the page gets
        // the client's message string itself.
        throw error !== null && typeof error === "object" && typeof error.message === "string"
          ? error.message
          : String(error);
      },
    );
  };

  const savedLogins = freeze({
    list: () => invoke("saved_logins"),
    read: (email) => invoke("saved_login_read", { email: email }),
    write: (email, password) => invoke("saved_login_write", { email: email, password: password }),
    remove: (email) => invoke("saved_login_remove", { email: email }),
  });

  define(window, "__KORVEL_SAVED_LOGINS__", {
    get: () => {
      const path = location.pathname;
      return path === "/login" || path === "/change-password" ? savedLogins : undefined;
    },
    enumerable: false,
    configurable: false,
  });

  const whatsapp = freeze({
    bind: (ticket) => invoke("whatsapp_bind", { ticket: ticket }),
    layout: (options) => {
      const args = assign({}, options);
      args.userAgent = navigator.userAgent;
      return invoke("whatsapp_view", args);
    },
    assist: (action, data) => {
      const args = assign({}, data);
      args.action = action;
      return invoke("whatsapp_assist", args);
    },
  });

  define(window, "__KORVEL_WHATSAPP_NATIVE__", {
    value: whatsapp,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
