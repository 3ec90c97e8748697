// Shared pieces of the browser tests: the programs under test, Debian's Chromium
// driven by playwright-core, a page watcher for console errors and policy
// violations, and the fake cloud service.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { inspect, isDeepStrictEqual } from "node:util";
import { after, afterEach, before, beforeEach } from "node:test";
import { chromium } from "playwright-core";

const here = import.meta.dirname;
/** The screens' texts, as the pages have them. */
export const T = JSON.parse(readFileSync(join(here, "../../src/main/texts.gen.json"), "utf8"));
/** A text with its {name} places filled from `values`; unknown places stay. */
export function fill(text, values) {
  return text.replace(/\{(\w+)\}/g, (s, k) => (k in values ? String(values[k]) : s));
}
export const buildDir = resolve(process.env.MIRELO_BUILD_DIR ?? join(here, "../../../build"));
// Debian's headless shell: the same engine without the browser's own window and
// profile machinery, at about half the processor time of the full browser.
export const CHROMIUM = process.env.MIRELO_CHROMIUM ?? "/usr/bin/chromium-headless-shell";
/**
 * The slow mode (MIRELO_E2E_SLOW=<ms>): every IPC answer and every event reaches
 * each page late by a random 0 to <ms> milliseconds, events in the order sent, as
 * from a slow or busy host. A test that passes only without it reads before the
 * page has taken what it waits for.
 */
export const SLOW_MS = Math.max(0, Number(process.env.MIRELO_E2E_SLOW ?? 0) || 0);

/**
 * Waits for what comes a moment after the page shows it: a page shows the outcome
 * of an action (a closed dialog, a sent bubble) while its own request may still be
 * on its way, so what it stored is read again until it holds. `read()` is called
 * until `holds` accepts its answer (a truthy one by default), which is answered; a
 * read that throws counts as "not yet". After `timeoutMs` it fails with `what` and
 * the last answer read.
 */
