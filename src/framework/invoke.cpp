/*
 * Holds one page call's data and answers it through its reply callback at most once; resolve and
 * reject each take the callback out before calling it.
 */
#include "framework/invoke.hpp"

namespace kavet::framework {

Invoke::Invoke(std::string command, nlohmann::json args, std::string window_label, std::string page_url, Reply reply,
               GrantMatches grants)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      page_url_(std::move(page_url)),
      reply_(std::move(reply)),
      grants_(std::move(grants)) {}

void Invoke::resolve(nlohmann::json value) {
    if (!reply_) return;
    // A moved-from std::function has a valid but unspecified state, so reply_ is cleared
    // explicitly; answered() then reads true even while the reply runs, and any later resolve or
    // reject returns at once.
    auto reply = std::move(reply_);
    reply_ = nullptr;
    reply(true, std::move(value));
}

void Invoke::reject(std::string message) {
    if (!reply_) return;
    auto reply = std::move(reply_);
    reply_ = nullptr;
    reply(false, std::move(message));
}

}  // namespace kavet::framework
