// Standard-input bytes: line framing, then command decoding of every line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Channel::decode(bytes);

  // The same bytes through the line reader, as the host would send them.
  int fds[2];
  if (pipe(fds) != 0) return 0;
  if (size < 60000 && write(fds[1], data, size) == static_cast<ssize_t>(size)) {
    close(fds[1]);
    Channel::LineReader reader(fds[0], 4096);
    while (auto line = reader.next()) Channel::decode(*line);
  } else {
    close(fds[1]);
  }
  close(fds[0]);
  return 0;
}
