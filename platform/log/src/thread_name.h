// Thread names as Linux keeps them: at most 15 bytes, so a longer name is
// cut between UTF-8 characters. Logs keep the full name.
#pragma once

#include <string>
#include <string_view>

namespace logging {

// "quarn-watcher-own" -> "quarn-watcher-o".
std::string os_thread_name(std::string_view name);

// Names the calling thread for the operating system (ps, gdb, perf).
void set_os_thread_name(std::string_view name);

}  // namespace logging
