// The updater's page API: window.__KAVET__.updater. check() asks "plugin:updater|check" for a newer
// release and gives null or an Update, which downloads and installs it; progress arrives as
// { event: "Started" | "Progress" | "Finished", data } messages through a registered callback:
// Started once with { contentLength } (null when the server gives no length), Progress per received
// chunk with { chunkLength }, Finished without data once the whole package is there. A package is
// verified before download() resolves; a failure rejects with the error's text. date is the release's
// RFC 3339 publication date or null, body its notes or null.
(function () {
  "use strict";
  const api = window.__KAVET__;
  if (!api || api.updater) return;

  const call = (command, args) => api.core.invoke(`plugin:updater|${command}`, args);

  // Runs `command` with a progress callback registered for its duration.
  async function withProgress(command, args, onEvent) {
    const onEventId = api.core.registerCallback((message) => onEvent && onEvent(message));
    try {
      return await call(command, { ...args, onEvent: onEventId });
    } finally {
      api.core.unregisterCallback(onEventId);
    }
  }

  class Update {
    constructor(metadata) {
      this.rid = metadata.rid;
      this.available = metadata.available;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
      this.downloadedBytes = undefined;
    }
    // Downloads and verifies the package; install() then hands it to its installer.
    async download(onEvent, options = {}) {
      const bytesRid = await withProgress("download", { rid: this.rid, ...options }, onEvent);
      this.downloadedBytes = bytesRid;
      return undefined;
    }
    async install() {
      if (this.downloadedBytes === undefined) throw new Error("Update.install called before Update.download");
      await call("install", { updateRid: this.rid, bytesRid: this.downloadedBytes });
      this.downloadedBytes = undefined;
    }
    downloadAndInstall(onEvent, options = {}) {
      return withProgress("download_and_install", { rid: this.rid, ...options }, onEvent);
    }
    close() {
      return api.core.invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  // Options: headers, timeout (ms), proxy, target, allowDowngrades.
  async function check(options = {}) {
    const metadata = await call("check", { ...options });
    return metadata ? new Update(metadata) : null;
  }

  Object.defineProperty(api, "updater", {
    value: Object.freeze({ check, Update }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
