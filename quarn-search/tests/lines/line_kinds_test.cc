// Definition and import lines as tables: each row a line and the answer,
// including the modifier, blank-byte and case rules at their edges.
#include "quarn-search/src/lines/line_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// One table row: an input line and whether the classifier under test should accept it.
struct LineCase {
  std::string line;
  bool expected;
};

TEST(LineKinds, DefinitionLines) {
  // Rows pin the edges: a keyword counts when followed by a blank, "(", "{", "<" or the end of the
  // line ("enum"), but not inside a longer word ("structure", "fn_name", "fn2"). "pub(super)" is
  // taken as a modifier even with no blank after it, while "pub(x)" and an unclosed "pub(" are
  // not. Leading spaces, tabs, U+3000 and U+00A0 are skipped. Case matters ("Class Foo").
  const LineCase cases[] = {
      {"export default class Foo", true},
      {"pub(super) fn run()", true},
      {"pub(super)fn run()", true},
      {"impl<T> X", true},
      {"interface{}", true},
      {"def f():", true},
      {"module.exports = x", true},
      {"enum", true},
      {"  \t async function load() {", true},
      {"\u3000\u00a0struct Wide", true},
      {"pub unsafe  trait T", true},
      {"protected static abstract class A", true},
      {"func main()", true},
      {"type Alias = int", true},
      {"object Main", true},
      {"fn(x)", true},
      {"public static void main()", false},
      {"fn_name()", false},
      {"structure", false},
      {"typeof x", false},
      {"async", false},
      {"pub(", false},
      {"pub( fn run", false},
      {"pub(x)", false},
      {"Class Foo", false},
      {"pub\vfn run()", false},
      {"export\vclass A", false},
      {"pub\ffn run()", true},  // a form feed is a blank, a vertical tab is not
      {"export\fclass A", true},
      {"\fstruct S", true},
      {"fn2()", false},
      {"", false},
      {"// fn in a comment", false},
  };
  for (const LineCase& c : cases) {
    // The line is printed in quotes on failure, so leading or odd blank bytes in a row stay
    // visible.
    EXPECT_EQ(is_definition_line(c.line), c.expected) << '"' << c.line << '"';
  }
}

TEST(LineKinds, ImportLines) {
  // A "#" may be followed by spaces, tabs or a form feed before "include", but not a vertical tab.
  // "from" needs a quoted module. "require" allows at most one space before "(". A bare keyword
  // with nothing after it is rejected, and a match counts only at the start of the line.
  const LineCase cases[] = {
      {"#  include <x>", true},
      {"#include \"a.h\"", true},
      {"#\tinclude\t<a>", true},
      {"#\finclude <a>", true},
      {"#\vinclude <a>", false},
      {"from 'x' import y", true},
      {"from \"x\" import y", true},
      {"import os", true},
      {"import\tos", true},
      {"    use std::io;", true},
      {"use\tfoo", true},
      {"require('x')", true},
      {"require ('x')", true},
      {"from x import y", false},
      {"import", false},
      {"importer", false},
      {"require  ('x')", false},
      {"required(x)", false},
      {"#includes", false},
      {"# define X", false},
      {"use", false},
      {"Import os", false},
      {"const x = require('y')", false},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(is_import_line(c.line), c.expected) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace quarn
