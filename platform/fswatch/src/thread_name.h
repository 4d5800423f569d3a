// Thread names as Linux keeps them: at most 15 bytes, so longer names are
// cut, between UTF-8 characters.
#pragma once

#include <string>
#include <string_view>

namespace fswatch {

// "quarn-watcher-own" -> "quarn-watcher-o".
std::string os_thread_name(std::string_view name);
void set_current_thread_name(std::string_view name);

}  // namespace fswatch
