#include "framework/bridge.hpp"

#include <nlohmann/json.hpp>

namespace kavet::framework {

// The page posts one JSON text per call to the script message handler "kavetIpc"; the shell answers
// with a JSON text, or fails the call with the error's JSON text. A call that the shell drops comes
// back without any text (the web view settles it with undefined): the page's promise then never settles.
std::string bridge_script(std::string_view invoke_key) {
    const std::string key = nlohmann::json(std::string(invoke_key)).dump();
    return R"JS((function () {
  if (window.__KAVET_INTERNALS__) return;
  const key = )JS" + key + R"JS(;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavetIpc;
  const post = handler && handler.postMessage.bind(handler);
  const parse = (text) => { try { return JSON.parse(text); } catch (e) { return text; } };
  function invoke(cmd, args = {}, options) {
    if (!post) return Promise.reject("the shell bridge is not available");
    return post(JSON.stringify({ cmd, args, options, key })).then(
      (answer) => answer === undefined ? new Promise(() => {}) : JSON.parse(answer),
      (error) => { throw parse(typeof error === "string" ? error : error && error.message); });
  }
  Object.defineProperty(window, "__KAVET_INTERNALS__", { value: Object.freeze({ invoke }) });
})();
)JS";
}

}  // namespace kavet::framework
