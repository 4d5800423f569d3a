// The incremental hasher: 1 KiB chunks chained block by block, their values
// merged into a binary tree as chunks complete, and the root's output stream.
#include "platform/blake3/src/blake3.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace blake3 {

using detail::kBlockLen;
using detail::kChunkLen;
using detail::Words;

bool backend_available(Backend backend) {
  switch (backend) {
    case Backend::Avx2:
#ifdef BLAKE3_WITH_AVX2
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case Backend::Portable:
      return true;
  }
  return false;
}

Backend best_backend() {
  static const Backend best = backend_available(Backend::Avx2) ? Backend::Avx2 : Backend::Portable;
  return best;
}

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Avx2:
      return "avx2";
    case Backend::Portable:
      return "portable";
  }
  return "unknown";
}

namespace detail {

// A node that is not compressed yet: it becomes a chaining value when it has
// a parent, or the output stream when it is the root.
struct Output {
  Words cv;
  std::array<std::uint8_t, kBlockLen> block;
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  Words chaining_value() const {
    Words out = cv;
    detail::compress_in_place(out, block.data(), block_len, counter, flags);
    return out;
  }

  // Each root compression yields 64 bytes; its counter numbers the 64-byte
  // blocks of the stream, which is what makes the stream seekable.
  void root_bytes(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint64_t block_counter = offset / kBlockLen;
    std::size_t skip = offset % kBlockLen;
    std::uint8_t buf[kBlockLen];
    while (!out.empty()) {
      detail::compress_xof(cv, block.data(), block_len, block_counter, flags | detail::kRoot, buf);
      const std::size_t take = std::min(out.size(), kBlockLen - skip);
      std::memcpy(out.data(), buf + skip, take);
      out = out.subspan(take);
      skip = 0;
      ++block_counter;
    }
  }
};

}  // namespace detail

namespace {

using detail::Output;

Output parent_output(const Words& left, const Words& right, const Words& key, std::uint8_t flags) {
  Output out{key, {}, static_cast<std::uint8_t>(kBlockLen), 0, static_cast<std::uint8_t>(flags | detail::kParent)};
  detail::store_words(out.block.data(), left);
  detail::store_words(out.block.data() + 32, right);
  return out;
}

}  // namespace

Hasher::Hasher() : Hasher(detail::kIv, 0) {}

Hasher::Hasher(const Words& key, std::uint8_t flags) : key_(key), flags_(flags), backend_(best_backend()) {
  start_chunk(0);
}

Hasher Hasher::new_keyed(const Key& key) { return Hasher(detail::load_words(key.data()), detail::kKeyedHash); }

Hasher Hasher::new_derive_key(std::string_view context) {
  Hasher context_hasher(detail::kIv, detail::kDeriveKeyContext);
  context_hasher.update(context);
  const Digest context_key = context_hasher.finalize();
  return Hasher(detail::load_words(context_key.data()), detail::kDeriveKeyMaterial);
}

bool Hasher::set_backend(Backend backend) {
  if (!backend_available(backend)) return false;
  backend_ = backend;
  return true;
}

void Hasher::reset() {
  stack_len_ = 0;
  start_chunk(0);
}

void Hasher::start_chunk(std::uint64_t counter) {
  chunk_cv_ = key_;
  chunk_counter_ = counter;
  block_.fill(0);
  block_len_ = 0;
  blocks_done_ = 0;
}

Hasher& Hasher::update(std::string_view input) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Hasher& Hasher::update(std::span<const std::uint8_t> input) {
  const std::uint8_t* p = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    // A full chunk is closed only now that more input shows it is not the root.
    if (chunk_bytes() == kChunkLen) {
      push_subtree(chunk_output().chaining_value(), 0, chunk_counter_ + 1);
      start_chunk(chunk_counter_ + 1);
    }
    if (chunk_bytes() == 0 && left > kChunkLen) {
      // Whole chunks with input still behind them go straight to the backend.
      const std::size_t done = absorb_whole_chunks(p, (left - 1) / kChunkLen);
      p += done;
      left -= done;
      continue;
    }
    const std::size_t take = std::min(left, kChunkLen - chunk_bytes());
    absorb_into_chunk(p, take);
    p += take;
    left -= take;
  }
  return *this;
}

