#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace voxhall::platform {

void RandomBytes(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Waits only until the system's pool was first seeded, at boot.
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace voxhall::platform
