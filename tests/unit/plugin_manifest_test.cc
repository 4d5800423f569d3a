// The strict "plugin.json" reader: the forms it accepts and the small
// deviations that must make a plugin count as absent.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "src/registry.h"

namespace tavro {

// Both operators let EXPECT_EQ compare optional manifests field by field. They are declared in the
// library's namespace so that lookup from inside gtest finds them.
inline bool operator==(const PluginInterface& a, const PluginInterface& b) {
  return a.display_name == b.display_name && a.short_description == b.short_description;
}

inline bool operator==(const PluginManifest& a, const PluginManifest& b) {
  return a.name == b.name && a.description == b.description && a.skills == b.skills && a.interface == b.interface;
}

// Makes a failing comparison print the manifest readably: present strings in quotes, absent ones
// as -, and the interface only when it is set.
inline void PrintTo(const PluginManifest& m, std::ostream* os) {
  auto field = [](const std::optional<std::string>& v) { return v ? '"' + *v + '"' : std::string("-"); };
  *os << "{name \"" << m.name << "\", description " << field(m.description) << ", skills " << field(m.skills);
  if (m.interface) {
    *os << ", interface {" << field(m.interface->display_name) << ", " << field(m.interface->short_description)
        << "}";
  }
  *os << "}";
}

namespace {

// A manifest with only a name; description, skills and interface are all empty.
PluginManifest named(std::string name) { return PluginManifest{std::move(name), {}, {}, {}}; }

struct AcceptCase {
  const char* label;
  std::string json;
  PluginManifest expected;
};

TEST(PluginManifest, AcceptedForms) {
  const PluginManifest full{"review", "Reviews code", "tools/skills", PluginInterface{"Review", "Short"}};
  const AcceptCase cases[] = {
      {"name only", R"({"name":"p"})", named("p")},
      {"every field",
       R"({"name":"review","description":"Reviews code","skills":"tools/skills",
           "interface":{"displayName":"Review","shortDescription":"Short"}})",
       full},
      {"extra keys of any shape and a null description",
       R"({"name":"p","description":null,"version":"1.0","extra":{"a":[1,2.5,true,{"b":null}]},"n":-3})",
       named("p")},
      {"null skills and interface", R"({"name":"p","skills":null,"interface":null})", named("p")},
      {"an empty interface", R"({"name":"p","interface":{}})", PluginManifest{"p", {}, {}, PluginInterface{}}},
      {"interface nulls and an unknown key",
       R"({"name":"p","interface":{"displayName":null,"shortDescription":"S","logo":[1]}})",
       PluginManifest{"p", {}, {}, PluginInterface{{}, "S"}}},
      {"interface as an array", R"({"name":"p","interface":["D",null]})",
       PluginManifest{"p", {}, {}, PluginInterface{"D", {}}}},
      {"manifest as an array", R"(["review","Reviews code","tools/skills",["Review","Short"]])", full},
      {"manifest array with nulls", R"(["p",null,null,null])", named("p")},
      {"manifest array with an interface object", R"(["p",null,null,{"displayName":"D"}])",
       PluginManifest{"p", {}, {}, PluginInterface{"D", {}}}},
      {"JSON white space around the value", " \t\r\n{\"name\":\"p\"}\n\t\r ", named("p")},
      {"escapes are decoded, in keys too", R"({"na\u006de":"caf\u00e9 \"x\""})", named("caf\xC3\xA9 \"x\"")},
      {"keys are case-sensitive", R"({"name":"p","Description":5,"NAME":null})", named("p")},
  };
  for (const AcceptCase& c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_plugin_manifest(c.json), std::optional(c.expected));
  }
}

struct RejectCase {
  const char* label;
  std::string json;
};

// Only space, tab, line feed and carriage return count as white space around the value, as the
// JSON standard has it. So a form feed, a no-break space or a byte-order mark refuses the
// manifest.
TEST(PluginManifest, RejectedForms) {
  // Duplicate keys are refused at any depth, including inside ignored values and after escapes are
  // decoded. A present field of the wrong type refuses the whole manifest rather than being
  // dropped. The array forms need exactly four values, and the interface array exactly two.
  const RejectCase cases[] = {
      {"name twice", R"({"name":"p","name":"p"})"},
      {"name twice, once escaped", R"({"name":"p","na\u006de":"q"})"},
      {"an unknown key twice", R"({"name":"p","x":1,"x":1})"},
      {"a duplicate inside an ignored value", R"({"name":"p","x":[{"a":1,"a":2}]})"},
      {"a duplicate inside the interface", R"({"name":"p","interface":{"displayName":"a","displayName":"b"}})"},
      {"no name", R"({"description":"d"})"},
      {"an empty object", "{}"},
      {"a null name", R"({"name":null})"},
      {"only a differently spelled name", R"({"Name":"p"})"},
      {"a number as name", R"({"name":1})"},
      {"a number as description", R"({"name":"p","description":2})"},
      {"a boolean as skills", R"({"name":"p","skills":true})"},
      {"an array as skills", R"({"name":"p","skills":["a"]})"},
      {"a string as interface", R"({"name":"p","interface":"x"})"},
      {"a number as display name", R"({"name":"p","interface":{"displayName":1}})"},
      {"an object as short description", R"({"name":"p","interface":{"shortDescription":{}}})"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"name\":\"p\"}"},
      {"a form feed is not JSON white space", "\f{\"name\":\"p\"}"},
      {"a no-break space is not JSON white space", "{\"name\":\"p\"}\xC2\xA0"},
      {"text after the value", R"({"name":"p"} x)"},
      {"two values", R"({"name":"p"}{"name":"q"})"},
      {"a trailing comma", R"({"name":"p",})"},
      {"a comment", "{\"name\":\"p\"} // note"},
      {"an ignored value that is not JSON", R"({"name":"p","x":[1,]})"},
      {"invalid UTF-8 in a string", "{\"name\":\"\xff\"}"},
      {"empty text", ""},
      {"white space only", " \n"},
      {"a bare string", R"("p")"},
      {"a bare null", "null"},
      {"an unclosed object", R"({"name":"p")"},
      {"an array of three", R"(["p",null,null])"},
      {"an array of five", R"(["p",null,null,null,null])"},
      {"an empty array", "[]"},
      {"a null name in the array form", R"([null,null,null,null])"},
      {"a wrong type in the array form", R"(["p",null,3,null])"},
      {"an interface array of one", R"({"name":"p","interface":["D"]})"},
      {"an interface array of three", R"({"name":"p","interface":["D","S",null]})"},
      {"a wrong type in the interface array", R"(["p",null,null,["D",false]])"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Any refusal gives an empty optional; no partial manifest is ever returned.
    EXPECT_EQ(parse_plugin_manifest(c.json), std::nullopt);
  }
}

}  // namespace
}  // namespace tavro
