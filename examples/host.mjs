#!/usr/bin/env node
// Example host for xlate_fixture, Node.js and its standard library only.
//
// Starts the fixture with pipes, sends it one event line, carries out the command lines it
// answers with on a small in-memory editor (typed text goes into the buffer, "enter" adds a
// newline, "ctrl+s" saves a snapshot, "ctrl+q" quits, pauses are really slept, the commit is
// taken) and checks where the editor ends up.
//
//     node host.mjs PATH/TO/xlate_fixture [--mode nocommit] [--watch]
//
// Without --mode the fixture runs in its default mode (XLATE_FIXTURE_MODE removed from its
// environment). With --watch the program is the drop-in, xlate_fixture_watch, started in the
// fixture's place: what it writes to standard error is its report of the lines that got no
// answer, shown after the session rather than taken for a fault. When the session fails (an
// answer that does not come in time, say), whatever the program wrote to standard error is shown
// with the failure: from the drop-in, why. Exit status 0 when the session went as the protocol
// says, 1 otherwise.

import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

// Generous: the fixture answers at once, but shared CI machines can be slow to start a process.
const TIMEOUT_MS = 20000;

class ProtocolError extends Error {}

// The host side of the protocol: a text buffer the fixture's commands act on.
class Editor {
  buffer = "";
  saved = null; // the buffer as of the last ctrl+s
  hasQuit = false;
  committed = false;
  sleptMs = 0;

  async apply(command) {
    const members = Object.entries(command ?? {});
    if (typeof command !== "object" || Array.isArray(command) || members.length !== 1)
      throw new ProtocolError(`a command is an object with one member, got ${JSON.stringify(command)}`);
    const [[name, value]] = members;
    if (this.hasQuit && name !== "commit")
      throw new ProtocolError(`${JSON.stringify(command)} after ctrl+q`);
    if (name === "key" && typeof value === "string") this.press(value);
    else if (name === "text" && typeof value === "string") this.buffer += value;
    else if (name === "delay_ms" && Number.isInteger(value) && value >= 0) {
      await sleep(value);
      this.sleptMs += value;
    } else if (name === "commit" && value === true) this.committed = true;
    else throw new ProtocolError(`unknown command ${JSON.stringify(command)}`);
  }

  press(key) {
    if (key === "enter") this.buffer += "\n";
    else if (key === "ctrl+s") this.saved = this.buffer;
    else if (key === "ctrl+q") this.hasQuit = true;
    else throw new ProtocolError(`unknown key ${JSON.stringify(key)}`);
  }

  // The default mode ends with the commit after ctrl+q; "nocommit" ends at ctrl+q.
  sessionOver(mode) {
    return this.hasQuit && (mode === "nocommit" || this.committed);
  }
}

// The program's output as lines, each waited for with a timeout; null marks its end.
class Lines {
  #pending = Buffer.alloc(0);
  #lines = [];
  #waiting = null;

