// The pages the end-to-end test program serves under the embedded-asset scheme, and its two page-side
// start-up scripts (they record their order and whether the bridge ran before them).
#pragma once

#include <array>
#include <string_view>

namespace e2e {

// `path` is matched exactly against the requested key by the test program's asset source, so it
// must keep the leading '/'.
struct Page {
    std::string_view path;
    std::string_view body;
};

// The entry page loads the check script as a module. It also holds a hidden same-origin iframe, so
// the check can see whether the bridge and the start-up scripts reach subframes.
inline constexpr std::string_view INDEX_HTML = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>e2e</title>
<style>html, body { margin: 0; height: 100%; background: #204080; }</style>
<script type="module" crossorigin src="/assets/check.js"></script>
</head><body><iframe id="frame" src="/frame.html" style="display: none"></iframe></body></html>
)HTML";

// A minimal subframe whose only role is to be inspected from the parent page.
inline constexpr std::string_view FRAME_HTML = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>frame</title></head><body>frame</body></html>
)HTML";

// Checks the bridge from inside a page and reports everything in one call.
inline constexpr std::string_view CHECK_JS = R"JS(
const bridge = window.__KAVET_INTERNALS__;
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const within = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(() => r("pending"), ms))]);
const frameLoaded = () => new Promise((resolve) => {
  const frame = document.getElementById("frame");
  if (frame.contentDocument && frame.contentDocument.readyState === "complete" &&
      frame.contentWindow.location.href !== "about:blank") resolve(frame);
  else frame.addEventListener("load", () => resolve(frame));
});
function reassign() {
  try { window.__KAVET_INTERNALS__ = null; } catch (e) { /* strict mode: read-only */ }
  return window.__KAVET_INTERNALS__ === bridge;
}
async function run() {
  const frame = await frameLoaded();
  const raw = window.webkit.messageHandlers.kavetIpc;
  await bridge.invoke("report", {
    href: location.href,
    order: window.__kavetOrder || null,
    kept: reassign(),
    frame_bridge: !!frame.contentWindow.__KAVET_INTERNALS__,
    frame_order: frame.contentWindow.__kavetOrder || null,
    inner: [innerWidth, innerHeight],
    echo: await settle(bridge.invoke("echo", { a: 1 })),
    echo_default: await settle(bridge.invoke("echo")),
    later: await settle(bridge.invoke("echo_later", { b: 2 })),
    fail: await settle(bridge.invoke("fail")),
    unknown: await settle(bridge.invoke("nothing_here")),
    plugin: await settle(bridge.invoke("plugin:nothing|x")),
    wrong_key: await within(settle(raw.postMessage(JSON.stringify({ cmd: "echo", args: {}, key: "wrong" }))), 1000),
  });
}
run().catch((e) => bridge.invoke("report", { crash: String(e) }));
window.addEventListener("keydown", (e) => {
  if (e.key !== "x") return;
  setTimeout(() => bridge.invoke("report", { key: "x", inner: [innerWidth, innerHeight], ratio: devicePixelRatio }), 300);
});
)JS";

// Every page the test program can serve; any other key gets no asset.
inline constexpr std::array<Page, 3> PAGES{{
    {"/index.html", INDEX_HTML},
    {"/frame.html", FRAME_HTML},
    {"/assets/check.js", CHECK_JS},
}};

// Run in array order on each page, each appends to `__kavetOrder`. The first records whether the
// bridge already existed when it ran. The check script reports the list for the page and for its
// frame.
inline constexpr std::array<std::string_view, 2> API_SCRIPTS{
    R"JS((window.__kavetOrder = window.__kavetOrder || []).push(window.__KAVET_INTERNALS__ ? "api1" : "api1-without-bridge");)JS",
    R"JS((window.__kavetOrder = window.__kavetOrder || []).push("api2");)JS",
};

}  // namespace e2e
