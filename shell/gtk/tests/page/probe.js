// Probes for the shell tests: reports facts and shell events to the host's test log.
"use strict";
window.report = (kind, data = {}) =>
  fetch("/test/report", { method: "POST", body: JSON.stringify({ kind, ...data }) });

(() => {
  const shell = window.chrome && window.chrome.webview;
  const waiting = [];
  window.waitEvent = (type) => new Promise((resolve) => waiting.push({ type, resolve }));
  window.post = (message) => shell.postMessage(message);
  if (shell) {
    shell.addEventListener("message", (event) => {
      // A scenario that makes the shell quit waits for this, or the report may die with the page.
      window.eventReported = report("event", { event: event.data });
      for (const w of waiting.splice(0)) {
        if (w.type === event.data.type) w.resolve(event.data); else waiting.push(w);
      }
    });
  }
  const descriptor = Object.getOwnPropertyDescriptor(window, "__VIRELO_WS_TOKEN");
  report("loaded", {
    origin: location.origin,
    href: location.href,
    token: typeof window.__VIRELO_WS_TOKEN === "string" ? window.__VIRELO_WS_TOKEN : null,
    tokenWritable: descriptor ? !!descriptor.writable : null,
    tokenEnumerable: descriptor ? !!descriptor.enumerable : null,
    hasWebview: !!shell,
  });
})();

// Waits until the test creates <site>/gate-<name>: lets a test step the page from outside.
window.gate = async (name) => {
  for (;;) {
    const response = await fetch(`/test/gate-${name}`, { cache: "no-store" });
    if (response.ok) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
