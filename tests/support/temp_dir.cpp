/*
 * Gives each TempDir a freshly created folder of its own under the system's temporary directory
 * and deletes it with its contents on destruction. It also holds whole-file read and write
 * helpers.
 */
#include "support/temp_dir.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace voxhall::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // The static atomic counter keeps names apart across TempDirs of one process, even across
  // threads; the process id keeps processes apart.
  static std::atomic<int> counter{0};
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("voxhall-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd() % 100000));
    std::error_code ec;
    // create_directory answers false when the name already exists, so the loop tries another name.
    if (fs::create_directory(path_, ec)) return;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace voxhall::testing
