// The page bootstrap script in a real JavaScript engine, with a stand-in window.
// Usage: node bootstrap.test.mjs <path of bootstrap_print>
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const printer = process.argv[2];
const PORT = 43210;
const TOKEN = "0123456789abcdef".repeat(4);
const scriptFor = (port) => execFileSync(printer, ["script", String(port), TOKEN], { encoding: "utf8" });
const script = scriptFor(PORT);
const eventScript = (event) => execFileSync(printer, ["event", JSON.stringify(event)], { encoding: "utf8" });
const confirmedScript = execFileSync(printer, ["host-confirmed"], { encoding: "utf8" });
const goneScript = execFileSync(printer, ["host-gone"], { encoding: "utf8" });

// A page at `href` with a recording WebSocket and message handler; runs the bootstrap in it.
function page(href, bootstrap = script) {
  const posted = [];
  class PageWebSocket extends EventTarget {
    constructor(url, protocols) {
      super();
      this.url = url;
      this.protocols = protocols;
    }
  }
  const location = new URL(href);
  const context = {
    location: { origin: location.origin, href: location.href },
    WebSocket: PageWebSocket,
    EventTarget,
    URL,
    webkit: { messageHandlers: { virelo: { postMessage: (m) => posted.push(m) } } },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(bootstrap, context);
  return { window: context, posted, PageWebSocket, run: (code) => vm.runInContext(code, context) };
}

const HOST = `http://127.0.0.1:${PORT}/`;

test("another origin gets nothing installed, and shell events stay harmless", () => {
  for (const href of [`http://localhost:${PORT}/`, `http://127.0.0.1:${PORT + 1}/`, `https://127.0.0.1:${PORT}/`,
                      "https://virelo.app/", `http://user@127.0.0.1:${PORT}/`, `http://127.0.0.1:${PORT}@evil.test/`,
                      "about:blank"]) {
    const p = page(href);
    assert.equal(p.window.__VIRELO_WS_TOKEN, undefined, href);
    assert.equal(p.window.chrome, undefined, href);
    assert.equal(p.window.WebSocket, p.PageWebSocket, href);
    p.run(eventScript({ type: "window-shown" }));  // must not throw
    p.run(confirmedScript);
    p.run(goneScript);
  }
});

test("on port 80 the page's origin has no port written, and it still matches", () => {
  const port80 = scriptFor(80);
  for (const href of ["http://127.0.0.1/", "http://127.0.0.1:80/launcher?x=1", "HTTP://127.0.0.1/"]) {
    const p = page(href, port80);
    assert.equal(p.window.__VIRELO_WS_TOKEN, TOKEN, href);
    assert.equal(new p.window.WebSocket("ws://localhost:9999/s").url, `ws://127.0.0.1/s?token=${TOKEN}`, href);
  }
  for (const href of ["http://127.0.0.1:8080/", "http://localhost/", "https://127.0.0.1/", "http://user:pw@127.0.0.1/"]) {
    assert.equal(page(href, port80).window.chrome, undefined, href);
  }
});

test("the token global is read-only and hidden from enumeration", () => {
  const p = page(HOST);
  assert.equal(p.window.__VIRELO_WS_TOKEN, TOKEN);
  const d = Object.getOwnPropertyDescriptor(p.window, "__VIRELO_WS_TOKEN");
  assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false]);
  p.run('__VIRELO_WS_TOKEN = "x"; delete window.__VIRELO_WS_TOKEN;');
  assert.equal(p.window.__VIRELO_WS_TOKEN, TOKEN);
  assert.throws(() => p.run('"use strict"; window.__VIRELO_WS_TOKEN = "x";'));
});

test("loopback WebSockets go to the host port with the token; others are untouched", () => {
  const p = page(HOST);
  const cases = [
    ["ws://localhost:9999/socket", `ws://127.0.0.1:${PORT}/socket?token=${TOKEN}`],
    ["ws://127.0.0.1/a?token=old&x=1&token=older", `ws://127.0.0.1:${PORT}/a?token=${TOKEN}&x=1`],
    ["ws://LOCALHOST:1/", `ws://127.0.0.1:${PORT}/?token=${TOKEN}`],
    ["wss://localhost:9999/socket", "wss://localhost:9999/socket"],
    ["ws://example.test/socket", "ws://example.test/socket"],
    ["ws://127.0.0.2/socket", "ws://127.0.0.2/socket"],
    ["http://[not a url", "http://[not a url"],
    ["/relative", "/relative"],
  ];
  for (const [input, expected] of cases) {
    const socket = new p.window.WebSocket(input, ["proto"]);
    assert.equal(socket.url, expected, input);
    assert.deepEqual(socket.protocols, ["proto"], input);
    assert.ok(socket instanceof p.PageWebSocket);
  }
  const unparsable = new p.window.WebSocket({ toString() { throw new Error("no"); } });
  assert.equal(typeof unparsable.url, "object");
});