export async function until(read, what, { holds = Boolean, timeoutMs = 15_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last = { answered: false, value: undefined, error: null };
  for (;;) {
    try {
      const value = await read();
      if (holds(value)) return value;
      last = { answered: true, value, error: null };
    } catch (e) {
      last = { ...last, error: e };
    }
    if (Date.now() >= deadline) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const seen = last.answered ? `last read: ${inspect(last.value, { depth: 6, breakLength: Infinity })}` : "nothing read";
  const failed = last.error ? `; the last read failed: ${last.error.message}` : "";
  throw new Error(`timed out after ${timeoutMs / 1000} s waiting for ${what}; ${seen}${failed}`);
}

/**
 * Types each of `lines` into the focused box and presses Enter after it, as a
 * user types on: each key `keyMs` after the last, the next line `pauseMs` after
 * each Enter (a send that fails at once comes back meanwhile).
 */
export async function typeLinesOn(page, lines, { keyMs = 30, pauseMs = 150 } = {}) {
  for (const line of lines) {
    await page.keyboard.type(line, { delay: keyMs });
    await page.keyboard.press("Enter");
    await page.waitForTimeout(pauseMs);
  }
}

/** until() for an answer deeply equal to `expected`. */
export function untilEqual(read, expected, what, options = {}) {
  const want = inspect(expected, { depth: 6, breakLength: Infinity });
  return until(read, `${what} (${want})`, { ...options, holds: (v) => isDeepStrictEqual(v, expected) });
}

/** Path of a test program of the C++ build, from its env override or the build folder. */
export function programPath(name, envVar) {
  return process.env[envVar] ?? join(buildDir, name);
}

/** Why a browser test cannot run here, or null when it can. */
export function missing(...programs) {
  if (!existsSync(CHROMIUM)) return `Chromium not found at ${CHROMIUM} (apt-get install chromium-headless-shell)`;
  for (const p of programs) if (!existsSync(p)) return `${p} not built`;
  return null;
}

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts a host program and reads its start-up lines: "listening 127.0.0.1:<port>",
 * then one "token <label> <hex>" per expected label.
 */
export function startHost(bin, args = [], { env = {}, labels = [], timeoutMs = 20_000 } = {}) {
  const proc = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  const stderr = [];
  proc.stderr.on("data", (d) => stderr.push(String(d)));
  const lines = createInterface({ input: proc.stdout });
  return new Promise((resolvePromise, reject) => {
    const host = { proc, port: 0, origin: "", tokens: {}, stderr };
    const timer = setTimeout(() => fail(new Error(`${bin}: no start-up lines within ${timeoutMs} ms`)), timeoutMs);
    const fail = (e) => {
      clearTimeout(timer);
      proc.kill("SIGKILL");
      reject(new Error(`${e.message}\n${stderr.join("")}`));
    };
    proc.on("exit", (code) => fail(new Error(`${bin} exited with ${code} during start-up`)));
    lines.on("line", (line) => {
      const listening = /^listening 127\.0\.0\.1:(\d+)$/.exec(line);
      const token = /^token (\S+) ([0-9a-f]+)$/.exec(line);
      if (listening) {
        host.port = Number(listening[1]);
        host.origin = `http://127.0.0.1:${host.port}`;
      } else if (token) {
        host.tokens[token[1]] = token[2];
      }
      if (host.port && labels.every((l) => host.tokens[l])) {
        clearTimeout(timer);
        proc.removeAllListeners("exit");
        host.stop = () => stopProcess(proc);
        resolvePromise(host);
      }
    });
  });
}

function stopProcess(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((r) => {
    const t = setTimeout(() => proc.kill("SIGKILL"), 5000);
    proc.once("exit", () => {
      clearTimeout(t);
      r();
    });
    proc.kill("SIGTERM");
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
    ],
  });
}

// ---- The pages of a file's tests -------------------------------------------------
//
// Every watched page is known here, with what it printed and its IPC requests
// still on their way. After a failed test each open page leaves a screenshot and
// its console in the test's output. After every test, the pages that test opened
// are left and closed, and the hosts have answered every request: the next test
// starts on state that no page of the last one can still change.

const pages = new Set();
/** The hosts the file's pages talk to (their `/__test/idle` is waited for after every test). */
const hosts = new Set();
/** Full names of the tests running now (several in a file whose suites run side by side). */
const running = new Set();
const failures = join(buildDir, "e2e-failures");
const fileName = basename(process.argv[1] ?? "e2e", ".mjs");

const isIpc = (request) => request.method() === "POST" && new URL(request.url()).pathname === "/ipc";

function entryOf(page) {
  for (const e of pages) if (e.page === page) return e;
  return null;
}

/** Waits until the host `app` runs no command (a request its page gave up on may still run there). */
async function hostIdle(app) {
  const r = await fetch(`${app.host.origin}/__test/idle`).catch((e) => ({ status: 0, text: async () => e.message }));
  if (r.status !== 200) throw new Error(`the host did not come to rest: ${r.status} ${await r.text()}`);
}

/**
 * Waits until every IPC request of the page has been answered (or given up by the
 * browser) and its answer has reached the page's code, with none sent again over
 * three frames (a write the page holds back until the one before it is answered
 * goes out meanwhile), and its host is idle.
 */
export async function settlePage(page) {
  const entry = entryOf(page);
  if (!entry) return;
  await until(() => entry.pending.size === 0, "the page's requests to be answered").catch((e) => {
    const commands = [...entry.pending].map((r) => JSON.parse(r.postData() ?? "{}").command ?? "?");
    throw new Error(`${e.message} (still on their way: ${commands.join(", ")})`);
  });
  if (entry.app) {
    const got = await pageTook(page, entry.app, { after: 0, upTo: 0, all: true });
    if (!got.ok) throw new Error(`the page's requests were not answered within 15 s: still waiting for ${got.waiting.join(", ")}`);
    await hostIdle(entry.app);
  }
}

/**
 * Leaves the page for a blank one (its timers end, and what it saves on leaving is
 * sent) and waits until its last requests are answered: what the test then clears
 * or seeds, no page of the last test writes over.
 */
export async function leavePage(page) {
  if (page.isClosed()) return;
  if (page.url() !== "about:blank") await page.goto("about:blank");
  await settlePage(page);
}

const slug = (text) => text.replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-|-$/g, "").slice(0, 80);

/**
 * After a failed test, every open page that was not shown yet leaves its
 * screenshot in build/e2e-failures and its console lines in the test's output.
 */
