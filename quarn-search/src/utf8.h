// UTF-8 checks used where the engine turns paths into text: validity,
// lossy conversion with replacement characters, and UTF-16 lengths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

bool is_valid_utf8(std::string_view text);

// Each maximal invalid sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// The number of UTF-16 units of a valid UTF-8 text; none when invalid.
std::optional<std::size_t> utf16_length(std::string_view text);

// text in double quotes with '"', '\' and control bytes escaped.
std::string debug_quoted(std::string_view text);

}  // namespace quarn
