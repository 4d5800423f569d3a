// Strict reading of a plugin's "plugin.json". A SAX handler sees every key,
// so a duplicate in any object is caught, and builds the manifest as it goes.
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "src/registry.h"

namespace tavro {

namespace {

using json = nlohmann::json;

// What the next value fills.
enum class Slot {
  // Root means the value has no place: the document value itself, or an array element past the
  // fixed count. Only open accepts it, and only while the stack is empty, so a bare string, number
  // or null document is rejected.
  Root,
  Name,
  Description,
  Skills,
  Interface,
  DisplayName,
  ShortDescription,
  Ignored,
};

enum class Container {
  ManifestObject,
  ManifestArray,
  InterfaceObject,
  InterfaceArray,
  IgnoredObject,
  IgnoredArray,
};

// One frame per open object or array, kept on stack_ from the outermost to the innermost.
struct Frame {
  Container kind;
  std::set<std::string> keys;  // objects only
  Slot next = Slot::Ignored;   // objects: the slot named by the last key
  size_t count = 0;            // arrays: values seen
};

class ManifestReader {
 public:
  // Needs the outermost container closed and a string "name" seen. It moves manifest_ out, so only
  // the first call returns a full manifest.
  std::optional<PluginManifest> result() {
    if (!done_ || !has_name_) return std::nullopt;
    return std::move(manifest_);
  }

  // A null leaves the optional field it names absent, exactly as if the key were missing.
  bool null() {
    Slot slot = take_slot();
    switch (slot) {
      case Slot::Description:
      case Slot::Skills:
      case Slot::Interface:
      case Slot::DisplayName:
      case Slot::ShortDescription:
      case Slot::Ignored:
        return true;
      default:  // the root, or a null "name"
        return false;
    }
  }
  // Booleans and numbers fit only where any value is ignored; under a known key they stop the
  // parse.
  bool boolean(bool) { return take_slot() == Slot::Ignored; }
  bool number_integer(json::number_integer_t) { return take_slot() == Slot::Ignored; }
  bool number_unsigned(json::number_unsigned_t) { return take_slot() == Slot::Ignored; }
  bool number_float(json::number_float_t, const json::string_t&) { return take_slot() == Slot::Ignored; }
  bool binary(json::binary_t&) { return false; }

  // Interface falls to the default, so "interface" must be an object, an array or null, never a
  // string.
  bool string(json::string_t& value) {
    switch (take_slot()) {
      case Slot::Name:
        manifest_.name = std::move(value);
        has_name_ = true;
        return true;
      case Slot::Description:
        manifest_.description = std::move(value);
        return true;
      case Slot::Skills:
        manifest_.skills = std::move(value);
        return true;
      case Slot::DisplayName:
        interface().display_name = std::move(value);
        return true;
      case Slot::ShortDescription:
        interface().short_description = std::move(value);
        return true;
      case Slot::Ignored:
        return true;
      default:
        return false;
    }
  }

  bool start_object(size_t) { return open(false); }
  bool start_array(size_t) { return open(true); }

  // Keys are checked for duplicates in every object, ignored ones included. For example,
  // {"name":"a","name":"b"} fails on the second insert, so sax_parse returns false.
  bool key(json::string_t& name) {
    Frame& frame = stack_.back();
    if (!frame.keys.insert(name).second) return false;
    // Reset first, so an unknown key after a known one does not reuse the previous slot.
    frame.next = Slot::Ignored;
    if (frame.kind == Container::ManifestObject) {
      if (name == "name") frame.next = Slot::Name;
      else if (name == "description") frame.next = Slot::Description;
      else if (name == "skills") frame.next = Slot::Skills;
      else if (name == "interface") frame.next = Slot::Interface;
    } else if (frame.kind == Container::InterfaceObject) {
      if (name == "displayName") frame.next = Slot::DisplayName;
      else if (name == "shortDescription") frame.next = Slot::ShortDescription;
    }
    return true;
  }

  bool end_object() { return close(); }

  // An array form must be complete: 4 values for the manifest (name, description, skills,
  // interface) and 2 for the interface. ["p", null, null] closes with count 3 and is rejected; a
  // fifth value already failed in take_slot.
  bool end_array() {
    const Frame& frame = stack_.back();
    if (frame.kind == Container::ManifestArray && frame.count != 4) return false;
    if (frame.kind == Container::InterfaceArray && frame.count != 2) return false;
    return close();
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Creates the interface on first use, so an interface given as {} or [null, null] is present but
  // empty.
  PluginInterface& interface() {
    if (!manifest_.interface) manifest_.interface.emplace();
    return *manifest_.interface;
  }

  // The slot of the value that starts now; arrays count it as seen.
  Slot take_slot() {
    if (stack_.empty()) return Slot::Root;
    Frame& frame = stack_.back();
    switch (frame.kind) {
      case Container::ManifestObject:
      case Container::InterfaceObject:
        return frame.next;
      case Container::ManifestArray: {
        constexpr Slot kOrder[] = {Slot::Name, Slot::Description, Slot::Skills, Slot::Interface};
        size_t index = frame.count++;
        // A fifth value has no slot; Root rejects every kind of value.
        return index < 4 ? kOrder[index] : Slot::Root;
      }
      case Container::InterfaceArray: {
        size_t index = frame.count++;
        if (index == 0) return Slot::DisplayName;
        return index == 1 ? Slot::ShortDescription : Slot::Root;
      }
      case Container::IgnoredObject:
      case Container::IgnoredArray:
        return Slot::Ignored;
    }
    return Slot::Root;
  }

  // A container is accepted only as the document, as the interface, or where anything is ignored.
  // Under "name", "description" or "skills" it is rejected.
  bool open(bool array) {
    Container kind;
    switch (take_slot()) {
      case Slot::Root:
        if (!stack_.empty()) return false;
        kind = array ? Container::ManifestArray : Container::ManifestObject;
        break;
      case Slot::Interface:
        kind = array ? Container::InterfaceArray : Container::InterfaceObject;
        // Called for its effect, so that an empty interface container still counts as present.
        interface();
        break;
      case Slot::Ignored:
        kind = array ? Container::IgnoredArray : Container::IgnoredObject;
        break;
      default:
        return false;
    }
    stack_.push_back(Frame{kind, {}, Slot::Ignored, 0});
    return true;
  }

  // Popping the last frame marks the document complete; result depends on this.
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::vector<Frame> stack_;
  PluginManifest manifest_;
  bool has_name_ = false;
  bool done_ = false;
};

}  // namespace

// Any exception, for example a failed allocation, gives no manifest.
std::optional<PluginManifest> parse_plugin_manifest(std::string_view text) try {
  // The JSON reader would skip a byte-order mark on its own.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  ManifestReader reader;
  // Strict: nothing but white space may follow the value.
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  return reader.result();
} catch (...) {
  return std::nullopt;
}

}  // namespace tavro