export async function showPagesOnFailure(t) {
  if (t.passed) return;
  let n = 0;
  for (const entry of pages) {
    // A page left blank shows nothing of the test.
    if (entry.page.isClosed() || entry.page.url() === "about:blank" || entry.shownFor.has(t.fullName)) continue;
    entry.shownFor.add(t.fullName);
    const file = join(failures, `${fileName}--${slug(t.fullName)}--${++n}.png`);
    mkdirSync(failures, { recursive: true });
    const shot = await entry.page.screenshot({ path: file, timeout: 10_000 }).then(() => `screenshot ${file}`, (e) => `no screenshot (${e.message.split("\n")[0]})`);
    console.log(`page ${n} of the failed test "${t.fullName}" at ${entry.page.url().replace(/token=[0-9a-f]+/, "token=…")}: ${shot}`);
    console.log(`its console, the last ${entry.log.length} lines:`);
    for (const line of entry.log) console.log(`page ${n}: ${line}`);
  }
}

/**
 * Whether `t` is a subtest (t.test) of a running test: hooks run for those too,
 * but its pages are its test's, and the page stays as it is for the next one.
 */
function isSubtest(t) {
  for (const name of running) if (t.fullName.startsWith(`${name} > `)) return true;
  return false;
}

beforeEach((t) => {
  if (!isSubtest(t)) running.add(t.fullName);
});

afterEach(async (t) => {
  // A failed subtest shows the pages as they are right after it.
  await showPagesOnFailure(t);
  if (!running.delete(t.fullName)) return;
  for (const entry of [...pages]) {
    if (entry.owner !== t.fullName) continue;
    try {
      await leavePage(entry.page);
    } finally {
      await entry.page.context().close();
    }
  }
  for (const app of hosts) if (app.host.proc.exitCode === null && app.host.proc.signalCode === null) await hostIdle(app);
});

/**
 * Records what must stay empty on a healthy page: console errors, uncaught page
 * errors and content-security-policy violations. `notBuilt` names commands whose
 * back-end is not built yet: the screens log the back-end's refusal of them, and
 * those lines alone are let through. `app` is the host the page talks to
 * (startMirelo's result). The page is known to the harness from here on: a page
 * opened by a test is closed after it, once its requests are answered; one opened
 * before the tests, or with `suite` (a suite's page, opened beside the tests of
 * another suite), is left to its suite.
 */
export async function watchPage(page, { notBuilt = [], app = null, suite = false } = {}) {
  const problems = [];
  const owner = !suite && running.size === 1 ? [...running][0] : null;
  const entry = { page, app, log: [], pending: new Set(), shownFor: new Set(), owner };
  pages.add(entry);
  if (app) hosts.add(app);
  page.on("close", () => pages.delete(entry));
  const log = (line) => {
    entry.log.push(line);
    if (entry.log.length > 200) entry.log.shift();
  };
  // The console of the document shown now: a new one starts a new log.
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) entry.log = [`-- at ${f.url().replace(/token=[0-9a-f]+/, "token=…")}`];
  });
  page.on("request", (r) => isIpc(r) && entry.pending.add(r));
  page.on("requestfinished", (r) => entry.pending.delete(r));
  page.on("requestfailed", (r) => entry.pending.delete(r));
  const expected = (text) => notBuilt.some((c) => text.includes(`${T.notBuilt} ${c}`));
  page.on("console", (m) => {
    // The location names the request behind a "Failed to load resource" line.
    const at = m.location()?.url;
    log(`${m.type()}: ${m.text()}${at ? ` (${at})` : ""}`);
    if (m.type() === "error" && !expected(m.text())) problems.push(`console: ${m.text()}${at ? ` (${at})` : ""}`);
  });
  page.on("pageerror", (e) => {
    log(`pageerror: ${e.message}`);
    problems.push(`pageerror: ${e.message}`);
  });
  if (SLOW_MS > 0) await page.addInitScript(lateDelivery, { maxMs: SLOW_MS, exact: false });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      (window.__cspViolations ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return {
    problems,
    async all() {
      const csp = await page.evaluate(() => window.__cspViolations ?? []).catch(() => []);
      return [...problems, ...csp.map((v) => `csp: ${v}`)];
    },
  };
}

/**
 * The slow mode's script, run in a page before its own: the IPC answers and the
 * events reach the page's code late by a random 0 to `maxMs` milliseconds, and
 * an event never before the one sent ahead of it. A page of a host has its
 * answers and its event stream slowed where the bridge takes them (fetch and
 * EventSource); a page without one, its in-page IPC object (the demo's or a
 * test's stand-in) as it is installed.
 */
