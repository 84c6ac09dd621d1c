// Zip packages made with libzip for the installer tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "verify_signer.hpp"

namespace kavet::plugins::updater::fixtures {

// A zip of `entries` (name, content) in this order; a name ending in "/" is a folder. With `store`
// the data is kept uncompressed. Made in `scratch` and read back whole.
Bytes make_zip(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries,
               bool store = false);

}  // namespace kavet::plugins::updater::fixtures