  constructor(stream) {
    stream.on("data", (chunk) => {
      this.#pending = Buffer.concat([this.#pending, chunk]);
      for (let lf; (lf = this.#pending.indexOf(10)) !== -1; ) {
        this.#push(this.#pending.subarray(0, lf + 1));
        this.#pending = this.#pending.subarray(lf + 1);
      }
    });
    stream.on("end", () => {
      if (this.#pending.length > 0) this.#push(this.#pending);
      this.#push(null);
    });
  }

  #push(line) {
    this.#lines.push(line);
    this.#waiting?.();
  }

  async next() {
    const deadline = Date.now() + TIMEOUT_MS;
    while (this.#lines.length === 0) {
      const left = deadline - Date.now();
      if (left <= 0) throw new ProtocolError(`no answer from the fixture within ${TIMEOUT_MS} ms`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.#waiting = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      this.#waiting = null;
    }
    return this.#lines.shift();
  }
}

function parseCommand(raw) {
  if (raw.at(-1) !== 10 || raw.at(-2) === 13)
    throw new ProtocolError(`a command line ends in exactly one LF, got ${JSON.stringify(raw.toString())}`);
  return JSON.parse(raw.toString("utf8"));
}

async function runSession(fixture, mode) {
  const env = { ...process.env };
  delete env.XLATE_FIXTURE_MODE;
  if (mode !== undefined) env.XLATE_FIXTURE_MODE = mode;
  const child = spawn(fixture, [], { env, stdio: ["pipe", "pipe", "pipe"] });
  const exited = new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("close", (status) => resolve(status));
  });
  exited.catch(() => {});
  let errors = "";
  child.stderr.on("data", (chunk) => (errors += chunk.toString("utf8")));
  const lines = new Lines(child.stdout);
  const editor = new Editor();
  try {
    // Lines that are not events are ignored; the event line may carry any other members.
    child.stdin.write('{"type":"hello"}\n{"type":"event","name":"open","id":1}\n');
    // The answer comes while our side of the pipe is still open: act on each line as it arrives.
    while (!editor.sessionOver(mode)) {
      const raw = await lines.next();
      if (raw === null) throw new ProtocolError("the fixture ended its output in the middle of an answer");
      await editor.apply(parseCommand(raw));
    }
    child.stdin.end();
    const extra = await lines.next();
    if (extra !== null) throw new ProtocolError(`output after the answer: ${JSON.stringify(extra.toString())}`);
    const status = await Promise.race([
      exited,
      sleep(TIMEOUT_MS, undefined, { ref: false }).then(() => {
        throw new ProtocolError("the fixture did not exit after its input ended");
      }),
    ]);
    return { editor, status, errors };
  } catch (error) {
    child.kill();
    // The drop-in has said on standard error why an answer did not come.
    if (error instanceof ProtocolError && errors !== "")
      throw new ProtocolError(`${error.message}; the program's standard error:\n${errors}`);
    throw error;
  }
}

function checkSession({ editor, status, errors }, mode, watch) {
  if (status !== 0) throw new ProtocolError(`the fixture exited with status ${status}`);
  if (errors !== "" && !watch) throw new ProtocolError(`the fixture wrote to stderr: ${JSON.stringify(errors)}`);
  // nocommit: saved once, before typing; quits with the typed line unsaved and nothing committed.
  const expected =
    mode === "nocommit" ? ["XLATE_OK\n", "", true, false, 50] : ["XLATE_OK\n", "XLATE_OK\n", true, true, 100];
  const got = [editor.buffer, editor.saved, editor.hasQuit, editor.committed, editor.sleptMs];
  if (JSON.stringify(got) !== JSON.stringify(expected))
    throw new ProtocolError(
      `final state (buffer, saved, quit, committed, slept_ms) is ${JSON.stringify(got)}, ` +
        `expected ${JSON.stringify(expected)}`,
    );
}

function parseArguments(args) {
  let fixture, mode, watch = false;
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === "--watch") watch = true;
    else if (args[i] === "--mode" && i + 1 < args.length && mode === undefined) mode = args[++i];
    else if (args[i].startsWith("--mode=") && mode === undefined) mode = args[i].slice(7);
    else if (!args[i].startsWith("--") && fixture === undefined) fixture = args[i];
    else return null;
  }
  return fixture === undefined ? null : { fixture, mode, watch };
}

const options = parseArguments(process.argv.slice(2));
if (options === null) {
  console.error("usage: node host.mjs PATH/TO/xlate_fixture [--mode MODE] [--watch]");
  process.exit(2);
}
try {
  const session = await runSession(options.fixture, options.mode);
  checkSession(session, options.mode, options.watch);
  const e = session.editor;
  console.log(
    `host.mjs: mode ${options.mode ?? "(unset)"}: buffer ${JSON.stringify(e.buffer)}, saved ` +
      `${JSON.stringify(e.saved)}, committed ${e.committed}, slept ${e.sleptMs} ms`,
  );
  // The drop-in's report: here, of the line it ignored and of the end of input.
  process.stderr.write(session.errors);
} catch (error) {
  console.error(`host.mjs: ${error.message}`);
  process.exitCode = 1;
}
