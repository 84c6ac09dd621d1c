#include "framework/bridge.hpp"

#include <nlohmann/json.hpp>

namespace kavet::framework {

std::string bridge_script(std::string_view invoke_key) {
    const std::string key = nlohmann::json(std::string(invoke_key)).dump();
    return R"JS((function () {
  if (window.__KAVET_INTERNALS__) return;
  const key = )JS" + key + R"JS(;
  const handlers = window.webkit && window.webkit.messageHandlers;
  function invoke(cmd, args = {}, options) {
    const handler = handlers && handlers.kavetIpc;
    if (!handler) return Promise.reject(new Error("the shell bridge is not available"));
    return handler.postMessage(JSON.stringify({ cmd, args, options, key }))
      .then((answer) => JSON.parse(answer), (error) => { throw (typeof error === "string" ? error : error.message); });
  }
  Object.defineProperty(window, "__KAVET_INTERNALS__", { value: Object.freeze({ invoke }) });
})();
)JS";
}

}  // namespace kavet::framework
