/*
 * Serves the updater's four page commands through the framework's resource table.
 * handle_page_command filters the command names, builds a Commands object and spawns a task that
 * runs it and settles the call with its answer. check stores the found update as an UpdateResource
 * and answers its rid. download looks that update up, fetches the bytes and stores them as a
 * PackageResource. install needs both rids, so a page calls check, then download, then install, or
 * check and then download_and_install.
 */
#include "plugins/updater/page_commands.hpp"

#include <memory>

#include "framework/facilities/args.hpp"
#include "framework/facilities/resources.hpp"
#include "framework/page_callback.hpp"
#include "framework/runtime.hpp"
#include "plugins/updater/download.hpp"
#include "plugins/updater/page_args.hpp"
#include "plugins/updater/updater_plugin.hpp"

namespace kavet::plugins::updater {

namespace {

namespace args = framework::args;
using framework::AppHandle;
using framework::Invoke;
using framework::ResourceId;
using nlohmann::json;

// Holds an update found by check between page calls; the member is const, so later calls only read
// it.
class UpdateResource : public framework::Resource {
public:
    static constexpr const char* KIND_TEXT = "an update";
    explicit UpdateResource(AvailableUpdate update) : update(std::move(update)) {}
    const AvailableUpdate update;
};

// A downloaded package whose signature has verified.
class PackageResource : public framework::Resource {
public:
    static constexpr const char* KIND_TEXT = "a downloaded update package";
    explicit PackageResource(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    const std::vector<uint8_t> bytes;
};

// An absent date becomes an empty string; check itself answers null for it instead.
std::string date_text(const std::optional<DateTime>& date) { return date ? date->to_rfc3339() : std::string(); }

// Runs `work` on a worker of the task runtime; its answer settles the call.
framework::Task<void> run_work(Invoke call, std::function<std::expected<json, std::string>()> work) {
    // `work` runs to completion inside the task, and either its value resolves the call or its
    // error text rejects it, never both.
    auto answer = work();
    answer ? call.resolve(std::move(*answer)) : call.reject(std::move(answer.error()));
    co_return;
}

class Commands {
public:
    Commands(const AppHandle& app, framework::ResourceTable& table, const HandOver& hand_over)
        : app_(app), table_(table), hand_over_(hand_over) {}

    // Arguments are read in a fixed order, and the first malformed one rejects the call before
    // check_for_update makes any request.
    std::expected<json, std::string> check(const json& a) {
        std::optional<AppHandle> app = app_.lock();
        if (!app) return std::unexpected(std::string("the application has ended"));
        // The attempt is built from the application first, so each option the page gives
        // afterwards overrides the built value.
        auto attempt = without_allocation_failure([&] { return build_update_attempt(attempt_inputs(*app)); });
        if (!attempt) return std::unexpected(attempt.error().message());
        auto headers = headers_arg(a);
        if (!headers) return std::unexpected(headers.error());
        if (*headers) attempt->headers = std::move(**headers);
        auto timeout = timeout_arg(a);
        if (!timeout) return std::unexpected(timeout.error());
        // The timeout is assigned whether given or not, so an absent timeout leaves the attempt
        // with none.
        attempt->timeout = *timeout;
        auto proxy = args::optional_text(a, "proxy");
        if (!proxy) return std::unexpected(proxy.error());
        attempt->proxy = std::move(*proxy);
        auto target = args::optional_text(a, "target");
        if (!target) return std::unexpected(target.error());
        // A given target sets both target and custom_target.
        if (*target) attempt->target = **target, attempt->custom_target = std::move(**target);
        auto downgrades = args::optional_boolean(a, "allowDowngrades");
        if (!downgrades) return std::unexpected(downgrades.error());
        attempt->allow_downgrades = downgrades->value_or(false);

        auto update = check_for_update(*attempt);
        if (!update) return std::unexpected(update.error().message());
        // An empty result answers null, so `available` only ever appears as true.
        if (!*update) return json(nullptr);
        const AvailableUpdate& found = **update;
        json metadata{{"available", true},
                      {"currentVersion", found.current_version},
                      {"version", found.version},
                      {"date", found.date ? json(date_text(found.date)) : json(nullptr)},
                      {"body", found.notes ? json(*found.notes) : json(nullptr)},
                      {"rawJson", found.raw_json}};
        // The update is moved into the table only after the metadata has been built from `found`,
        // because `found` refers to the same object and this line leaves it moved-from.
        metadata["rid"] = table_.add(std::make_shared<UpdateResource>(std::move(**update)));
        return metadata;
    }

