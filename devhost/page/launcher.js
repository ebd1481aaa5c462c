// The launcher page. It talks to the shell only through window.chrome.webview and to the
// host through one WebSocket; the shell's bootstrap adds the token to that socket's address.
(() => {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const shell = window.chrome && window.chrome.webview;
  const post = (message) => { if (shell) shell.postMessage(message); };

  // --- title bar ---------------------------------------------------------------------
  $("btn-minimize").addEventListener("click", () => post({ type: "window:minimize" }));
  $("btn-maximize").addEventListener("click", () => post({ type: "window:maximize" }));
  $("btn-close").addEventListener("click", () => post({ type: "window:close" }));
  const titlebar = $("titlebar");
  titlebar.addEventListener("mousedown", (e) => {
    if (e.button === 0 && !e.target.closest("button")) post({ type: "window:drag" });
  });
  titlebar.addEventListener("dblclick", (e) => {
    if (!e.target.closest("button")) post({ type: "window:maximize" });
  });

  // --- host connection -------------------------------------------------------------
  let socket = null;
  let retry = 500;
  let state = null;
  const send = (message) => {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  };

  function connect() {
    socket = new WebSocket(`ws://${location.host}/ws`);
    socket.addEventListener("open", () => { retry = 500; send({ type: "fingerprint" }); });
    socket.addEventListener("message", (e) => {
      let message;
      try { message = JSON.parse(e.data); } catch { return; }
      onHostMessage(message);
    });
    socket.addEventListener("close", () => {
      $("phase-text").textContent = shell ? "Reconnecting to the launcher service…"
                                          : "Open this page through Virelo to connect";
      $("btn-play").disabled = true;
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 5000);
    });
  }

  function onHostMessage(message) {
    switch (message.type) {
      case "state": showState(message); break;
      case "log-history": $("log").replaceChildren(); message.lines.forEach(addLog); break;
      case "log": addLog(message.line); break;
      case "notice": $("result-text").textContent = message.text; break;
    }
  }

  const headlines = {
    idle: "Ready when you are.", starting: "Getting things ready…", running: "Enjoy the game.", ending: "Wrapping up…",
  };
  const phaseTexts = {
    idle: "Game ready", starting: "Starting the game…", running: "Game running", ending: "Game closing…",
  };

  function showState(next) {
    const wasRunning = state ? state.gameRunning : false;
    state = next;
    $("phase-text").textContent = phaseTexts[next.phase] || next.phase;
    $("headline").textContent = headlines[next.phase] || headlines.idle;
    const play = $("btn-play");
    play.disabled = next.phase !== "idle";
    play.classList.toggle("busy", next.phase !== "idle");
    play.textContent = next.phase === "running" ? "Playing" : next.phase === "idle" ? "Play" : "Please wait";
    $("btn-stop").hidden = !next.gameRunning;
    $("game-dir").textContent = next.gameDirectory || "—";
    $("version").textContent = `Launcher ${next.launcherVersion}`;
    if (/^https:\/\//i.test(next.siteUrl)) $("site-link").href = next.siteUrl;
    if (next.phase === "idle" && next.lastGameExit !== null) {
      $("result-text").textContent = `Last game ended with code ${next.lastGameExit}` +
        (next.lastBridgeExit !== null ? `, bridge with ${next.lastBridgeExit}.` : ".");
    }
    if (next.fingerprint) {
      $("hwid").textContent = next.fingerprint.hardwareId;
      $("components").textContent = next.fingerprint.components;
    } else if (next.fingerprintError) {
      $("hwid").textContent = "Unavailable";
      $("components").textContent = next.fingerprintError;
    }
    if (!wasRunning && next.gameRunning) post({ type: "game:ready" });
  }

  function addLog(line) {
    const item = document.createElement("li");
    item.textContent = line;
    const log = $("log");
    log.append(item);
    while (log.childElementCount > 200) log.firstElementChild.remove();
    log.scrollTop = log.scrollHeight;
  }

  $("btn-play").addEventListener("click", () => { $("result-text").textContent = ""; send({ type: "play" }); });
  $("btn-stop").addEventListener("click", () => send({ type: "kill" }));

  // --- game folder ------------------------------------------------------------------
  $("btn-pick").addEventListener("click", () => post({ type: "pick-folder" }));
  $("btn-open").addEventListener("click", () => post({ type: "open-game-folder" }));

  // --- season -----------------------------------------------------------------------
  const season = $("season");
  season.value = localStorage.getItem("virelo.season") || "";
  season.addEventListener("change", () => {
    localStorage.setItem("virelo.season", season.value);
    post({ type: "season", season: season.value });
  });

  // --- music: a quiet generated pad, paused while the window is hidden --------------
  let musicOn = localStorage.getItem("virelo.music") === "on";
  let windowVisible = true;
  let audio = null;

  function startAudio() {
    if (audio) return audio;
    try {
      const ctx = new AudioContext();
      const gain = ctx.createGain();
      gain.gain.value = 0;
      gain.connect(ctx.destination);
      [220, 277.18, 329.63].forEach((f, i) => {
        const osc = ctx.createOscillator();
        osc.type = "sine";
        osc.frequency.value = f;
        const lfo = ctx.createOscillator();
        const depth = ctx.createGain();
        lfo.frequency.value = 0.07 + i * 0.03;
        depth.gain.value = 1.5;
        lfo.connect(depth).connect(osc.frequency);
        osc.connect(gain);
        osc.start(); lfo.start();
      });
      audio = { ctx, gain };
    } catch { audio = null; }
    return audio;
  }

  function applyMusic() {
    const button = $("btn-music");
    button.setAttribute("aria-checked", String(musicOn));
    const playing = musicOn && windowVisible;
    const a = playing ? startAudio() : audio;
    if (!a) return;
    const now = a.ctx.currentTime;
    a.gain.gain.cancelScheduledValues(now);
    a.gain.gain.setTargetAtTime(playing ? 0.035 : 0, now, 0.4);
    if (playing) a.ctx.resume().catch(() => {});
  }

  function setMusic(on) {
    musicOn = on;
    localStorage.setItem("virelo.music", on ? "on" : "off");
    applyMusic();
    post({ type: "music", on });
  }
  $("btn-music").addEventListener("click", () => setMusic(!musicOn));

  // --- quit confirmation ------------------------------------------------------------
  const confirmBox = $("confirm");
  $("confirm-cancel").addEventListener("click", () => { confirmBox.hidden = true; });
  $("confirm-quit").addEventListener("click", () => {
    confirmBox.hidden = true;
    post({ type: "window:close-confirmed" });
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !confirmBox.hidden) confirmBox.hidden = true;
  });

  // --- shell events -----------------------------------------------------------------
  if (shell) {
    shell.addEventListener("message", (event) => {
      const data = event.data || {};
      switch (data.type) {
        case "window-shown": case "window-focus": windowVisible = true; applyMusic(); break;
        case "window-hidden": windowVisible = false; applyMusic(); break;
        case "toggle-mute": setMusic(!musicOn); break;
        case "folder-picked":
          if (typeof data.path === "string" && data.path) {
            $("game-dir").textContent = data.path;
            send({ type: "game-directory", path: data.path });
          }
          break;
        case "confirm-close": confirmBox.hidden = false; $("confirm-quit").focus(); break;
      }
    });
  }

  // The shell's menu mark and stored season follow the page from the start.
  post({ type: "music", on: musicOn });
  applyMusic();
  connect();
})();
