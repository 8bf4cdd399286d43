// The page bridge of the main window. It runs at document start in the
// top-level document of every page load, before the page's own scripts, and
// gives ERP pages the client's version, the saved-login object (on the login
// pages only) and the WhatsApp object. The client completes this expression
// with the version and the page key as its arguments. The build writes in
// each string made of an at-sign, a name and an at-sign: the ERP origin, and
// the page contract's command names, handler, paths and globals
// (src/foundation/page_contract.hpp).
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
  const handler = handlers ? handlers["@HANDLER_NAME@"] : undefined;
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

  define(window, "@VERSION_GLOBAL@", {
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
    if (post === undefined) return reject("@COMMAND_PREFIX@" + name + "@NOT_ALLOWED_SUFFIX@");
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
    list: () => invoke("@COMMAND_SAVED_LOGINS@"),
    read: (email) => invoke("@COMMAND_SAVED_LOGIN_READ@", { email: email }),
    write: (email, password) => invoke("@COMMAND_SAVED_LOGIN_WRITE@", { email: email, password: password }),
    remove: (email) => invoke("@COMMAND_SAVED_LOGIN_REMOVE@", { email: email }),
  });

  define(window, "@SAVED_LOGINS_GLOBAL@", {
    get: () => {
      const path = location.pathname;
      return path === "@LOGIN_PATH@" || path === "@CHANGE_PASSWORD_PATH@" ? savedLogins : undefined;
    },
    enumerable: false,
    configurable: false,
  });

  const whatsapp = freeze({
    bind: (ticket) => invoke("@COMMAND_WHATSAPP_BIND@", { ticket: ticket }),
    layout: (options) => {
      const args = assign({}, options);
      args.userAgent = navigator.userAgent;
      return invoke("@COMMAND_WHATSAPP_VIEW@", args);
    },
    assist: (action, data) => {
      const args = assign({}, data);
      args.action = action;
      return invoke("@COMMAND_WHATSAPP_ASSIST@", args);
    },
  });

  define(window, "@WHATSAPP_GLOBAL@", {
    value: whatsapp,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