test("after a host socket closes, new sockets carry no token until the shell confirms the host", () => {
  const p = page(HOST);
  const withToken = `ws://127.0.0.1:${PORT}/ws?token=${TOKEN}`;
  const without = `ws://127.0.0.1:${PORT}/ws`;
  const checks = () => p.posted.filter((m) => JSON.parse(m).type === "host:check").length;
  const first = new p.window.WebSocket("ws://localhost/ws");
  assert.equal(first.url, withToken);
  assert.equal(checks(), 0);

  first.dispatchEvent(new Event("close"));
  assert.equal(checks(), 1);
  // Every attempt asks again, so an answer lost with a document replaced does not hold it for good.
  assert.equal(new p.window.WebSocket("ws://localhost/ws").url, without);
  assert.equal(new p.window.WebSocket(`ws://localhost/ws?token=${TOKEN}`).url, without);  // the page's own too
  assert.equal(checks(), 3);
  assert.equal(new p.window.WebSocket("ws://example.test/ws").url, "ws://example.test/ws");

  p.run(confirmedScript);
  const second = new p.window.WebSocket("ws://localhost/ws");
  assert.equal(second.url, withToken);
  second.dispatchEvent(new Event("close"));
  assert.equal(new p.window.WebSocket("ws://localhost/ws").url, without);

  // Once the host is gone, a late confirmation changes nothing, and nothing is asked.
  p.run(goneScript);
  p.run(confirmedScript);
  const asked = checks();
  assert.equal(new p.window.WebSocket("ws://localhost/ws").url, without);
  assert.equal(checks(), asked);

  // The page cannot take the answers into its own hands.
  const q = page(HOST);
  new q.window.WebSocket("ws://localhost/ws").dispatchEvent(new Event("close"));
  q.run('window.__vireloHostConfirmed = () => {}; delete window.__vireloHostGone;');
  q.run(goneScript);
  q.run(confirmedScript);
  assert.equal(new q.window.WebSocket("ws://localhost/ws").url, without);
});

test("a page class extending WebSocket keeps its own methods", () => {
  const p = page(HOST);
  const socket = p.run(`
    class ChatSocket extends WebSocket { hello() { return "hi " + this.url; } }
    new ChatSocket("ws://localhost/chat");
  `);
  assert.equal(socket.hello(), `hi ws://127.0.0.1:${PORT}/chat?token=${TOKEN}`);
});

test("postMessage sends an object as its JSON text", () => {
  const p = page(HOST);
  const message = { type: "window:minimize" };
  p.window.chrome.webview.postMessage(message);
  p.window.chrome.webview.postMessage(JSON.stringify(message));
  assert.equal(p.posted.length, 2);
  assert.equal(p.posted[0], p.posted[1]);
  assert.equal(typeof p.posted[0], "string");
});

test("listeners: a throwing one does not stop the next, duplicates count once, removal works", () => {
  const p = page(HOST);
  const webview = p.window.chrome.webview;
  const seen = [];
  const thrower = () => { throw new Error("page bug"); };
  const recorder = (e) => seen.push(e.data);
  webview.addEventListener("message", thrower);
  webview.addEventListener("message", recorder);
  webview.addEventListener("message", recorder);
  webview.addEventListener("other", (e) => seen.push("wrong type"));
  webview.addEventListener("message", "not a function");
  p.run(eventScript({ type: "folder-picked", path: "/a \"b\"" }));
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ type: "folder-picked", path: "/a \"b\"" }]);

  webview.removeEventListener("message", recorder);
  p.run(eventScript({ type: "window-shown" }));
  assert.equal(seen.length, 1);
});

test("an existing window.chrome is kept", () => {
  const posted = [];
  const context = {
    location: { origin: `http://127.0.0.1:${PORT}`, href: HOST },
    WebSocket: class {},
    URL,
    chrome: { runtime: "kept" },
    webkit: { messageHandlers: { virelo: { postMessage: (m) => posted.push(m) } } },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(script, context);
  assert.equal(context.chrome.runtime, "kept");
  assert.equal(typeof context.chrome.webview.postMessage, "function");
});
