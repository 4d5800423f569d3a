// BLAKE3: an incremental hasher for the three modes (hash, keyed hash and
// key derivation) with output of any length, and one-shot helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/blake3/src/compress.h"

namespace blake3 {
namespace detail {
struct Output;
}

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kKeyLen = 32;

using Digest = std::array<std::uint8_t, kOutLen>;
using Key = std::array<std::uint8_t, kKeyLen>;

// How whole chunks are compressed. Every backend gives the same bytes; the
// portable one runs everywhere.
enum class Backend : std::uint8_t { Portable, Avx2 };

bool backend_available(Backend backend);
// The fastest backend this processor runs.
Backend best_backend();
std::string_view backend_name(Backend backend);

// Feeds bytes in pieces of any size; the result equals hashing them joined.
// Finalising does not change the state, so more input may follow it.
class Hasher {
 public:
  // The plain hash.
  Hasher();
  // Keyed hashing with a 32-byte key.
  static Hasher new_keyed(const Key& key);
  // Key derivation: the context string fixes the purpose, the input that
  // follows is the key material.
  static Hasher new_derive_key(std::string_view context);

  Hasher& update(std::span<const std::uint8_t> input);
  Hasher& update(std::string_view input);

  // The first 32 bytes of the output.
  Digest finalize() const;
  // Fills out with the output from its start; any length.
  void finalize(std::span<std::uint8_t> out) const;
  // Fills out with the output from byte offset on.
  void finalize_from(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Back to the empty input, keeping the mode and key.
  void reset();

  // Chooses the backend for runs of whole chunks. False, and no change, when this
  // processor lacks it.
  [[nodiscard]] bool set_backend(Backend backend);
  Backend backend() const { return backend_; }

 private:
  Hasher(const detail::Words& key, std::uint8_t flags);

  std::size_t chunk_bytes() const { return blocks_done_ * detail::kBlockLen + block_len_; }
  void start_chunk(std::uint64_t counter);
  void absorb_into_chunk(const std::uint8_t* data, std::size_t len);
  std::size_t absorb_whole_chunks(const std::uint8_t* data, std::size_t count);
  void absorb_subtrees_avx2(const std::uint8_t* data, std::size_t count);
  void push_subtree(const detail::Words& cv, unsigned level, std::uint64_t chunks_done);
  detail::Output chunk_output() const;
  detail::Output root_output() const;

  detail::Words key_;
  std::uint8_t flags_;
  Backend backend_;

  // The chunk being filled: its chaining value so far, the block that is not
  // compressed yet (the last block of a chunk may need the end flag).
  detail::Words chunk_cv_;
  std::uint64_t chunk_counter_ = 0;
  std::array<std::uint8_t, detail::kBlockLen> block_{};
  std::uint8_t block_len_ = 0;
  std::uint8_t blocks_done_ = 0;

  // Roots of the complete subtrees left of the current chunk, largest
  // first; one per set bit of the chunk count, which never passes 2^54.
  std::array<detail::Words, 54> stack_{};
  std::uint8_t stack_len_ = 0;
};

Digest hash(std::span<const std::uint8_t> input);
Digest hash(std::string_view input);
Digest keyed_hash(const Key& key, std::span<const std::uint8_t> input);
Digest derive_key(std::string_view context, std::span<const std::uint8_t> material);

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace blake3
