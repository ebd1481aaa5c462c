// Runs in the launcher page before any of its own scripts, on every load. The shell puts the
// three literals in before injecting it.
(function () {
  const allowedOrigin = VIRELO_ALLOWED_ORIGIN;
  const token = VIRELO_TOKEN;
  const hostPort = VIRELO_PORT;
  // Origins compare parsed: the engine writes a page on port 80 as http://127.0.0.1/, while the
  // allowed origin carries its port. A page reached with credentials in its address is not ours.
  try {
    const here = new URL(window.location.href);
    if (here.username || here.password || here.origin !== new URL(allowedOrigin).origin) return;
  } catch (e) {
    return;
  }

  Object.defineProperty(window, "__VIRELO_WS_TOKEN", { value: token, configurable: false });

  // Loopback WebSockets reach the host's port and carry the token. newTarget is passed on so
  // a page class that extends WebSocket keeps its own prototype.
  const PageWebSocket = window.WebSocket;
  window.WebSocket = new Proxy(PageWebSocket, {
    construct(Target, args, newTarget) {
      try {
        const url = new URL(String(args[0]), window.location.href);
        if (url.protocol === "ws:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost")) {
          url.hostname = "127.0.0.1";
          url.port = hostPort;
          url.searchParams.set("token", token);
          args[0] = url.toString();
        }
      } catch (e) {}
      return Reflect.construct(Target, args, newTarget);
    },
  });

  const listeners = new Set();
  window.__vireloDispatchNativeMessage = function (data) {
    const event = { data };
    for (const fn of listeners) {
      try {
        fn(event);
      } catch (e) {}
    }
  };

  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(msg) {
      window.webkit.messageHandlers.virelo.postMessage(typeof msg === "string" ? msg : JSON.stringify(msg));
    },
    addEventListener(type, fn) {
      if (type === "message" && typeof fn === "function") listeners.add(fn);
    },
    removeEventListener(type, fn) {
      if (type === "message") listeners.delete(fn);
    },
  };
})();
