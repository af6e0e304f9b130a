// A small build of the player page: a rotation of items, and the calls a player page makes on
// the shell (alive once, liveness at start and every five seconds, version and health).
(function () {
  "use strict";

  const items = [
    { id: "welcome", title: "Welcome", text: "ZandrelQuove Player", color: "#1f4e79", ms: 8000 },
    { id: "today", title: "Today", text: new Date().toDateString(), color: "#2e7d32", ms: 6000 },
    { id: "notice", title: "Notice", text: "Signage content goes here", color: "#8e4b10", ms: 7000 },
  ];
  const heartbeatMs = 5000;
  const healthPollMs = 60000;

  const shell = window.__ZANDRELQUOVE__;
  const $ = (id) => document.getElementById(id);
  let current = null;
  let plays = 0;
  let healthyReported = false;

  function call(command, args) {
    if (!shell) return Promise.reject("not inside the player shell");
    return shell.invoke(command, args);
  }

  function show(index) {
    current = items[index % items.length];
    plays += 1;
    $("item").style.background = current.color;
    $("item-title").textContent = current.title;
    $("item-text").textContent = current.text;
    if (!healthyReported) {
      healthyReported = true;
      call("report_healthy").catch(() => {});
    }
    setTimeout(() => show(index + 1), current.ms);
  }

  function beat() {
    const args = { plays: plays, multiItem: items.length > 1 };
    if (current) {
      args.itemId = current.id;
      args.itemMs = current.ms;
    }
    call("report_liveness", args).then(
      () => { $("beat").textContent = "heartbeat " + new Date().toLocaleTimeString(); },
      (error) => { $("beat").textContent = "heartbeat: " + error; });
  }

  function pollHealth() {
    call("health").then(
      (health) => { $("health").textContent = "recoveries " + health.recoveries; },
      (error) => { $("health").textContent = "health: " + error; });
  }

  $("shell").textContent = shell ? "shell: connected" : "shell: not found";
  if (shell) {
    call("report_alive").catch(() => {});
    call("shell_version").then(
      (version) => { $("version").textContent = "version " + version; },
      (error) => { $("version").textContent = "version: " + error; });
    call("get_device_id").then((id) => {
      if (id === null && window.crypto && crypto.randomUUID) {
        return call("set_device_id", { id: crypto.randomUUID() });
      }
    }).catch(() => {});
    pollHealth();
    setInterval(pollHealth, healthPollMs);
  }
  show(0);
  beat();
  setInterval(beat, heartbeatMs);
})();
