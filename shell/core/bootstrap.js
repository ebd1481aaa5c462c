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

  // The token goes only to a host that runs. A socket to the host that closes may mean that the
  // host has ended and that its port is free for any program to take, before the shell has seen
  // the end: from then on new sockets carry no token until the shell confirms that the host
  // still runs. Once the shell says the host is gone, none carries it again.
  let confirmed = true;
  let hostGone = false;
  const askShell = () => {
    try {
      window.webkit.messageHandlers.virelo.postMessage(JSON.stringify({ type: "host:check" }));
    } catch (e) {}
  };
  const hostSocketClosed = () => {
    confirmed = false;
    if (!hostGone) askShell();
  };
  Object.defineProperty(window, "__vireloHostConfirmed", {
    value: () => {
      if (!hostGone) confirmed = true;
    },
  });
  Object.defineProperty(window, "__vireloHostGone", {
    value: () => {
      hostGone = true;
      confirmed = false;
    },
  });
  const listen = window.EventTarget && window.EventTarget.prototype.addEventListener;

  // Loopback WebSockets reach the host's port, the one this script was given and no other, and
  // carry the token. newTarget is passed on so a page class that extends WebSocket keeps its
  // own prototype.
  const PageWebSocket = window.WebSocket;
  window.WebSocket = new Proxy(PageWebSocket, {
    construct(Target, args, newTarget) {
      let toHost = false;
      try {
        const url = new URL(String(args[0]), window.location.href);
        if (url.protocol === "ws:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost")) {
          url.hostname = "127.0.0.1";
          url.port = hostPort;
          toHost = confirmed;
          if (toHost) {
            url.searchParams.set("token", token);
          } else {
            // Also one the page put in itself. A host refuses the socket; the page tries again.
            url.searchParams.delete("token");
            if (!hostGone) askShell();
          }
          args[0] = url.toString();
        }
      } catch (e) {}
      const socket = Reflect.construct(Target, args, newTarget);
      if (toHost && listen) {
        try {
          listen.call(socket, "close", hostSocketClosed);
        } catch (e) {}
      }
      return socket;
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
