// Constructors of the common events and their debug forms, which the users
// of the watcher print in their logs.
#include "platform/fswatch/src/event.h"

#include <utility>

#include "platform/text/src/utf8.h"

namespace fswatch {
namespace {

// Each name function spells an enum value as the debug form shows it; "?" only for a value outside
// its enum.
std::string_view name(AccessKind k) {
  switch (k) {
    case AccessKind::Any: return "Any";
    case AccessKind::Read: return "Read";
    case AccessKind::Open: return "Open";
    case AccessKind::Close: return "Close";
    case AccessKind::Other: return "Other";
  }
  return "?";
}

std::string_view name(AccessMode m) {
  switch (m) {
    case AccessMode::Any: return "Any";
    case AccessMode::Execute: return "Execute";
    case AccessMode::Read: return "Read";
    case AccessMode::Write: return "Write";
    case AccessMode::Other: return "Other";
  }
  return "?";
}

std::string_view name(CreateKind k) {
  switch (k) {
    case CreateKind::Any: return "Any";
    case CreateKind::File: return "File";
    case CreateKind::Folder: return "Folder";
    case CreateKind::Other: return "Other";
  }
  return "?";
}

std::string_view name(DataChange d) {
  switch (d) {
    case DataChange::Any: return "Any";
    case DataChange::Size: return "Size";
    case DataChange::Content: return "Content";
    case DataChange::Other: return "Other";
  }
  return "?";
}

std::string_view name(MetadataKind m) {
  switch (m) {
    case MetadataKind::Any: return "Any";
    case MetadataKind::AccessTime: return "AccessTime";
    case MetadataKind::WriteTime: return "WriteTime";
    case MetadataKind::Permissions: return "Permissions";
    case MetadataKind::Ownership: return "Ownership";
    case MetadataKind::Extended: return "Extended";
    case MetadataKind::Other: return "Other";
  }
  return "?";
}

std::string_view name(RenameMode r) {
  switch (r) {
    case RenameMode::Any: return "Any";
    case RenameMode::To: return "To";
    case RenameMode::From: return "From";
    case RenameMode::Both: return "Both";
    case RenameMode::Other: return "Other";
  }
  return "?";
}

std::string_view name(RemoveKind k) {
  switch (k) {
    case RemoveKind::Any: return "Any";
    case RemoveKind::File: return "File";
    case RemoveKind::Folder: return "Folder";
    case RemoveKind::Other: return "Other";
  }
  return "?";
}

// The mode is shown only for Open and Close, e.g. Close(Write), but plain Read for a read.
std::string access_name(const Event& e) {
  std::string out(name(e.access));
  if (e.access == AccessKind::Open || e.access == AccessKind::Close) {
    out += '(';
    out += name(e.access_mode);
    out += ')';
  }
  return out;
}

// Only the sub-kind field that matches modify is shown, e.g. Data(Content) or Name(Both).
std::string modify_name(const Event& e) {
  switch (e.modify) {
    case ModifyKind::Data: return "Data(" + std::string(name(e.data)) + ")";
    case ModifyKind::Metadata: return "Metadata(" + std::string(name(e.metadata)) + ")";
    case ModifyKind::Name: return "Name(" + std::string(name(e.rename)) + ")";
    case ModifyKind::Any: return "Any";
    case ModifyKind::Other: return "Other";
  }
  return "?";
}

}  // namespace

// Fields other than kind, create and the path stay Any, so two creates of one path with one kind
// compare equal.
Event Event::created(CreateKind kind, std::string path) {
  Event e;
  e.kind = EventKind::Create;
  e.create = kind;
  e.paths.push_back(std::move(path));
  return e;
}

Event Event::removed(RemoveKind kind, std::string path) {
  Event e;
  e.kind = EventKind::Remove;
  e.remove = kind;
  e.paths.push_back(std::move(path));
  return e;
}

// Only data carries the change; metadata and rename stay Any.
Event Event::data_changed(DataChange change, std::string path) {
  Event e;
  e.kind = EventKind::Modify;
  e.modify = ModifyKind::Data;
  e.data = change;
  e.paths.push_back(std::move(path));
  return e;
}

Event Event::metadata_changed(MetadataKind what, std::string path) {
  Event e;
  e.kind = EventKind::Modify;
  e.modify = ModifyKind::Metadata;
  e.metadata = what;
  e.paths.push_back(std::move(path));
  return e;
}

// Paths are kept in the order given; with Both the caller passes from, then to.
Event Event::renamed(RenameMode mode, std::vector<std::string> paths) {
  Event e;
  e.kind = EventKind::Modify;
  e.modify = ModifyKind::Name;
  e.rename = mode;
  e.paths = std::move(paths);
  return e;
}

Event Event::accessed(AccessKind kind, AccessMode mode, std::string path) {
  Event e;
  e.kind = EventKind::Access;
  e.access = kind;
  // The mode is kept only for Open and Close, so accessed(Read, Write, p) equals accessed(Read,
  // Any, p).
  if (kind == AccessKind::Open || kind == AccessKind::Close) e.access_mode = mode;
  e.paths.push_back(std::move(path));
  return e;
}

// A rescan is kind Other with the flag set; paths may hold several roots.
Event Event::need_rescan(std::vector<std::string> paths) {
  Event e;
  e.kind = EventKind::Other;
  e.paths = std::move(paths);
  e.rescan = true;
  return e;
}

// Builds the nested kind name, e.g. Modify(Metadata(Permissions)) or Access(Open(Read)).
std::string kind_name(const Event& e) {
  switch (e.kind) {
    case EventKind::Any: return "Any";
    case EventKind::Access: return "Access(" + access_name(e) + ")";
    case EventKind::Create: return "Create(" + std::string(name(e.create)) + ")";
    case EventKind::Modify: return "Modify(" + modify_name(e) + ")";
    case EventKind::Remove: return "Remove(" + std::string(name(e.remove)) + ")";
    case EventKind::Other: return "Other";
  }
  return "?";
}

// Paths are quoted and comma-separated, and the flag appears only when set. For example,
// need_rescan({"/r"}) prints Event { kind: Other, paths: ["/r"], flag: Rescan }.
std::string debug_form(const Event& e) {
  std::string out = "Event { kind: " + kind_name(e) + ", paths: [";
  for (size_t i = 0; i < e.paths.size(); ++i) {
    if (i) out += ", ";
    text::append_debug_quoted(out, e.paths[i]);
  }
  out += "]";
  if (e.rescan) out += ", flag: Rescan";
  out += " }";
  return out;
}

}  // namespace fswatch
