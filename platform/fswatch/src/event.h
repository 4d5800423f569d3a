// The event vocabulary that watchers hand to their users: a kind with its
// sub-kinds, the paths it concerns, and a flag that asks for a rescan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fswatch {

enum class EventKind : uint8_t { Any, Access, Create, Modify, Remove, Other };

enum class AccessKind : uint8_t { Any, Read, Open, Close, Other };
// Open and Close carry the mode the file was opened with.
enum class AccessMode : uint8_t { Any, Execute, Read, Write, Other };

enum class CreateKind : uint8_t { Any, File, Folder, Other };

enum class ModifyKind : uint8_t { Any, Data, Metadata, Name, Other };
enum class DataChange : uint8_t { Any, Size, Content, Other };
enum class MetadataKind : uint8_t { Any, AccessTime, WriteTime, Permissions, Ownership, Extended, Other };
// For a Name change: which side of a rename the paths are. Both: [from, to].
enum class RenameMode : uint8_t { Any, To, From, Both, Other };

enum class RemoveKind : uint8_t { Any, File, Folder, Other };

// One file-system event. Only the sub-kind fields of `kind` are meaningful;
// the others stay Any, so that two equal events compare equal.
struct Event {
  EventKind kind = EventKind::Any;
  AccessKind access = AccessKind::Any;
  AccessMode access_mode = AccessMode::Any;
  CreateKind create = CreateKind::Any;
  ModifyKind modify = ModifyKind::Any;
  DataChange data = DataChange::Any;
  MetadataKind metadata = MetadataKind::Any;
  RenameMode rename = RenameMode::Any;
  RemoveKind remove = RemoveKind::Any;
  std::vector<std::string> paths;
  // Events may have been lost for these paths (for a queue overflow: the
  // watched roots); the user should look at them again from scratch.
  bool rescan = false;

  static Event created(CreateKind kind, std::string path);
  static Event removed(RemoveKind kind, std::string path);
  static Event data_changed(DataChange change, std::string path);
  static Event metadata_changed(MetadataKind what, std::string path);
  static Event renamed(RenameMode mode, std::vector<std::string> paths);
  static Event accessed(AccessKind kind, AccessMode mode, std::string path);
  static Event need_rescan(std::vector<std::string> paths);

  bool operator==(const Event&) const = default;
};

// Debug forms for logs, e.g. `Event { kind: Create(Folder), paths: ["/a/b"] }`.
std::string debug_form(const Event& event);
std::string kind_name(const Event& event);

}  // namespace fswatch