    // The update named by `rid`, with the download options of the call applied.
    std::expected<AvailableUpdate, std::string> update_arg(const json& a, std::string_view name) {
        // The rid must be an unsigned number no greater than UINT32_MAX. A rid the table cannot
        // resolve as an UpdateResource rejects with the table's error.
        auto rid = args::unsigned_number(a, name, UINT32_MAX);
        if (!rid) return std::unexpected(rid.error());
        auto found = table_.get<UpdateResource>(ResourceId(*rid));
        if (!found) return std::unexpected(found.error());
        // This is a copy, so this call's headers and timeout never change the stored update that
        // later calls see.
        AvailableUpdate update = (*found)->update;
        auto headers = headers_arg(a);
        if (!headers) return std::unexpected(headers.error());
        if (*headers) update.headers = std::move(**headers);
        auto timeout = timeout_arg(a);
        if (!timeout) return std::unexpected(timeout.error());
        // Unlike check, an absent timeout keeps the one the stored update already has.
        if (*timeout) update.timeout = *timeout;
        return update;
    }

    std::expected<std::vector<uint8_t>, std::string> download(const AvailableUpdate& update, const Invoke& call) {
        // onEvent is the id of the page's callback. Without it, reporting does nothing and the
        // download runs the same.
        auto on_event = args::optional_unsigned(call.args(), "onEvent");
        if (!on_event) return std::unexpected(on_event.error());
        // Sends nothing once the application has ended, because the weak handle no longer locks.
        auto report = [&](json message) {
            if (!*on_event) return;
            if (std::optional<AppHandle> app = app_.lock())
                framework::run_page_callback(*app, call.window_label(), **on_event, std::move(message));
        };
        bool started = false;
        // Started is sent once, before the first Progress, with the total that the first chunk
        // reported. If no chunk arrives, Finished sends Started first with a null contentLength.
        // Example: chunks of 100 and 50 with a total of 150 give Started(150), Progress(100),
        // Progress(50), Finished.
        auto start = [&](std::optional<uint64_t> total) {
            if (started) return;
            started = true;
            report({{"event", "Started"}, {"data", {{"contentLength", total ? json(*total) : json(nullptr)}}}});
        };
        auto bytes = download_update(
            update,
            [&](size_t chunk, std::optional<uint64_t> total) {
                start(total);
                report({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            },
            [&] {
                start(std::nullopt);
                report({{"event", "Finished"}});
            });
        if (!bytes) return std::unexpected(bytes.error().message());
        return std::move(*bytes);
    }

    std::expected<json, std::string> install(const AvailableUpdate& update, const std::vector<uint8_t>& bytes) {
        // hand_over_ is passed to the installer. Null is answered only when install_package
        // returns without error.
        auto installed = without_allocation_failure([&] { return install_package(update, bytes, hand_over_); });
        if (!installed) return std::unexpected(installed.error().message());
        return json(nullptr);
    }

    // handle_page_command has already limited the command to the four names, so anything other
    // than check or install here is download or download_and_install.
    std::expected<json, std::string> run(const Invoke& call) {
        const std::string& command = call.command();
        const json& a = call.args();
        if (command == "check") return check(a);
        if (command == "install") {
            auto update = update_arg(a, "updateRid");
            if (!update) return std::unexpected(update.error());
            // The update is resolved before the package, so a bad updateRid is reported even when
            // bytesRid is also bad.
            auto rid = args::unsigned_number(a, "bytesRid", UINT32_MAX);
            if (!rid) return std::unexpected(rid.error());
            auto package = table_.get<PackageResource>(ResourceId(*rid));
            if (!package) return std::unexpected(package.error());
            return install(*update, (*package)->bytes);
        }
        auto update = update_arg(a, "rid");
        if (!update) return std::unexpected(update.error());
        auto bytes = download(*update, call);
        if (!bytes) return std::unexpected(bytes.error());
        // download_and_install installs from the bytes in memory and adds nothing to the table;
        // download instead answers the new package's rid.
        if (command == "download_and_install") return install(*update, *bytes);
        return table_.add(std::make_shared<PackageResource>(std::move(*bytes)));
    }

private:
    // The task that runs a command belongs to the application: a full handle here would keep both alive.
    framework::WeakAppHandle app_;
    framework::ResourceTable& table_;
    // Held by value, so it no longer depends on the caller's argument once the constructor
    // returns.
    HandOver hand_over_;
};

}  // namespace

// Answers false for any other command and leaves the call untouched. Otherwise it returns true at
// once, and the call is settled either here by the rejection or later by the spawned task.
bool handle_page_command(const AppHandle& app, Invoke& call, const HandOver& hand_over) {
    const std::string& command = call.command();
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
        return false;
    framework::ResourceTable* table = framework::resource_table(app);
    if (!table) {
        call.reject("the updater's page commands need the resources facility");
        return true;
    }
    auto commands = std::make_shared<Commands>(app, *table, hand_over);
    // The lambda holds the shared Commands and its own copy of the call, so both stay alive while
    // the task runs after this function returns.
    framework::spawn_task(run_work(call, [commands, call] { return commands->run(call); }));
    return true;
}

}  // namespace kavet::plugins::updater
