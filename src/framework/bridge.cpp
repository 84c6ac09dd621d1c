#include "framework/bridge.hpp"

#include <nlohmann/json.hpp>

namespace kavet::framework {

// The page posts one JSON text per call to the script message handler "kavetIpc", the key written
// first; the shell answers with a JSON text, or fails the call with the error's JSON text. A call that
// the shell drops (one without this run's key) comes back without any text (the web view settles it with
// undefined): the page's promise then never settles.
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
    return post(JSON.stringify({ key, cmd, args, options })).then(
      (answer) => answer === undefined ? new Promise(() => {}) : JSON.parse(answer),
      (error) => { throw parse(typeof error === "string" ? error : error && error.message); });
  }
  Object.defineProperty(window, "__KAVET_INTERNALS__", { value: Object.freeze({ invoke }) });
})();
)JS";
}

std::string bridge_call_prefix(std::string_view invoke_key) {
    return R"({"key":)" + nlohmann::json(std::string(invoke_key)).dump() + ",";
}

bool nested_deeper_than(std::string_view text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace kavet::framework