function lateDelivery({ maxMs, exact }) {
  const later = () => new Promise((r) => setTimeout(r, exact ? maxMs : Math.random() * maxMs));
  let queue = Promise.resolve();
  const inOrder = (handle) => {
    const due = later();
    queue = queue.then(() => due).then(() => {
      try {
        handle();
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    });
  };
  if (new URLSearchParams(location.search).has("token")) {
    const realFetch = window.fetch;
    window.fetch = function (input, init) {
      const answer = realFetch.call(this, input, init);
      const url = new URL(typeof input === "string" ? input : input.url, location.href);
      if (url.origin !== location.origin || !/^\/ipc(\/|$)/.test(url.pathname)) return answer;
      return answer.then(
        (r) => r.arrayBuffer().then((body) => later().then(() => new Response(body, { status: r.status, statusText: r.statusText, headers: r.headers }))),
        (e) => later().then(() => Promise.reject(e)),
      );
    };
    const RealEventSource = window.EventSource;
    window.EventSource = class extends RealEventSource {
      addEventListener(type, listener, options) {
        if (type !== "message" || typeof listener !== "function") return super.addEventListener(type, listener, options);
        return super.addEventListener(type, (m) => inOrder(() => listener.call(this, m)), options);
      }
    };
    return;
  }
  const slowed = (ipc) =>
    new Proxy(ipc, {
      get(target, key) {
        if (key === "invoke")
          return (command, args) => target.invoke(command, args).then((v) => later().then(() => v), (e) => later().then(() => Promise.reject(e)));
        if (key === "listen") return (event, handler) => target.listen(event, (e) => inOrder(() => handler(e)));
        return Reflect.get(target, key);
      },
    });
  let ipc;
  Object.defineProperty(window, "__MIRELO_IPC__", { configurable: true, enumerable: true, get: () => ipc, set: (v) => void (ipc = v === undefined ? v : slowed(v)) });
}

/**
 * Makes every IPC answer and event reach `page` late, as the slow mode does for
 * every page: by exactly `ms` with `exact`, else by 0 to `ms`. For a test of what
 * the user does while answers are on their way; called before the page loads.
 */
export async function answerLate(page, ms, { exact = true } = {}) {
  await page.addInitScript(lateDelivery, { maxMs: ms, exact });
}

/**
 * Makes the back-end refuse the page's next `times` calls of `command`, answering
 * `{"err": refusal}`; `refused()` counts those refused so far, and `stop()` lets
 * the calls after it through.
 */
export async function refuse(page, command, refusal, times = 1) {
  let left = times;
  let done = 0;
  const handler = async (route) => {
    if (left > 0 && (route.request().postData() ?? "").includes(`"command":"${command}"`)) {
      left--;
      done++;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: refusal }) });
      return;
    }
    await route.fallback();
  };
  await page.route("**/ipc", handler);
  return { refused: () => done, stop: () => void (left = 0) };
}

/** The number of the last event the host sent. */
async function lastEvent(host) {
  const r = await fetch(`${host.origin}/__test/events`);
  if (r.status !== 200) throw new Error(`the host did not tell its events: ${r.status} ${await r.text()}`);
  return (await r.json()).ok;
}

/**
 * Read in a page (page.evaluate): waits until the page's bridge has taken every
 * event up to `upTo` and the work of those after `after` is done (its listeners
 * ran, the requests they and the answers' handling sent are answered, and three
 * frames went by without more). With `all`, until every request of the page is
 * answered, with none sent again over three frames. Answers { ok } at once on a
 * page without a host's bridge, else after at most `timeoutMs` with what is
 * still missing.
 */
function tookInPage({ after, upTo, all = false, timeoutMs }) {
  const traffic = window.__MIRELO_IPC_TRAFFIC__;
  if (!traffic) return { ok: true };
  const frame = () =>
    new Promise((r) => {
      const t = setTimeout(r, 100);
      requestAnimationFrame(() => {
        clearTimeout(t);
        setTimeout(r);
      });
    });
  return (async () => {
    const deadline = performance.now() + timeoutMs;
    let quiet = 0;
    for (;;) {
      const now = traffic.since(after);
      const done = all ? now.waiting.length === 0 : now.heard >= upTo && !now.working && now.caused.length === 0;
      quiet = done ? quiet + 1 : 0;
      if (quiet >= (all ? 3 : 1)) return { ok: true };
      if (performance.now() > deadline) return { ok: false, ...now };
      await frame();
    }
  })();
}

