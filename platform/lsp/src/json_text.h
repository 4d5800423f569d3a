// JSON text written straight into its buffer, for messages too large to
// build as a tree of values first: a value costs its bytes and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lsp {

// The text is kept in pieces, so that growing it never copies much of what
// is written. The first piece grows as a string does, up to
// kFirstPieceBytes: most texts are small. Each later piece is reserved whole
// at kPieceBytes, large enough that malloc maps it on its own and unmaps it
// when it is freed.
class JsonText {
 public:
  static constexpr size_t kFirstPieceBytes = 64u << 10;
  static constexpr size_t kPieceBytes = 4u << 20;

  // Text that is JSON already: punctuation, keys, literals.
  void raw(std::string_view s);
  // A JSON string: quoted, with '"', '\' and control characters escaped the
  // way nlohmann's dump writes them, and invalid UTF-8 replaced as
  // text::to_valid_utf8 replaces it.
  void string(std::string_view s);
  void number(int64_t v);

  size_t size() const { return size_; }
  // The text is the concatenation of the pieces, in order.
  const std::vector<std::string>& pieces() const { return pieces_; }
  std::vector<std::string> take_pieces() && { return std::move(pieces_); }
  // The whole text as one string, for small texts and for tests.
  std::string str() const;

 private:
  void escaped(std::string_view s);

  std::vector<std::string> pieces_;
  size_t size_ = 0;
};

}  // namespace lsp
