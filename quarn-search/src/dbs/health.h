// The health byte every usage store shares with its clones: pending until its
// clean-up pass ends, then ready, and unhealthy for good once a map fills up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quarn {

enum class StoreHealthState : std::uint8_t { Pending = 0, Ready = 1, Unhealthy = 2 };

struct StoreHealth {
  std::atomic<std::uint8_t> state{static_cast<std::uint8_t>(StoreHealthState::Pending)};
};

using SharedStoreHealth = std::shared_ptr<StoreHealth>;

inline constexpr std::string_view kLmdbTarget = "quarn_search::dbs::lmdb";

inline constexpr std::string_view kReasonMapFullOnPut = "MDB_MAP_FULL on put";
inline constexpr std::string_view kReasonMapFullOnCommit = "MDB_MAP_FULL on commit";
inline constexpr std::string_view kReasonMapFullOnHistory = "MDB_MAP_FULL on history append";
inline constexpr std::string_view kReasonMapFullOnGrepHistory = "MDB_MAP_FULL on grep history append";

SharedStoreHealth store_health_new();

// Swaps the state to unhealthy; only the first call for a store logs the
// ERROR "LMDB tracker marked unhealthy" with its reason.
void mark_store_unhealthy(StoreHealth& health, std::string_view reason);

bool store_health_is_ready(const StoreHealth& health);
StoreHealthState store_health_state(const StoreHealth& health);

// Pending to ready by compare-and-swap, so an unhealthy mark set meanwhile
// is never overwritten.
void mark_store_ready_if_pending(StoreHealth& health);

}  // namespace quarn
