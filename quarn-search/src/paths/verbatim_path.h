// The Windows rule for verbatim paths, as a pure string function so that it
// is compiled and tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// "\\\\?\\C:\\..." without its four-character prefix when that spelling means
// the same path; otherwise the verbatim form unchanged.
std::string simplify_verbatim_path(std::string_view verbatim);

}  // namespace quarn