// Keeps the last block back, whole or not: only the end of input says
// whether it closes the chunk.
void Hasher::absorb_into_chunk(const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    if (block_len_ == kBlockLen) {
      const std::uint8_t start = blocks_done_ == 0 ? detail::kChunkStart : 0;
      detail::compress_in_place(chunk_cv_, block_.data(), kBlockLen, chunk_counter_, flags_ | start);
      ++blocks_done_;
      block_.fill(0);
      block_len_ = 0;
    }
    const std::size_t take = std::min<std::size_t>(len, kBlockLen - block_len_);
    std::memcpy(block_.data() + block_len_, data, take);
    block_len_ = static_cast<std::uint8_t>(block_len_ + take);
    data += take;
    len -= take;
  }
}

std::size_t Hasher::absorb_whole_chunks(const std::uint8_t* data, std::size_t count) {
  if (backend_ == Backend::Avx2) {
    absorb_subtrees_avx2(data, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      Words cv;
      detail::hash_chunks_portable(data + i * kChunkLen, 1, key_, chunk_counter_, flags_, &cv);
      push_subtree(cv, 0, chunk_counter_ + 1);
      ++chunk_counter_;
    }
  }
  start_chunk(chunk_counter_);
  return count * kChunkLen;
}

// Whole subtrees of up to 64 chunks, each starting at a multiple of its own
// size so that it is a node of the final tree; chunks and parents 8 at a time.
void Hasher::absorb_subtrees_avx2(const std::uint8_t* data, std::size_t count) {
  constexpr std::size_t kMaxChunks = 64;
  constexpr std::size_t kLanes = detail::kAvx2Lanes;
  Words cvs[kMaxChunks];
  while (count > 0) {
    std::uint64_t n = std::bit_floor(std::min<std::uint64_t>(count, kMaxChunks));
    if (chunk_counter_ != 0) n = std::min(n, chunk_counter_ & -chunk_counter_);
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
      detail::hash8_avx2(data + i * kChunkLen, key_, chunk_counter_ + i, flags_, cvs + i);
    detail::hash_chunks_portable(data + i * kChunkLen, n - i, key_, chunk_counter_ + i, flags_, cvs + i);
    unsigned level = 0;
    for (std::size_t width = n; width > 1; width /= 2, ++level) {
      std::size_t p = 0;
      for (; p + kLanes <= width / 2; p += kLanes)
        detail::hash8_parents_avx2(cvs + 2 * p, key_, flags_, cvs + p);
      for (; p < width / 2; ++p) cvs[p] = detail::parent_cv(cvs[2 * p], cvs[2 * p + 1], key_, flags_);
    }
    chunk_counter_ += n;
    push_subtree(cvs[0], level, chunk_counter_);
    data += n * kChunkLen;
    count -= n;
  }
}

// A subtree of 2^level chunks ending after chunks_done chunks. Equal
// neighbours merge: one merge per further trailing zero bit of the count.
void Hasher::push_subtree(const Words& cv, unsigned level, std::uint64_t chunks_done) {
  Words node = cv;
  for (chunks_done >>= level; (chunks_done & 1) == 0; chunks_done >>= 1) {
    --stack_len_;
    node = detail::parent_cv(stack_[stack_len_], node, key_, flags_);
  }
  stack_[stack_len_++] = node;
}

Output Hasher::chunk_output() const {
  const std::uint8_t start = blocks_done_ == 0 ? detail::kChunkStart : 0;
  return Output{chunk_cv_, block_, block_len_, chunk_counter_,
                static_cast<std::uint8_t>(flags_ | start | detail::kChunkEnd)};
}

// The current chunk folded into the subtrees to its left, right to left.
Output Hasher::root_output() const {
  Output node = chunk_output();
  for (std::size_t i = stack_len_; i > 0; --i) node = parent_output(stack_[i - 1], node.chaining_value(), key_, flags_);
  return node;
}

Digest Hasher::finalize() const {
  Digest d;
  finalize(d);
  return d;
}

void Hasher::finalize(std::span<std::uint8_t> out) const { finalize_from(0, out); }

void Hasher::finalize_from(std::uint64_t offset, std::span<std::uint8_t> out) const {
  root_output().root_bytes(offset, out);
}

Digest hash(std::span<const std::uint8_t> input) { return Hasher().update(input).finalize(); }

Digest hash(std::string_view input) { return Hasher().update(input).finalize(); }

Digest keyed_hash(const Key& key, std::span<const std::uint8_t> input) {
  return Hasher::new_keyed(key).update(input).finalize();
}

Digest derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  return Hasher::new_derive_key(context).update(material).finalize();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * bytes.size(), '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace blake3
