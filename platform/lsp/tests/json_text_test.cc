// JSON text written without a tree: strings against nlohmann's dump for every
// ASCII byte, invalid UTF-8, texts that span pieces, and publications that
// must read exactly as the dump of the same record.
#include "platform/lsp/src/json_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <random>

#include "platform/lsp/src/protocol.h"
#include "platform/lsp/src/server.h"
#include "platform/text/src/utf8.h"

namespace lsp {
namespace {

std::string string_text(std::string_view s) {
  JsonText t;
  t.string(s);
  return t.str();
}

TEST(JsonText, StringsReadAsTheDumpWritesThem) {
  std::vector<std::string> inputs = {"", "plain", "a \"quoted\" \\ path", "é, 😀 and ∑", "tab\there\r\n", "/x\x7f"};
  for (int c = 0; c < 0x80; ++c) inputs.push_back(std::string("<") + static_cast<char>(c) + ">");
  for (const std::string& s : inputs) EXPECT_EQ(string_text(s), Json(s).dump()) << testing::PrintToString(s);
}

TEST(JsonText, InvalidUtf8IsReplacedAsTheTextLayerReplacesIt) {
  const std::string cases[] = {
      "a\xFF" "b",
      "\xE2\x82",           // cut short at the end
      "x\xE2\x82y\\\n",    // cut short, then more to escape
      "\xED\xA0\x80",       // a surrogate
      "\xC3\xA9\xC3",       // a whole character, then a cut one
  };
  for (const std::string& in : cases) {
    Json back = Json::parse(string_text(in), nullptr, false);
    ASSERT_TRUE(back.is_string()) << testing::PrintToString(in);
    EXPECT_EQ(back.get<std::string>(), text::to_valid_utf8(in)) << testing::PrintToString(in);
  }
  EXPECT_EQ(string_text("\xE2\x82"), "\"\xEF\xBF\xBD\"");  // one bad sequence, one replacement
}

TEST(JsonText, NumbersAtTheLimits) {
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{std::numeric_limits<uint32_t>::max()},
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    JsonText t;
    t.number(v);
    EXPECT_EQ(t.str(), Json(v).dump());
  }
}

TEST(JsonText, ALongTextIsCutIntoPiecesWithNothingLostAtTheSeams) {
  JsonText t;
  std::string expected;
  std::mt19937 rng(7);
  // Escapes and multi-byte characters land on the seams between pieces.
  const std::string samples[] = {"x", "\n", "é", "😀", std::string(1000, 'q'), "\"", std::string(70000, 'z')};
  while (expected.size() < 3 * JsonText::kPieceBytes + 12345) {
    const std::string& s = samples[rng() % std::size(samples)];
    if (rng() % 2) {
      t.raw(s);
      expected += s;
    } else {
      t.string(s);
      expected += Json(s).dump();
    }
  }
  EXPECT_EQ(t.size(), expected.size());
  EXPECT_EQ(t.str(), expected);
  ASSERT_GE(t.pieces().size(), 4u);
  for (const std::string& piece : t.pieces()) EXPECT_LE(piece.size(), JsonText::kPieceBytes);
}

// The first piece stops at its own size and every later piece is filled to
// the piece size, whatever the writes that fill them.
TEST(JsonText, PiecesAreCutAtTheirSizes) {
  JsonText t;
  const std::string run(777, 'r');
  const std::string quoted = "tab\t \"q\" " + std::string(1234, 's');
  for (int i = 0; t.size() < (10u << 20); ++i) {
    if (i % 3 == 0) {
      t.string(quoted);
    } else {
      t.raw(run);
    }
  }
  const auto& pieces = t.pieces();
  ASSERT_GE(pieces.size(), 4u);
  EXPECT_EQ(pieces.front().size(), JsonText::kFirstPieceBytes);
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].size(), JsonText::kPieceBytes) << i;
  }
  EXPECT_GT(pieces.back().size(), 0u);
  EXPECT_LE(pieces.back().size(), JsonText::kPieceBytes);
}

Diagnostic diagnostic(uint32_t line, std::string message) {
  return Diagnostic{{{line, 0}, {line + 1, std::numeric_limits<uint32_t>::max()}}, 2, std::string("missing-file"),
                    std::string("tavro"), std::move(message)};
}

std::string written(const PublishDiagnosticsParams& p) {
  PublishDiagnosticsWriter w(p.uri);
  for (const Diagnostic& d : p.diagnostics) w.add(d);
  return std::move(w).finish(p.version).str();
}

TEST(PublishDiagnosticsWriter, WritesWhatTheDumpOfTheRecordWrites) {
  Diagnostic bare{{{3, 4}, {5, 6}}, std::nullopt, std::nullopt, std::nullopt, "no optional fields"};
  PublishDiagnosticsParams cases[] = {
      {"file:///a.md", {}, std::nullopt},
      {"file:///a%20b/\"q\".md", {}, -1},
      {"file:///a.md", {diagnostic(0, "File not found: x")}, 7},
      {"file:///a.md", {bare, diagnostic(9, "File not found: \"a\tb\\c\x01 é😀")}, 2147483647},
  };
  for (const auto& p : cases) EXPECT_EQ(written(p), to_json(p).dump()) << p.uri;
}

TEST(PublishDiagnosticsWriter, AListLargerThanManyPiecesReadsTheSame) {
  PublishDiagnosticsParams p{"file:///big.md", {}, 3};
  for (uint32_t i = 0; i < 100000; ++i) p.diagnostics.push_back(diagnostic(i, "File not found: gone/" + std::to_string(i)));
  const std::string text = written(p);
  ASSERT_GT(text.size(), 2 * JsonText::kPieceBytes);
  EXPECT_EQ(text, to_json(p).dump());
}

// The envelope around params given as text is the one around the same
// params given as values, byte for byte on the wire.
TEST(WriterClient, TextParamsGoOutAsTheSameMessage) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PublishDiagnosticsParams p{"file:///a.md", {diagnostic(1, "File not found: é")}, 4};
  {
    FrameWriter writer(fds[1]);
    WriterClient client(writer);
    EXPECT_TRUE(client.send_notification("textDocument/publishDiagnostics", to_json(p)));
    PublishDiagnosticsWriter w(p.uri);
    w.add(p.diagnostics[0]);
    EXPECT_TRUE(client.send_notification_text("textDocument/publishDiagnostics", std::move(w).finish(p.version)));
    EXPECT_TRUE(writer.flush(std::chrono::seconds(5)));
  }
  close(fds[1]);
  FdInput in(fds[0]);
  FrameReader reader(in);
  ReadResult first = reader.next();
  ReadResult second = reader.next();
  close(fds[0]);
  ASSERT_TRUE(std::holds_alternative<Frame>(first));
  ASSERT_TRUE(std::holds_alternative<Frame>(second));
  EXPECT_EQ(std::get<Frame>(second).body, std::get<Frame>(first).body);
}

}  // namespace
}  // namespace lsp