/**
 * Waits until every page of `app` (startMirelo's) has taken every event its host
 * sent up to now, and the requests those events caused are answered: what a test
 * did through the program (a command sent as another window or the program
 * would, the tray, a drop) has landed in the pages before the test reads them.
 */
export async function pagesTookEvents(app) {
  const upTo = await lastEvent(app.host);
  const after = app.eventsTaken;
  for (const entry of [...pages]) {
    if (entry.app !== app) continue;
    const got = await pageTook(entry.page, app, { after, upTo });
    if (!got.ok) {
      const where = entry.page.url().replace(/token=[0-9a-f]+/, "token=…");
      throw new Error(`the page at ${where} did not take what the program sent within 15 s: events up to ${got.heard} of ${upTo}${got.caused.length ? `; still waiting for ${got.caused.join(", ")}` : ""}`);
    }
  }
  app.eventsTaken = Math.max(app.eventsTaken, upTo);
}

/** tookInPage() in `page` when it shows a page of `app`'s host; { ok } for any other. */
async function pageTook(page, app, wanted) {
  for (let attempt = 1; ; attempt++) {
    if (page.isClosed() || !page.url().startsWith(app.host.origin)) return { ok: true };
    try {
      return await page.evaluate(tookInPage, { ...wanted, timeoutMs: 15_000 });
    } catch (e) {
      // A page that navigated meanwhile starts again: its stream after these events, with no request yet.
      if (attempt >= 5 || !/context was destroyed|navigat/i.test(e.message)) throw e;
    }
  }
}

/**
 * The cloud service as the desktop program talks to it: the account paths (send
 * code, register, login, me, profile, logout, delete) with accounts kept in memory,
 * and the model's /chat. Chat requests (request_kind "chat") take the next of
 * `chatReplies`; a life request takes the first of `lifeReplies` ({ match,
 * content }) whose `match` its messages hold (background life requests run at
 * any time); a reply that is a promise holds the answer until it resolves;
 * every other model request gets an empty reply, which its caller drops. While
 * `holdAccount()` holds it (until the function it returns is called), the
 * account's data is not answered: the program's status refreshes wait. Every
 * request is recorded.
 */
