// The updater's page commands, run on the runtime's worker threads with the update cycle's own check,
// download, verification and installer code:
//   check { headers, timeout, proxy, target, allowDowngrades } answers null, or the update's metadata
//     { rid, available, currentVersion, version, date, body, rawJson } with rid naming the update;
//   download { rid, onEvent, headers, timeout } fetches and verifies the package, reporting
//     { event: "Started", data: { contentLength } }, { event: "Progress", data: { chunkLength } } and
//     { event: "Finished" } to the page's callback onEvent, and answers the resource id of the bytes;
//   install { updateRid, bytesRid } hands the verified bytes to their installer (the process then ends
//     with status 0); download_and_install { rid, onEvent, headers, timeout } does both.
// A failure rejects the call with the error's message.
#pragma once

#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "plugins/updater/install.hpp"

namespace kavet::plugins::updater {

// False when the command is not one of the four.
bool handle_page_command(const framework::AppHandle& app, framework::Invoke& call, const HandOver& hand_over);

}  // namespace kavet::plugins::updater
