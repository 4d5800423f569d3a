// Incoming JSON with lone surrogate escapes and invalid UTF-8: what each
// rewrite gives, that pairs and escaped backslashes are left alone, and that
// only a body that is not JSON at all fails to parse.
#include "platform/lsp/src/incoming_json.h"

#include <gtest/gtest.h>

namespace lsp {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(IncomingJson, LoneSurrogateEscapesBecomeReplacements) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\uDFFF")", R"("\ufffd")"},
      {R"("\udc00\ud800")", R"("\ufffd\ufffd")"},            // halves in the wrong order
      {R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},  // a lone one before a pair
      {R"("\ud800\u0041x")", R"("\ufffd\u0041x")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},  // a pair stays
      {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, then plain text
      {R"("\\\ud800")", R"("\\\ufffd")"},
      {R"("\"\ud800")", R"("\"\ufffd")"},
      {R"({"a\udc01":"\ud7ff\ue000"})", R"({"a\ufffd":"\ud7ff\ue000"})"},  // keys too; neighbours are not surrogates
      {R"("\ud80")", R"("\ud80")"},  // too short to be an escape: left to the parser
      {R"("\ud800)", R"("\ufffd)"},
      {"\\", "\\"},
  };
  for (const auto& c : cases) {
    std::string body = c.in;
    replace_lone_surrogate_escapes(body);
    EXPECT_EQ(body, c.out) << c.in;
  }
}

TEST(IncomingJson, ParsesWhatAnEditorSends) {
  struct Case {
    std::string body;
    std::string text;  // the value of "t"
  } cases[] = {
      {R"({"t":"a\ud800b"})", "a" + kReplacement + "b"},
      {R"({"t":"\udc00\ud800"})", kReplacement + kReplacement},
      {R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"t":"\\ud800"})", "\\ud800"},
      // Raw bytes: each longest start of a well-formed sequence is one
      // replacement, else each byte is.
      {"{\"t\":\"a\xFF" "b\"}", "a" + kReplacement + "b"},
      {"{\"t\":\"\xE2\x82\"}", kReplacement},
      {"{\"t\":\"\xF0\x9F\x98x\"}", kReplacement + "x"},
      {"{\"t\":\"\xC0\xAF\"}", kReplacement + kReplacement},
      {"{\"t\":\"\xED\xA0\x80\"}", kReplacement + kReplacement + kReplacement},  // an encoded surrogate
      {"{\"t\":\"\xC3\xA9\"}", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Json j = parse_incoming(c.body);
    ASSERT_FALSE(j.is_discarded()) << c.body;
    EXPECT_EQ(j["t"], c.text) << c.body;
  }
}

TEST(IncomingJson, WhatIsNotJsonStaysNotJson) {
  for (std::string body : {std::string("{\"t\":\"a\"\xFF}"), std::string("\xFF"), std::string("{\"t\":\\ud800}"),
                           std::string("{\"t\":\"\\x\"}"), std::string("{\"t\":\"\\ud80\"}"), std::string("")}) {
    EXPECT_TRUE(parse_incoming(body).is_discarded()) << body;
  }
}

}  // namespace
}  // namespace lsp
