// The document store and the URI rules for paths and folders.
#include "src/documents.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(DocumentStore, StoresReplacesAndRemoves) {
  DocumentStore docs;
  insert_document(docs, "file:///a.md", "one");
  auto first = get_document(docs, "file:///a.md");
  insert_document(docs, "file:///a.md", "two");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->text(), "one");  // a snapshot does not change
  EXPECT_EQ((*get_document(docs, "file:///a.md"))->text(), "two");
  remove_document(docs, "file:///missing.md");
  remove_document(docs, "file:///a.md");
  EXPECT_FALSE(get_document(docs, "file:///a.md").has_value());
  EXPECT_EQ(docs.size(), 0u);
}

TEST(DocumentStore, UrisAreComparedAsAWhole) {
  DocumentStore docs;
  insert_document(docs, "file:///a%20b.md", "x");
  EXPECT_FALSE(get_document(docs, "file:///a b.md").has_value());
}

TEST(Uri, PathsAndFolders) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
    std::optional<std::string> dir;
  } cases[] = {
      {"file:///home/u/notes/a.md", "/home/u/notes/a.md", "/home/u/notes"},
      {"file:///home/u/my%20notes/a%2Bb.md", "/home/u/my notes/a+b.md", "/home/u/my notes"},
      {"file://localhost/tmp/a.md", "/tmp/a.md", "/tmp"},
      {"FILE:///tmp/a.md", "/tmp/a.md", "/tmp"},
      {"file:///a.md", "/a.md", "/"},
      {"file:///", "/", std::nullopt},
      {"file://", std::nullopt, std::nullopt},
      {"file://otherhost/share/a.md", std::nullopt, std::nullopt},
      {"untitled:Untitled-1", std::nullopt, std::nullopt},
      {"https://example.com/a.md", std::nullopt, std::nullopt},
      {"file:a.md", std::nullopt, std::nullopt},
      {"file:///tmp/a%00b.md", std::nullopt, std::nullopt},
      {"not a uri", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = uri_to_path(c.uri);
    EXPECT_EQ(p ? std::optional<std::string>(p->string()) : std::nullopt, c.path) << c.uri;
    auto d = document_dir(c.uri);
    EXPECT_EQ(d ? std::optional<std::string>(d->string()) : std::nullopt, c.dir) << c.uri;
  }
}

}  // namespace
}  // namespace tavro
