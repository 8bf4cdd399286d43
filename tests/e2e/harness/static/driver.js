// Test driver loaded by fixture pages (<script src="/__harness/driver.js">).
// It announces the page to the fixture server and then runs, as page script,
// the code the test sends (Page.run in harness/fixture.py), posting each
// outcome back. Static pages can also post results themselves with
// korvelHarness.report(name, value).
(() => {
  "use strict";
  if (window.korvelHarness) return;

  const id = Math.random().toString(36).slice(2) + "-" + Date.now().toString(36);
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // Harness traffic carries no cookies, so a test's cookie checks only see
  // the page's own requests. It is retried, so a page can still report after
  // a test made the proxy refuse for a while.
  const send = async (path, body) => {
    for (let attempt = 1; ; attempt++) {
      let failure;
      try {
        const response = await fetch(path, {
          method: "POST",
          body: JSON.stringify(body),
          headers: { "Content-Type": "text/plain" },
          credentials: "omit",
          cache: "no-store",
        });
        if (response.ok) return;
        failure = new Error("fixture answered " + response.status + " to " + path);
      } catch (e) {
        failure = e;
      }
      if (attempt >= 150) throw failure;
      await sleep(200);
    }
  };

  const describeError = (e) => {
    if (typeof e === "string") return { type: "string", message: e };
    if (e !== null && typeof e === "object" && "message" in e)
      return { type: "error", name: String(e.name), message: String(e.message) };
    return { type: typeof e, message: String(e) };
  };

  const encode = (value) => {
    if (value === undefined) return { defined: false };
    try {
      return { defined: true, value: JSON.parse(JSON.stringify(value)) };
    } catch (e) {
      return { defined: true, value: String(value) };
    }
  };

  // The outcome of a promise or value: {ok, defined, value} or {ok: false, error}.
  const settle = (value) =>
    Promise.resolve(value).then(
      (v) => Object.assign({ ok: true }, encode(v)),
      (e) => ({ ok: false, error: describeError(e) }),
    );

  const report = (name, value) => send("/__report", { name: name, value: value, page: id, href: location.href });

  // One round trip through the client's main thread: everything the page
  // asked of the client before (a navigation decision, a download) has been
  // decided when this settles. Uses a bridge call that is always refused by
  // argument decoding, so it changes nothing.
  const barrier = async () => {
    const native = window.__KORVEL_WHATSAPP_NATIVE__;
    if (native) await settle(native.layout({ action: 1 }));
  };

  // Creates and clicks a link, as a user's click on it would navigate.
  const link = (href, attributes) => {
    const a = document.createElement("a");
    a.href = href;
    for (const [k, v] of Object.entries(attributes || {})) a.setAttribute(k, v);
    a.textContent = href;
    document.body.appendChild(a);
    a.click();
    return a;
  };

  // Covers the viewport with a button that runs `code` on a real click (from
  // xdotool) and reports its outcome under `token`; resolves once painted.
  const arm = async (token, code) => {
    const button = document.createElement("button");
    button.textContent = "click " + token;
    button.style.cssText =
      "position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647;margin:0;opacity:0.5";
    const run = new AsyncFunction("H", code);
    button.addEventListener("click", (event) => {
      button.remove();
      settle(run(H)).then((outcome) => {
        outcome.trusted = event.isTrusted;
        report(token, outcome);
      });
    }, { once: true });
    document.body.appendChild(button);
    await frame();
    await frame();
  };

  const ready = () =>
    document.readyState === "loading"
      ? new Promise((resolve) => document.addEventListener("DOMContentLoaded", resolve, { once: true }))
      : Promise.resolve();

  const H = { id, report, settle, barrier, link, arm, sleep, frame, ready };
  Object.defineProperty(window, "korvelHarness", { value: Object.freeze(H) });

  const info = () => ({
    id: id,
    href: location.href,
    origin: location.origin,
    top: window.top === window,
    opener: window.opener !== null,
    name: window.name,
    title: document.title,
  });

  const runJob = async (job) => {
    let outcome;
    try {
      outcome = await settle(new AsyncFunction("H", job.code)(H));
    } catch (e) {
      outcome = { ok: false, error: describeError(e) };
    }
    outcome.page = id;
    outcome.seq = job.seq;
    await send("/__driver/result", outcome);
  };

  const loop = async () => {
    await ready();
    await send("/__driver/hello", info());
    // The last job received: the fixture hands out again whatever came after
    // it, so a job on a request that the engine aborted is not lost.
    let after = 0;
    for (;;) {
      let job;
      try {
        const response = await fetch("/__driver/next?page=" + encodeURIComponent(id) + "&after=" + after, {
          credentials: "omit",
          cache: "no-store",
        });
        if (response.status === 204) continue;
        if (response.status !== 200) return;
        job = await response.json();
      } catch (e) {
        await sleep(100);
        continue;
      }
      if (job.seq <= after) continue;
      after = job.seq;
      // Jobs run side by side, so one waiting on a promise that never settles
      // does not hold up the next.
      runJob(job);
    }
  };
  loop();
})();
