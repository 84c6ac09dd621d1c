// The URL opener's page API: window.__KAVET__.opener opens addresses and files with the system's
// programs through "plugin:opener|...".
(function () {
  "use strict";
  const api = window.__KAVET__;
  if (!api || api.opener) return;

  const call = (command, args) => api.core.invoke(`plugin:opener|${command}`, args);
  const opener = Object.freeze({
    openUrl: (url, openWith) => call("open_url", { url, with: openWith }),
    openPath: (path, openWith) => call("open_path", { path, with: openWith }),
    revealItemInDir: (path) => call("reveal_item_in_dir", { path }),
  });

  Object.defineProperty(api, "opener", { value: opener, enumerable: true, writable: false, configurable: false });
})();
