// The logging facility's page API: window.__KAVET__.log. Each function sends one record of its level
// through "plugin:log|log"; the options may name the record's location, file, line and key-value pairs.
(function () {
  "use strict";
  const api = window.__KAVET__;
  if (!api || api.log) return;

  const LogLevel = Object.freeze({ Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 });

  function send(level, message, options = {}) {
    const { location, file, line, keyValues } = options;
    return api.core.invoke("plugin:log|log", { level, message, location, file, line, keyValues });
  }

  const log = { LogLevel };
  for (const [name, level] of Object.entries(LogLevel)) {
    log[name.toLowerCase()] = (message, options) => send(level, message, options);
  }

  Object.defineProperty(api, "log", { value: Object.freeze(log), enumerable: true, writable: false, configurable: false });
})();
