// Drives the framework's page facilities from the start page and writes each outcome to the console
// as one line "PAGE {json}", which page_facilities_test.py reads from the program's standard output.
"use strict";
(async function () {
  const api = window.__KAVET__;
  const say = (step, fields) => console.log("PAGE " + JSON.stringify({ step, ...fields }));
  const failure = (error) => ({ error: String(error && error.message !== undefined ? error.message : error) });
  async function step(name, run) {
    let fields;
    try {
      fields = await run();
    } catch (error) {
      fields = failure(error);
    }
    say(name, fields);
  }
  const within = (ms, promise, what) =>
    Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`no ${what} in ${ms} ms`)), ms))]);

  // An event comes back to the page's own listener with its payload.
  await step("event", async () => {
    let heard;
    const got = new Promise((resolve) => (heard = resolve));
    await api.event.listen("page-test/echo", (event) => heard({ name: event.event, payload: event.payload }));
    await api.event.emit("page-test/echo", { number: 7, text: "ping" });
    return within(10000, got, "event");
  });

  // An image from the program's icon PNG; once closed, its id answers nothing more.
  await step("image", async () => {
    const bytes = new Uint8Array(await (await fetch("/icon.png")).arrayBuffer());
    const image = await api.image.Image.fromBytes(bytes);
    const size = await image.size();
    const rgba = await image.rgba();
    await image.close();
    let afterClose;
    try {
      afterClose = { answer: (await image.rgba()).length };
    } catch (error) {
      afterClose = failure(error);
    }
    const hex = rgba.map((byte) => byte.toString(16).padStart(2, "0")).join("");
    return { rid: image.rid, size, length: rgba.length, hex, afterClose };
  });

  // A window menu bar of one item, whose clicks come back as menu events.
  await api.event.listen("kavet://menu", (event) => say("menu-click", { payload: event.payload }));
  await step("menu", async () => {
    const bar = await api.menu.Menu.create("Menu", { items: [{ id: "page-test-ping", text: "Ping the page" }] });
    await bar.setAsWindowMenu();
    return { rid: bar.rid };
  });

  // The web view below the menu bar: its position and size leave the bar out (once GTK has laid out
  // the window anew).
  await step("webview-geometry", async () => {
    const invoke = window.__KAVET_INTERNALS__.invoke;
    const started = Date.now();
    for (;;) {
      const inner = await invoke("plugin:window|inner_size", {});
      const position = await invoke("plugin:webview|webview_position", {});
      const size = await invoke("plugin:webview|webview_size", {});
      if (position.y > 0 || Date.now() - started > 20000) return { inner, position, size };
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  });

  // The updater against the release server: "page-test" is a good package, "page-bad" one whose
  // signature does not verify.
  await step("update", async () => {
    const update = await api.updater.check({ target: "page-test" });
    if (!update) return { update: null };
    const events = [];
    await update.download((message) => events.push(message));
    return { version: update.version, currentVersion: update.currentVersion, events };
  });
  await step("bad-update", async () => {
    const update = await api.updater.check({ target: "page-bad" });
    const events = [];
    await update.download((message) => events.push(message));
    return { downloaded: true, events };
  });
})();
