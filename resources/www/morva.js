// The live connection of Morva's browser pages to the program's WebSocket server, and the job
// controls every page carries. Plain JavaScript, nothing loaded from outside.
//
// The program opens a page as file:///.../page.html#token=...&port=...: the fragment never leaves
// the browser. The page connects to ws://127.0.0.1:<port>/?token=<token>; the server admits no
// client without that token, so a page opened without it does not try, and a page whose token
// was refused (a new token was made in Morva) stops trying. Values pushed by the server are shown
// as text, never as markup.
"use strict";

const Morva = (() => {
  const params = new URLSearchParams(window.location.hash.replace(/^#/, ""));
  const token = params.get("token") || "";
  const port = Number(params.get("port")) || 33333;
  const host = params.get("host") || "127.0.0.1";

  const pushHandlers = [];
  const replyHandlers = [];
  const statusHandlers = [];
  const waiting = new Map(); // requestId -> resolve
  let socket = null;
  let socketId = 0;
  let nextRequest = 1;
  let reconnectTimer = null;

  function address() {
    const query = token ? "?token=" + encodeURIComponent(token) : "";
    return "ws://" + host + ":" + port + "/" + query;
  }

  function setStatus(text, connected) {
    for (const handler of statusHandlers) handler(text, connected);
  }

  function connect() {
    if (reconnectTimer) {
      clearTimeout(reconnectTimer);
      reconnectTimer = null;
    }
    if (!token) {
      setStatus("Not connected: open this page from Morva (it needs the access token)", false);
      return;
    }
    setStatus("Connecting to " + host + ":" + port + "…", false);
    try {
      socket = new WebSocket(address());
    } catch (e) {
      setStatus("Cannot connect: " + e.message, false);
      reconnectTimer = setTimeout(connect, 2000);
      return;
    }
    // The server closes a client that sends nothing for a minute; its own clock messages do not
    // count, so a page that only watches says it is there.
    let keepAlive = null;
    socket.onopen = () => {
      setStatus("Connected to " + host + ":" + port, true);
      keepAlive = setInterval(() => send({ cmd: "ping" }), 20000);
    };
    socket.onclose = (event) => {
      if (keepAlive) clearInterval(keepAlive);
      keepAlive = null;
      socketId = 0;
      for (const resolve of waiting.values()) resolve({ error: true, code: "DISCONNECTED", message: "Connection closed" });
      waiting.clear();
      // 1008: the server refused the token; trying again with it cannot help.
      if (event.code === 1008) {
        setStatus("Refused by Morva (" + (event.reason || "access token not valid") + "): open this page from Morva again", false);
        return;
      }
      setStatus("Disconnected (" + event.code + "), retrying…", false);
      reconnectTimer = setTimeout(connect, 2000);
    };
    socket.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message === null || typeof message !== "object") return;
      if (message.connected === true) {
        socketId = message.socketId;
        return;
      }
      if (typeof message.time === "string") return;
      if (typeof message.ecu === "string" && Array.isArray(message.results) && message.ack === undefined) {
        for (const handler of pushHandlers) handler(message);
        return;
      }
      for (const handler of replyHandlers) handler(message);
      if (typeof message.requestId === "string" && waiting.has(message.requestId)) {
        const resolve = waiting.get(message.requestId);
        waiting.delete(message.requestId);
        resolve(message);
      }
    };
  }

  // Sends a command and resolves with its first reply (an ack, an error, a pong or a job list).
  function send(command) {
    return new Promise((resolve) => {
      if (!socket || socket.readyState !== WebSocket.OPEN) {
        resolve({ error: true, code: "NOT_CONNECTED", message: "Not connected to Morva" });
        return;
      }
      const requestId = "p" + nextRequest++;
      waiting.set(requestId, resolve);
      socket.send(JSON.stringify(Object.assign({ requestId: requestId }, command)));
    });
  }

  // A number of a pushed value, or NaN for text. Only a plain decimal number counts: Number() also
  // reads "0x1A", "0b1" and "Infinity", which a job writes as text.
  const decimalNumber = /^[+-]?(\d+([.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?$/;

  function numeric(value) {
    if (typeof value !== "string") return NaN;
    const text = value.trim();
    if (!decimalNumber.test(text)) return NaN;
    const number = Number(text.replace(",", "."));
    return Number.isFinite(number) ? number : NaN;
  }

  // The number a pushed result holds; NaN for a text result, however its text reads.
  function resultNumber(result) {
    return result.isText === true ? NaN : numeric(result.value);
  }

  // A pushed value as a page shows it: a number in plain decimals (never "5.117390E+00"), with
  // the decimals its unit is read with when the server names them, else up to six significant
  // digits; a text as it is.
  function valueText(result) {
    const number = resultNumber(result);
    if (Number.isNaN(number)) return result.value;
    if (Number.isInteger(result.decimals) && result.decimals >= 0 && result.decimals <= 10) {
      return number.toFixed(result.decimals);
    }
    return number.toLocaleString("en-US", { maximumSignificantDigits: 6, useGrouping: false });
  }

  // Whether a push carries values a log player plays ("played": true): a page shows them apart
  // from the live values, each marked, never in a live value's place.
  function isPlayed(push) {
    return push.played === true;
  }

  // The key a page keeps a pushed value under: a played and a live value of one result are two.
  function valueKey(push, result) {
    return (isPlayed(push) ? "played/" : "") + push.jobname + "/" + result.name;
  }

  // The mark a played value carries where it is shown.
  function playedMark() {
    return element("span", { class: "morva-played" }, "PLAYED");
  }

  // The value with its unit, as one text.
  function valueWithUnit(result) {
    return valueText(result) + (result.unit ? " " + result.unit : "");
  }

  // Where number lies in the range the server names for the result's unit (0 at its minimum, 1 at
  // its maximum, held to that span); null when the unit has no known range.
  function rangeFraction(result, number) {
    if (typeof result.min !== "number" || typeof result.max !== "number" || !(result.max > result.min)) return null;
    return Math.min(1, Math.max(0, (number - result.min) / (result.max - result.min)));
  }

  function element(tag, attributes, text) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function describe(reply) {
    if (reply.error) return reply.code + ": " + reply.message;
    if (reply.ack === "startJob") return "Started " + reply.prg + " / " + reply.job;
    if (reply.ack === "stopJob") return "Stopped " + reply.prg + " / " + reply.job;
    if (reply.ack === "runJobOnce") return "Running " + reply.prg + " / " + reply.job + " once…";
    return JSON.stringify(reply);
  }

  // The job controls: ECU, job and argument; start, stop and run once; the jobs started here.
  function mountJobControls(container) {
    const box = element("fieldset", { class: "morva-controls" });
    box.appendChild(element("legend", {}, "Jobs"));
    const prg = element("input", { id: "prg", placeholder: "ECU (e.g. MSD80)", size: "12" });
    const job = element("input", { id: "job", placeholder: "Job (e.g. STATUS_MESSWERTE)", size: "28" });
    const arg = element("input", { id: "arg", placeholder: "Argument", size: "12" });
    const start = element("button", { id: "start", type: "button" }, "Start");
    const stop = element("button", { id: "stop", type: "button" }, "Stop");
    const once = element("button", { id: "once", type: "button" }, "Run once");
    const message = element("div", { id: "message", class: "morva-message" });
    const list = element("ul", { id: "jobs", class: "morva-jobs" });
    for (const node of [prg, job, arg, start, stop, once]) box.appendChild(node);
    box.appendChild(message);
    box.appendChild(list);
    container.appendChild(box);

    const show = (text, failed) => {
      message.textContent = text;
      message.className = "morva-message" + (failed ? " failed" : "");
    };
    const refresh = async () => {
      const reply = await send({ cmd: "listjobs" });
      if (!Array.isArray(reply.jobs)) return;
      list.replaceChildren();
      for (const entry of reply.jobs) {
        const name = entry.virtualName || entry.job;
        const item = element("li", { "data-job": name }, entry.prg + " / " + name + (entry.argument ? " (" + entry.argument + ")" : ""));
        const remove = element("button", { type: "button", class: "morva-small" }, "Stop");
        remove.addEventListener("click", async () => {
          const answer = await send({ cmd: "stopjob", prg: entry.prg, job: name });
          show(describe(answer), answer.error);
          refresh();
        });
        item.appendChild(remove);
        list.appendChild(item);
      }
    };
    const fields = () => ({ prg: prg.value.trim(), job: job.value.trim(), arg: arg.value });
    start.addEventListener("click", async () => {
      const f = fields();
      const reply = await send({ cmd: "startjob", prg: f.prg, job: f.job, arg: f.arg, requestorId: document.title });
      show(describe(reply), reply.error);
      refresh();
    });
    stop.addEventListener("click", async () => {
      const f = fields();
      const reply = await send({ cmd: "stopjob", prg: f.prg, job: f.job });
      show(describe(reply), reply.error);
      refresh();
    });
    once.addEventListener("click", async () => {
      const f = fields();
      const reply = await send({ cmd: "runjobonce", prg: f.prg, job: f.job, arg: f.arg, socketId: socketId });
      show(describe(reply), reply.error);
    });
    replyHandlers.push((reply) => {
      if (reply.ack !== "runJobOnceResult") return;
      const values = reply.results.map((r) => r.name + " = " + r.value + (r.unit ? " " + r.unit : "")).join(", ");
      show(reply.ecu + " / " + reply.jobname + ": " + reply.resultName + (values ? " — " + values : ""), reply.result !== 0);
    });
    statusHandlers.push((text, connected) => {
      if (connected) refresh();
    });
  }

  // The connection line: a dot and the state.
  function mountStatus(container) {
    const status = element("div", { id: "status", class: "morva-status" }, "Not connected");
    container.appendChild(status);
    statusHandlers.push((text, connected) => {
      status.textContent = text;
      status.className = "morva-status" + (connected ? " connected" : "");
    });
    if (!token) {
      container.appendChild(element("div", { class: "morva-message failed" },
        "Opened without the access token: open this page from Morva to see live values and start jobs."));
    }
  }

  // What every page shows on top: the connection line and the job controls.
  function mountHeader(container) {
    mountStatus(container);
    mountJobControls(container);
  }

  return {
    connect: connect,
    send: send,
    numeric: numeric,
    resultNumber: resultNumber,
    valueText: valueText,
    valueWithUnit: valueWithUnit,
    isPlayed: isPlayed,
    valueKey: valueKey,
    playedMark: playedMark,
    rangeFraction: rangeFraction,
    element: element,
    onPush: (handler) => pushHandlers.push(handler),
    onReply: (handler) => replyHandlers.push(handler),
    mountJobControls: mountJobControls,
    mountStatus: mountStatus,
    mountHeader: mountHeader,
    jobName: (push) => push.jobname,
  };
})();
