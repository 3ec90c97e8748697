// Shared pieces of the browser tests: the programs under test, Debian's Chromium
// driven by playwright-core, a page watcher for console errors and policy
// violations, and the fake cloud service.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const here = import.meta.dirname;
export const buildDir = resolve(process.env.MIRELO_BUILD_DIR ?? join(here, "../../../build"));
export const CHROMIUM = process.env.MIRELO_CHROMIUM ?? "/usr/bin/chromium";

/** Path of a test program of the C++ build, from its env override or the build folder. */
export function programPath(name, envVar) {
  return process.env[envVar] ?? join(buildDir, name);
}

/** Why a browser test cannot run here, or null when it can. */
export function missing(...programs) {
  if (!existsSync(CHROMIUM)) return `Chromium not found at ${CHROMIUM} (apt-get install chromium)`;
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

/**
 * Records what must stay empty on a healthy page: console errors, uncaught page
 * errors and content-security-policy violations.
 */
export async function watchPage(page) {
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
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
 * The cloud service as the desktop program talks to it: send_code, register and
 * login, with accounts kept in memory and every request recorded.
 */
export async function startFakeCloud() {
  const accounts = new Map();
  const codes = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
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
        case "/account/login":
          if (accounts.get(json.email) !== json.password) return send(401, { error: "invalid_credentials" });
          return send(200, { token: "fake-token-1", account: { email: json.email, usage_today: { requests: 0, rounds: 0, tokens_in: 0, tokens_out: 0 } } });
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
    close: () => new Promise((r) => server.close(r)),
  };
}
