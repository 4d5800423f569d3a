// Transitions of the store health byte; every change is one atomic swap or
// compare-and-swap, sequentially consistent.
#include "quarn-search/src/dbs/health.h"

#include "platform/log/src/log.h"

namespace quarn {

namespace {
// The enum values as raw bytes, so the atomic byte can be swapped with and compared against them
// directly.
constexpr std::uint8_t kPending = static_cast<std::uint8_t>(StoreHealthState::Pending);
constexpr std::uint8_t kReady = static_cast<std::uint8_t>(StoreHealthState::Ready);
constexpr std::uint8_t kUnhealthy = static_cast<std::uint8_t>(StoreHealthState::Unhealthy);
}  // namespace

SharedStoreHealth store_health_new() { return std::make_shared<StoreHealth>(); }

void mark_store_unhealthy(StoreHealth& health, std::string_view reason) {
  // The swap hands back the prior state, so among concurrent or repeated calls exactly one sees a
  // value other than unhealthy: ready to unhealthy logs, unhealthy to unhealthy stays silent.
  std::uint8_t previous = health.state.exchange(kUnhealthy);
  if (previous != kUnhealthy) logging::error(kLmdbTarget, "LMDB tracker marked unhealthy", {{"reason", reason}});
}

bool store_health_is_ready(const StoreHealth& health) { return health.state.load() == kReady; }

StoreHealthState store_health_state(const StoreHealth& health) {
  return static_cast<StoreHealthState>(health.state.load());
}

void mark_store_ready_if_pending(StoreHealth& health) {
  std::uint8_t expected = kPending;
  // When the state is not pending, the failed compare only writes the current state into expected,
  // so ready or unhealthy is left as it was.
  health.state.compare_exchange_strong(expected, kReady);
}

}  // namespace quarn
