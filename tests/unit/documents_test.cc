// The document store, alone and under concurrent use, and the URI rules
// for paths and folders.
#include "src/documents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavro {
namespace {

// A pointer taken from the store keeps its text after a later insert replaces the entry. Removing
// an absent URI is a no-op.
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

TEST(DocumentStore, ConcurrentInsertsRemovesAndReads) {
  DocumentStore docs;
  constexpr int kUris = 32;
  constexpr int kRounds = 3000;
  auto uri_of = [](int i) { return "file:///doc" + std::to_string(i) + ".md"; };
  std::atomic<int> wrong{0};
  std::atomic<int> seen{0};
  // Every URI starts present, so readers that run before the writers still
  // read whole documents.
  for (int i = 0; i < kUris; ++i) insert_document(docs, uri_of(i), uri_of(i) + " v0.0");
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        // Stepping by 7 visits all 32 URIs, since 7 and 32 share no factor, and w offsets the
        // three writers.
        const std::string uri = uri_of((r * 7 + w) % kUris);
        // Rounds 4, 9, 14 and so on remove, so a reader may find a URI absent and then skips it.
        if (r % 5 == 4) {
          remove_document(docs, uri);
        } else {
          // The text is tagged with its URI and its writer and round, so a reader can tell whether
          // it got a whole text for the URI it asked about.
          insert_document(docs, uri, uri + " v" + std::to_string(w) + "." + std::to_string(r));
        }
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string uri = uri_of((r + t) % kUris);
        // Each snapshot read is whole and belongs to its URI.
        if (auto doc = get_document(docs, uri)) {
          ++seen;
          if (!(*doc)->text().starts_with(uri + " v")) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // At least one read must have found a document, or the check on wrong proves nothing.
  EXPECT_GT(seen.load(), 0);
  // Reinserting every URI makes the final size exactly 32, whichever removes ran last.
  for (int i = 0; i < kUris; ++i) insert_document(docs, uri_of(i), "last");
  EXPECT_EQ(docs.size(), static_cast<size_t>(kUris));
  for (int i = 0; i < kUris; ++i) EXPECT_EQ((*get_document(docs, uri_of(i)))->text(), "last");
}

// Keys are not percent-decoded, so "%20" and a space name different documents.
TEST(DocumentStore, UrisAreComparedAsAWhole) {
  DocumentStore docs;
  insert_document(docs, "file:///a%20b.md", "x");
  EXPECT_FALSE(get_document(docs, "file:///a b.md").has_value());
}

// A file URI yields a path with percent escapes decoded. The scheme is matched without regard to
// case, and the host must be empty or localhost. A missing authority or an encoded NUL gives no
// path. The folder is the path's parent, and the root "/" has none.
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
