// The tree's own matcher: whether a whole text is matched by a node. It
// walks sets of positions, so it takes time polynomial in text and tree; it
// exists to check the tree against the real engine.
#pragma once

#include <string_view>

#include "platform/regex_syntax/src/node.h"

namespace regex_syntax {

bool full_match(const Node& root, std::string_view text);

}  // namespace regex_syntax
