/*
 * Fills the span from the system-preferred generator in chunks of at most 2^30 bytes, throwing on
 * the first failure status.
 */
#include "platform/random_bytes.h"

#include "platform/windows_support.h"

#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace voxhall::platform {

void RandomBytes(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The chunk bound keeps the count within ULONG's range.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
    }
    done += chunk;
  }
}

}  // namespace voxhall::platform
