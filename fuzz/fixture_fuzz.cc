// The fixture runner over arbitrary fixture files.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "extract/fixtures.h"

namespace {

// Verdicts go to stdout; the fuzzer's own output is on stderr.
const int kQuiet = [] {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  return 0;
}();

// The runner takes paths: each input lives in one anonymous in-memory file.
std::string pathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kQuiet;
  int fd = memfd_create("fixture", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) ExtractFixtures::run({pathOf(fd)});
  close(fd);
  return 0;
}
