// Byte pairs as the content index sees them: bytes 32 to 126 folded to
// ASCII lower case, every other byte dropped, a pair coded as a·256 + b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

inline constexpr std::uint16_t kNoColumn = 65535;
inline constexpr std::size_t kPairCodeCount = 65536;

// 0 for a byte outside 32 to 126, else the byte in ASCII lower case.
inline constexpr std::uint8_t normalize_byte(std::uint8_t b) {
  if (b < 32 || b > 126) return 0;
  return (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b | 0x20) : b;
}

inline constexpr std::uint16_t pair_code(std::uint8_t first, std::uint8_t second) {
  return static_cast<std::uint16_t>((first << 8) | second);
}

// A set of pair codes, one bit each.
class PairCodeSet {
 public:
  // True when the code was not in the set yet.
  bool insert(std::uint16_t code) {
    std::uint64_t bit = std::uint64_t{1} << (code & 63);
    std::uint64_t& word = bits_[code >> 6];
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }
  void erase(std::uint16_t code) { bits_[code >> 6] &= ~(std::uint64_t{1} << (code & 63)); }

 private:
  std::uint64_t bits_[kPairCodeCount / 64] = {};
};

}  // namespace quarn