export async function startFakeCloud() {
  const accounts = new Map();
  const codes = new Map();
  const birthdays = new Map();
  const tokens = new Map();
  const requests = [];
  const chatReplies = [];
  const lifeReplies = [];
  let accountHeld = null;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      let json = {};
      try {
        json = body ? JSON.parse(body) : {};
      } catch {
        json = null;
      }
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: json });
      const send = (status, value) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      const who = tokens.get((req.headers.authorization ?? "").replace(/^Bearer /, ""));
      const usage = { requests: 0, rounds: 0, tokens_in: 0, tokens_out: 0 };
      if (req.method === "GET" && req.url === "/account/me") {
        if (accountHeld) await accountHeld;
        if (!who) return send(401, { error: "token_expired" });
        return send(200, { usage_today: usage, birthday: birthdays.get(who) ?? null });
      }
      if (req.method !== "POST" || json === null) return send(400, { error: "bad_request" });
      switch (req.url) {
        case "/account/send_code":
          codes.set(json.email, "246810");
          return send(200, { ok: true });
        case "/account/register":
          if (accounts.has(json.email)) return send(409, { error: "email_taken" });
          if (codes.get(json.email) !== json.code) return send(400, { error: "invalid_code" });
          accounts.set(json.email, json.password);
          return send(200, { ok: true });
        case "/account/login": {
          if (accounts.get(json.email) !== json.password) return send(401, { error: "invalid_credentials" });
          const token = `fake-token-${tokens.size + 1}`;
          tokens.set(token, json.email);
          return send(200, { token, account: { email: json.email, usage_today: usage } });
        }
        case "/account/profile":
          if (!who) return send(401, { error: "token_expired" });
          birthdays.set(who, json.birthday);
          return send(200, { ok: true });
        case "/account/logout":
          return send(200, { ok: true });
        case "/account/delete":
          if (!who || accounts.get(who) !== json.password) return send(401, { error: "invalid_credentials" });
          accounts.delete(who);
          return send(200, { ok: true });
        case "/chat":
          if (json.request_kind === "chat" && chatReplies.length > 0) return void Promise.resolve(chatReplies.shift()).then((content) => send(200, { content }));
          if (json.request_kind === "life") {
            const text = JSON.stringify(json.messages ?? []);
            const i = lifeReplies.findIndex((r) => text.includes(r.match));
            if (i >= 0) return void Promise.resolve(lifeReplies.splice(i, 1)[0].content).then((content) => send(200, { content }));
          }
          return send(200, { content: "" });
        default:
          return send(404, { error: "not_found" });
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    codes,
    accounts,
    chatReplies,
    lifeReplies,
    holdAccount() {
      let release;
      accountHeld = new Promise((r) => (release = r));
      return () => {
        accountHeld = null;
        release();
      };
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

/**
 * mirelo-headless started, once its start-up's background tasks (the queue
 * recovery, the group catch-up, the refreshes) have read what they read: what a
 * test writes afterwards does not race them.
 */
async function startSettledMirelo(headless, args, options) {
  const host = await startHost(headless, args, options);
  const r = await fetch(`${host.origin}/__test/startup`);
  if (r.status !== 200) {
    await host.stop();
    throw new Error(`mirelo-headless: the start-up's tasks did not finish reading (${r.status} ${await r.text()})\n${host.stderr.join("")}`);
  }
  return host;
}

/**
 * mirelo-headless on a fresh data folder whose cloud address is the fake's: a
 * first start makes the database, the address is stored, and the host starts
 * again. `stop()` ends it and removes the folder.
 */
export async function startMirelo(headless, cloud) {
  const data = tempDir("mirelo-e2e-");
  // The secret store's key file lives under the configuration folder: kept in the test's folder too.
  const env = { XDG_DATA_HOME: data.dir, XDG_CONFIG_HOME: join(data.dir, "config") };
  const labels = ["main", "pet", "toast"];
  const first = await startHost(headless, ["--port", "0"], { env, labels });
  await fetch(`${first.origin}/__test/tray/quit`, { method: "POST" });
  await first.stop();
  const db = join(data.dir, "com.mirelo.desktop", "mirelo.db");
  execFileSync("sqlite3", [db, `INSERT OR REPLACE INTO app_meta(key, value) VALUES ('cloud_base_url', '${cloud.url}')`]);
  let host = await startSettledMirelo(headless, ["--port", "0"], { env, labels });
  return {
    host,
    data,
    db,
    appData: join(data.dir, "com.mirelo.desktop"),
    /** The last event of the host's that every page has taken (pagesTookEvents). */
    eventsTaken: 0,
    /**
     * A command of a window, as its page would send it. Answers once the pages
     * have taken what the host sent (pagesTookEvents), as do the other actions.
     */
    async ipc(command, args = {}, label = "main") {
      const r = await fetch(`${host.origin}/ipc/${command}`, {
        method: "POST",
        headers: { authorization: `Bearer ${host.tokens[label]}`, "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      const reply = await r.json();
      await pagesTookEvents(this);
      if ("err" in reply) throw new Error(`${command}: ${JSON.stringify(reply.err)}`);
      return reply.ok;
    },
    /** Files dragged onto a window from outside. */
    async drag(label, payload) {
      const r = await fetch(`${host.origin}/__test/dragdrop/${label}`, { method: "POST", body: JSON.stringify(payload) });
      assert.equal(r.status, 200, await r.text());
      await pagesTookEvents(this);
    },
    /** The user picks an entry of the tray's menu (show, settings, quit). */
    async tray(id) {
      const r = await fetch(`${host.origin}/__test/tray/${id}`, { method: "POST" });
      assert.equal(r.status, 200, await r.text());
      await pagesTookEvents(this);
    },
    /** A window the start does not create (the pet) is made. */
    async createWindow(label) {
      const r = await fetch(`${host.origin}/__test/create/${label}`, { method: "POST" });
      assert.equal(r.status, 200, await r.text());
      await pagesTookEvents(this);
    },
    async windows() {
      return (await fetch(`${host.origin}/__test/windows`)).json();
    },
    /** Quits and starts again on the same data folder, with these further arguments. */
    async restart(args = []) {
      await fetch(`${host.origin}/__test/tray/quit`, { method: "POST" });
      await host.stop();
      host = await startSettledMirelo(headless, ["--port", "0", ...args], { env, labels });
      this.host = host;
      this.eventsTaken = 0;
    },
    async stop() {
      await host.stop();
      data.remove();
    },
  };
}

/**
 * The pages without the desktop program, for a suite: mirelo-bundle-server (the
 * demo, or pages given an in-page IPC stand-in) and a browser, started before the
 * suite's tests (`host`, `browser`) and stopped after them.
 */
export function bundleForSuite(server) {
  const suite = { host: null, browser: null };
  before(async () => {
    suite.host = await startHost(server);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.host?.stop();
  });
  return suite;
}

/** A page of a window, with what must stay empty on it watched. */
export async function openPage(browser, app, { label = "main", path = "/", viewport = { width: 480, height: 800 }, notBuilt = [] } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const watch = await watchPage(page, { notBuilt, app });
  await page.goto(`${app.host.origin}${path}?token=${app.host.tokens[label]}`);
  return { context, page, watch };
}

/** Logs the desktop program in with an account the fake cloud knows. */
export async function logIn(app, cloud, email = "me@example.com", password = "password123") {
  cloud.accounts.set(email, password);
  await app.ipc("cloud_login", { email, password });
  await app.ipc("set_app_meta_cmd", { key: "compliance_notice_ack", value: new Date().toISOString() });
}

const shots = process.env.MIRELO_SCREENSHOT_DIR;

/** Saves a screenshot when MIRELO_SCREENSHOT_DIR names a folder. */
export async function screenshot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

/**
 * After a failed test, the end of the host program's log goes to the test's output
 * (what the back-end did while the page waited). `getApp` answers the file's
 * startMirelo result, or nothing before it started.
 */
export function showHostLogOnFailure(getApp) {
  afterEach((t) => {
    const app = getApp();
    if (t.passed || !app) return;
    const lines = app.host.stderr.join("").trimEnd().split("\n").slice(-80);
    console.log(`host log of the failed test, its last ${lines.length} lines:`);
    for (const line of lines) console.log(`host: ${line}`);
  });
}

/**
 * What most test files start from, set up before the file's tests and stopped
 * after them: a fake cloud, mirelo-headless logged in to it, and a browser.
 * With `ocName`, an OC of that name is made and made active (its id in
 * `env.oc`); `prepare(env)` runs last, before the browser starts. `env.options`
 * skips the file's tests when a program is missing.
 */
export function hostForFile({ ocName = null, prepare = null } = {}) {
  const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
  const skip = missing(headless);
  const env = { cloud: null, app: null, browser: null, oc: null, options: { skip: skip ? `mirelo-headless is not built yet (${skip})` : false } };
  showHostLogOnFailure(() => env.app);
  before(async () => {
    if (skip) return;
    env.cloud = await startFakeCloud();
    env.app = await startMirelo(headless, env.cloud);
    await logIn(env.app, env.cloud);
    if (ocName) {
      env.oc = await env.app.ipc("create_oc", { ocName, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
      await env.app.ipc("switch_active_oc", { ocId: env.oc });
    }
    if (prepare) await prepare(env);
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.app?.stop();
    await env.cloud?.close();
  });
  return env;
}

/**
 * One page of the main window for a describe block of `env`'s file (hostForFile),
 * at `viewport`. After each test it is left (leavePage): a test may clear or seed
 * stored state before `fresh()` loads it again, at the home grid.
 */
export function mainPage(env, viewport, { notBuilt = [] } = {}) {
  const state = { page: null, context: null, watch: null };
  before(async () => {
    if (env.options.skip) return;
    state.context = await env.browser.newContext({ viewport });
    state.page = await state.context.newPage();
    state.watch = await watchPage(state.page, { notBuilt, app: env.app, suite: true });
  });
  afterEach(async (t) => {
    if (!state.page || isSubtest(t)) return;
    // Shown before it is left: this suite's hook runs before the file's.
    await showPagesOnFailure(t);
    await leavePage(state.page);
  });
  after(() => state.context?.close());
  state.fresh = async () => {
    await leavePage(state.page);
    await state.page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
    await state.page.getByTestId("home-grid").waitFor();
    return state.page;
  };
  return state;
}

// ---- The stacked screens, read in the page ---------------------------------------

/** Lets the page draw `n` frames: what a key press started has begun to move. */
export function frames(page, n = 5) {
  return page.evaluate((count) => new Promise((done) => {
    let left = count;
    const step = () => (--left > 0 ? requestAnimationFrame(step) : done());
    requestAnimationFrame(step);
  }), n);
}

/** Waits until the element has come to rest: its box unchanged and the point at its centre its own for three frames. */
export async function settle(screen) {
  await screen.waitFor();
  const el = await screen.elementHandle();
  await screen.page().waitForFunction((e) => {
    const r = e.getBoundingClientRect();
    const box = [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 2)).join();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    const still = e.__settleBox === box && hit !== null && e.contains(hit);
    e.__settleBox = box;
    e.__settleCount = still ? (e.__settleCount ?? 0) + 1 : 0;
    return e.__settleCount >= 3;
  }, el, { polling: "raf", timeout: 15_000 });
}

/**
 * Where the focus is, read in the page (page.evaluate(focusNow, options)):
 * { where, name, inside }. `where` is "body" while the page has the focus but no
 * control does (it was lost), "outside" when the page lost it, "off-screen" for a
 * control whose centre lies outside the window, "covered" for one whose centre
 * belongs to an element that neither lies in it nor holds it (another layer, a
 * backdrop), else "visible". `inside`: the control lies in `top`. With `scroll`, a
 * control that is only scrolled out of its scroll box is brought to its middle
 * first (a sticky header is not a layer). With `everyFrame: { atRest, minMs,
 * maxMs }` it starts to be read on every frame, without scrolling, until the
 * element of data-testid `atRest` has come to rest as settle() has it (still and
 * uncovered for three frames) and `minMs` have passed (at most `maxMs`);
 * page.evaluate(() => window.__focusFrames) then
 * answers { readings: [{ ms, where, name, inside }], atRest }.
 */
export function focusNow({ top = null, scroll = false, everyFrame = null } = {}) {
  const read = (mayScroll) => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { where: document.hasFocus() ? "body" : "outside", name: "", inside: false };
    const name = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || el.tagName.toLowerCase()).trim().replace(/\s+/g, " ").slice(0, 24);
    const look = () => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return "off-screen";
      const hit = document.elementFromPoint(x, y);
      return hit !== null && (el.contains(hit) || hit.contains(el)) ? "visible" : "covered";
    };
    let where = look();
    if (where !== "visible" && mayScroll) {
      el.scrollIntoView({ block: "center", inline: "nearest" });
      where = look();
    }
    return { where, name, inside: top !== null && top.contains(el) };
  };
  if (!everyFrame) return read(scroll);
  const { atRest, minMs = 0, maxMs = 4000 } = everyFrame;
  window.__focusFrames = new Promise((done) => {
    const start = performance.now();
    const readings = [];
    let box = "";
    let still = 0;
    const step = () => {
      const ms = Math.round(performance.now() - start);
      readings.push({ ms, ...read(false) });
      const screen = document.querySelector(`[data-testid="${atRest}"]`);
      if (screen) {
        const r = screen.getBoundingClientRect();
        const now = [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 2)).join();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        still = now === box && hit !== null && screen.contains(hit) ? still + 1 : 0;
        box = now;
      }
      if ((still >= 3 && ms >= minMs) || ms >= maxMs) done({ readings, atRest: still >= 3 });
      else requestAnimationFrame(step);
    };
    step();
  });
  return null;
}

/**
 * Where the keyboard focus is, as a user sees it. `where`: "body" when no control
 * holds it; "inert", "covered" (something else is drawn over the control's centre),
 * "off-screen" or "hidden" for a control the user cannot see; else "shown".
 * `inside`: the element of the locator `scope` holds it. `name` names the control.
 */
export async function focusSeen(page, scope = null) {
  const box = scope ? await scope.elementHandle({ timeout: 15_000 }).catch(() => null) : null;
  return page.evaluate((within) => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { where: "body", name: "", inside: false };
    const name = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || el.tagName.toLowerCase()).trim().replace(/\s+/g, " ").slice(0, 24);
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    let where = "shown";
    if (el.closest("[inert]")) where = "inert";
    else if (r.width === 0 && r.height === 0) where = "hidden";
    else if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) where = "off-screen";
    else {
      const hit = document.elementFromPoint(x, y);
      if (hit === null || !(el.contains(hit) || hit.contains(el))) where = "covered";
    }
    return { where, name, inside: within !== null && within.contains(el) };
  }, box);
}

/** focusSeen's answer in words. */
export function focusText(f) {
  if (f.where === "body") return "on the page's <body>";
  return `on ${f.name}${f.where === "shown" ? "" : ` (${f.where})`}`;
}
