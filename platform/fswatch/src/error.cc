// Display and debug forms of watcher failures; the user logs them as they
// are, so each names its cause and its paths.
#include "platform/fswatch/src/error.h"

#include <cstring>
#include <utility>

#include "platform/text/src/utf8.h"

namespace fswatch {
namespace {

// Names each kind for the debug form; "?" comes back only for a value outside the enum.
std::string_view kind_name(WatchError::Kind k) {
  switch (k) {
    case WatchError::Kind::Generic: return "Generic";
    case WatchError::Kind::Io: return "Io";
    case WatchError::Kind::PathNotFound: return "PathNotFound";
    case WatchError::Kind::WatchNotFound: return "WatchNotFound";
    case WatchError::Kind::MaxFilesWatch: return "MaxFilesWatch";
  }
  return "?";
}

// Writes the paths as a bracketed, comma-separated list of quoted strings, e.g. ["/a", "/b"], or
// [] when there are none.
void append_paths(std::string& out, const std::vector<std::string>& paths) {
  out += '[';
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    text::append_debug_quoted(out, paths[i]);
  }
  out += ']';
}

}  // namespace

WatchError WatchError::generic(std::string message, std::vector<std::string> paths) {
  return {Kind::Generic, std::move(message), 0, std::move(paths)};
}

WatchError WatchError::io(std::string message, int os_error, std::vector<std::string> paths) {
  return {Kind::Io, std::move(message), os_error, std::move(paths)};
}

WatchError WatchError::path_not_found(std::string path) {
  return {Kind::PathNotFound, {}, 0, {std::move(path)}};
}

WatchError WatchError::watch_not_found(std::string path) {
  return {Kind::WatchNotFound, {}, 0, {std::move(path)}};
}

WatchError WatchError::max_files_watch(std::string path) {
  return {Kind::MaxFilesWatch, {}, 0, {std::move(path)}};
}

// Generic shows its message as is, and Io adds the system's text for os_error and its number. The
// other kinds use a fixed sentence and ignore message.
std::string WatchError::display() const {
  std::string out;
  switch (kind) {
    case Kind::Generic: out = message; break;
    case Kind::Io:
      out = message + ": " + std::strerror(os_error) + " (os error " + std::to_string(os_error) + ")";
      break;
    case Kind::PathNotFound: out = "No path was found."; break;
    case Kind::WatchNotFound: out = "No watch was found."; break;
    case Kind::MaxFilesWatch: out = "OS file watch limit reached."; break;
  }
  // Paths follow only when there are some, e.g. generic("x") displays as just x.
  if (!paths.empty()) {
    out += " about ";
    append_paths(out, paths);
  }
  return out;
}

std::string WatchError::debug() const {
  std::string out = "WatchError { kind: ";
  out += kind_name(kind);
  // An empty message and a zero os_error are left out, while paths are always shown, as [] when
  // empty.
  if (!message.empty()) {
    out += ", message: ";
    text::append_debug_quoted(out, message);
  }
  if (os_error != 0) out += ", os_error: " + std::to_string(os_error);
  out += ", paths: ";
  append_paths(out, paths);
  out += " }";
  return out;
}

// Puts each error's debug form inside one pair of brackets; an empty list gives [].
std::string debug_form(const std::vector<WatchError>& errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += errors[i].debug();
  }
  return out + "]";
}

}  // namespace fswatch
