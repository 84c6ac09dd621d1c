// Runs the four page-side API scripts (files given in injection order) in fresh page globals with a
// recording bridge, and checks what they define and which bridge calls they make. Prints "ok" when every
// check passes; a failed check throws and ends the run with a non-zero status.
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert/strict");

const scripts = process.argv.slice(2).map((file) => fs.readFileSync(file, "utf8"));
assert.equal(scripts.length, 4, "usage: node page_scripts_check.js CORE LOG OPENER UPDATER");

// A page global (window is the global object) whose bridge records calls and answers with `answer`.
function page({ bridge = true, answer = () => null } = {}) {
  const calls = [];
  const global = {};
  global.window = global;
  const context = vm.createContext(global);
  if (bridge) {
    context.__KAVET_INTERNALS__ = {
      invoke(cmd, args, options) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), options });
        return Promise.resolve().then(() => answer(cmd, args, context));
      },
    };
  }
  const run = (indexes) => indexes.forEach((i) => vm.runInContext(scripts[i], context));
  return { context, calls, run };
}

async function main() {
  // Scripts 2 to 4 without the page object: nothing happens and nothing throws.
  {
    const { context, calls, run } = page();
    run([1, 2, 3]);
    assert.equal(context.__KAVET__, undefined);
    assert.equal(calls.length, 0);
  }

  // The page object, its members and their fixed properties.
  {
    const { context, run } = page();
    run([0, 1, 2, 3]);
    run([0, 1, 2, 3]);  // injected again: no error, same object
    const api = context.__KAVET__;
    const members = ["core", "app", "window", "webview", "event", "menu", "tray", "path", "image", "geometry"];
    assert.deepEqual(Object.keys(api), [...members, "log", "opener", "updater"]);
    for (const name of ["log", "opener", "updater"]) {
      const descriptor = Object.getOwnPropertyDescriptor(api, name);
      assert.equal(descriptor.writable, false, name);
      assert.equal(descriptor.configurable, false, name);
    }
    const global = Object.getOwnPropertyDescriptor(context, "__KAVET__");
    assert.equal(global.writable, false);
    assert.equal(vm.runInContext("window.__KAVET__.log = 1; window.__KAVET__.log === 1", context), false);
    assert.throws(() => vm.runInContext('"use strict"; window.__KAVET__.updater = {};', context), { name: "TypeError" });
    const size = new api.geometry.LogicalSize(100, 50).toPhysical(2);
    assert.deepEqual([size.type, size.width, size.height], ["Physical", 200, 100]);
    const position = new api.geometry.PhysicalPosition(300, -90).toLogical(1.5);
    assert.deepEqual([position.type, position.x, position.y], ["Logical", 200, -60]);
  }

  // Each operation is one bridge call with its full command name.
  {
    const { context, calls, run } = page();
    run([0, 1, 2, 3]);
    const api = context.__KAVET__;
    const cases = [
      [() => api.app.getVersion(), "plugin:app|version", {}],
      [() => api.window.getCurrentWindow().title(), "plugin:window|title", {}],
      [() => new api.window.Window("main").setTitle("Kavet"), "plugin:window|set_title", { label: "main", value: "Kavet" }],
      [() => api.window.monitorFromPoint(10, 20), "plugin:window|monitor_from_point", { x: 10, y: 20 }],
      [() => api.webview.getAllWebviews(), "plugin:webview|get_all_webviews", {}],
      [() => api.event.emit("ready", { n: 1 }), "plugin:event|emit", { event: "ready", payload: { n: 1 } }],
      [() => api.path.join("a", "b"), "plugin:path|join", { paths: ["a", "b"] }],
      [() => api.path.appDataDir(), "plugin:path|resolve_directory", { directory: 14 }],
      [() => api.log.info("hello"), "plugin:log|log", { level: 3, message: "hello" }],
      [() => api.log.error("bad", { file: "a.js", line: 3 }), "plugin:log|log", { level: 5, message: "bad", file: "a.js", line: 3 }],
      [() => api.opener.openUrl("https://example.org"), "plugin:opener|open_url", { url: "https://example.org" }],
      [() => api.updater.check({ timeout: 5000 }), "plugin:updater|check", { timeout: 5000 }],
    ];
    for (const [call, cmd, args] of cases) {
      calls.length = 0;
      await call();
      assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [[cmd, args]], cmd);
    }

    // Every generated method sends a well-formed facility command.
    calls.length = 0;
    const win = new api.window.Window("main");
    const targets = [
      [api.app, Object.keys(api.app)],
      [api.webview, Object.keys(api.webview)],
      [win, Object.getOwnPropertyNames(api.window.Window.prototype).filter((name) => name !== "constructor")],
    ];
    for (const [target, names] of targets) for (const name of names) await target[name]();
    assert.ok(calls.length > 40);
    for (const { cmd } of calls) assert.match(cmd, /^plugin:(app|webview|window)\|[a-z_]+$/);
  }

  // Without the bridge every call is rejected.
  {
    const { context, run } = page({ bridge: false });
    run([0, 1, 2, 3]);
    await assert.rejects(context.__KAVET__.app.getName());
    await assert.rejects(context.__KAVET__.updater.check());
  }

  // Events: the handler runs when the shell calls back, until the page stops listening.
  {
    const { context, calls, run } = page({ answer: (cmd) => (cmd === "plugin:event|listen" ? 5 : null) });
    run([0]);
    const api = context.__KAVET__;
    const seen = [];
    const unlisten = await api.event.listen("tick", (message) => seen.push(message));
    const { handler } = calls[0].args;
    api.core.runCallback(handler, { payload: 1 });
    await unlisten();
    api.core.runCallback(handler, { payload: 2 });
    assert.deepEqual(seen, [{ payload: 1 }]);
    assert.deepEqual(calls[1], { cmd: "plugin:event|unlisten", args: { event: "tick", eventId: 5 }, options: undefined });
  }

  // The updater: check gives an update object that downloads and installs with progress messages.
  {
    const metadata = { rid: 7, available: true, currentVersion: "1.0.7", version: "1.0.8", body: "notes", rawJson: {} };
    const answer = (cmd, args, context) => {
      if (cmd === "plugin:updater|check") return metadata;
      if (cmd === "plugin:updater|download_and_install" || cmd === "plugin:updater|download") {
        context.__KAVET__.core.runCallback(args.onEvent, { event: "Started", data: { contentLength: 10 } });
        return cmd.endsWith("download") ? 9 : null;
      }
      return null;
    };
    const { context, calls, run } = page({ answer });
    run([0, 3]);
    const update = await context.__KAVET__.updater.check();
    assert.equal(update.version, "1.0.8");
    assert.equal(update.currentVersion, "1.0.7");
    const progress = [];
    await update.downloadAndInstall((message) => progress.push(message.event));
    assert.deepEqual(progress, ["Started"]);
    const sent = calls[1];
    assert.equal(sent.cmd, "plugin:updater|download_and_install");
    assert.equal(sent.args.rid, 7);
    // The progress callback is gone once the call has ended.
    context.__KAVET__.core.runCallback(sent.args.onEvent, { event: "Finished" });
    assert.deepEqual(progress, ["Started"]);

    await assert.rejects(update.install(), /before Update.download/);
    await update.download();
    await update.install();
    assert.deepEqual(calls.at(-1).args, { updateRid: 7, bytesRid: 9 });

    const none = page({ answer: () => null });
    none.run([0, 3]);
    assert.equal(await none.context.__KAVET__.updater.check(), null);
  }

  console.log("ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
