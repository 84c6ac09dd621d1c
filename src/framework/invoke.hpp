// One page call of the page-to-shell bridge, as the command handler and the facilities see it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/permissions/authority.hpp"

namespace kavet::framework {

class Invoke {
public:
    using Reply = std::function<void(bool ok, nlohmann::json value)>;

    Invoke(std::string command, nlohmann::json args, std::string window_label, std::string page_url, Reply reply,
           GrantMatches grants = {});

    // The command name: the full name for the shell's own commands, the facility's command name for
    // facility commands.
    const std::string& command() const { return command_; }
    const nlohmann::json& args() const { return args_; }
    const std::string& window_label() const { return window_label_; }
    const std::string& webview_label() const { return window_label_; }
    const std::string& page_url() const { return page_url_; }
    // The grant records that allowed the call (none for the application's own commands), so that a
    // facility with scopes can find the command scopes they name.
    const GrantMatches& grants() const { return grants_; }

    // Answers the call; only the first answer counts.
    void resolve(nlohmann::json value);
    void reject(std::string message);
    bool answered() const { return !reply_; }

private:
    std::string command_;
    nlohmann::json args_;
    std::string window_label_;
    std::string page_url_;
    Reply reply_;
    GrantMatches grants_;
};

}  // namespace kavet::framework
