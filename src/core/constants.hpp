// Settings shared across modules that are not read from configuration.
#pragma once

namespace quenz_brolt::core::constants {

// The cross-process scan lock (vektan_sweeps): how long a waiter waits for
// it, how long it pauses between attempts while another process holds it,
// and the age beyond which a lock file counts as abandoned and is broken.
// A holder keeps the lock only for one read-merge-write of a document.
inline constexpr double LOCK_TIMEOUT_SECONDS = 30;
inline constexpr double LOCK_RETRY_INTERVAL_SECONDS = 0.1;
inline constexpr double STALE_LOCK_THRESHOLD_SECONDS = 60;

static_assert(LOCK_TIMEOUT_SECONDS >= 0 && LOCK_RETRY_INTERVAL_SECONDS >= 0 && STALE_LOCK_THRESHOLD_SECONDS >= 0);

}  // namespace quenz_brolt::core::constants
