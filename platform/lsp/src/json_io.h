// Decoding JSON values into plain records without exceptions: each decoder
// reports a shape mismatch as false, and ObjectReader names the field that
// failed so the error can say where.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lsp {

using Json = nlohmann::json;

// A non-string fails and leaves out as it was.
inline bool decode(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get_ref<const std::string&>();
  return true;
}

inline bool decode(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

// Values too large for int64 arrive as unsigned, so that case is checked first; each branch
// range-checks against Int, so 300 into uint8_t or -1 into an unsigned type fails, and a float
// such as 1.0 fails as neither integer kind.
template <class Int>
  requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
bool decode(const Json& j, Int& out) {
  if (j.is_number_unsigned()) {
    auto v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(v);
    return true;
  }
  if (j.is_number_integer()) {
    auto v = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<Int>::max()) return false;
    } else {
      if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return false;
    }
    out = static_cast<Int>(v);
    return true;
  }
  return false;
}

// Any JSON passes through unchanged, for fields kept as raw values.
inline bool decode(const Json& j, Json& out) {
  out = j;
  return true;
}

// Declared before they are defined so that nested containers, an optional of a vector or the
// reverse, resolve to these overloads.
template <class T>
bool decode(const Json& j, std::optional<T>& out);
template <class T>
bool decode(const Json& j, std::vector<T>& out);

// null decodes to an absent value.
template <class T>
bool decode(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  T v{};
  if (!decode(j, v)) return false;
  out = std::move(v);
  return true;
}

template <class T>
bool decode(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return false;
  // When an element fails, out keeps the elements decoded before it.
  out.clear();
  out.reserve(j.size());
  for (const auto& e : j) {
    T v{};
    if (!decode(e, v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

// Keeps a reference to the Json, which must outlive the reader. After the first failure every
// later call is a no-op, so error() reports the first field that failed and a chain needs one ok()
// check at its end.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& j) : j_(j), ok_(j.is_object()) {
    if (!ok_) error_ = "expected an object";
  }

  // The key must be present and decode.
  template <class T>
  ObjectReader& required(const char* key, T& out) {
    if (!ok_) return *this;
    auto it = j_.find(key);
    // Missing and undecodable are told apart in the message, which names the key.
    if (it == j_.end()) return fail(std::string("missing field `") + key + "`");
    if (!decode(*it, out)) return fail(std::string("invalid field `") + key + "`");
    return *this;
  }

  // An absent key leaves out unchanged; a present one must decode.
  template <class T>
  ObjectReader& optional(const char* key, T& out) {
    if (!ok_) return *this;
    auto it = j_.find(key);
    if (it == j_.end()) return *this;
    if (!decode(*it, out)) return fail(std::string("invalid field `") + key + "`");
    return *this;
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  ObjectReader& fail(std::string why) {
    ok_ = false;
    error_ = std::move(why);
    return *this;
  }

  const Json& j_;
  bool ok_;
  std::string error_;
};

}  // namespace lsp
