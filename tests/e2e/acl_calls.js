// The permission tests' calls, made before anything else of the start page; each answer goes to the
// console as one line "ACL {"cmd", "ok", "value" or "error"}" (the test build writes the console to
// standard output).
await (async () => {
  const calls = [
    ["plugin:window|title"],
    ["plugin:window|inner_size"],
    ["plugin:window|get_all_windows"],
    ["plugin:app|version"],
    ["plugin:app|name"],
    ["plugin:app|bundle_type"],
    ["plugin:path|join", { paths: ["a", "b"] }],
    ["plugin:webview|get_all_webviews"],
    ["plugin:log|log", { level: 3, message: "x" }],
    ["plugin:window|minimize"],
    ["plugin:opener|open_url", { url: "https://example.com/" }],
    ["plugin:tray|new", { options: {} }],
    ["plugin:window|title|more"],
    ["plugin:window"],
    ["get_platform_url"],
  ];
  const log = (line) => console.log("ACL " + JSON.stringify(line));
  for (const [cmd, args] of calls) {
    try {
      log({ cmd, ok: true, value: await window.__KAVET_INTERNALS__.invoke(cmd, args ?? {}) });
    } catch (error) {
      log({ cmd, ok: false, error: String(error) });
    }
  }
  // A granted command posted straight to the bridge with a key that is not this run's: the shell drops
  // it, so the web view settles the post with no answer text at all.
  const answer = await window.webkit.messageHandlers.kavetIpc.postMessage(
    JSON.stringify({ cmd: "plugin:window|title", args: {}, key: "wrong" }));
  log({ cmd: "wrong key", ok: true, value: answer === undefined ? "no answer" : answer });
})();
