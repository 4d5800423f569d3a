// The part of the registry load that reads "config.toml". Kept apart so that
// only the files that parse the configuration pull in the TOML reader.
#pragma once

#include <toml++/toml.h>

#include "src/registry.h"

namespace tavro {

// Adds each entry of the "marketplaces" table whose value is a table with a
// string "source"; the path is kept as written, relative or not.
void read_marketplaces(const toml::table& marketplaces, MarketplaceSources& out);

}  // namespace tavro
