#pragma once

// Random variations of seed frames for the seeded random suites, which the AddressSanitizer
// tree runs to show that nothing reads or writes outside its buffer.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "echonet/MidDefs.h"

namespace velk::test {

// Draws `round`'s frame from the seeds into a whole 2048-byte frame buffer (zero after the
// datagram) and gives its length: 1 to 8 changes of bytes, counts, the rest of the buffer and
// the datagram's length.
class RandomFrames {
 public:
  RandomFrames(uint32_t seed, std::vector<std::vector<uint8_t>> seeds)
      : random_(seed), seeds_(std::move(seeds)) {}

  std::vector<uint8_t> Next(int round, int* length) {
    std::vector<uint8_t> frame(kMidFrameSize, 0);
    const auto& seed = seeds_[round % seeds_.size()];
    std::copy(seed.begin(), seed.end(), frame.begin());
    *length = static_cast<int>(seed.size());
    const int changes = 1 + round % 8;
    for (int i = 0; i < changes; ++i) {
      switch (Byte() % 4) {
        case 0:  // any byte of the frame
          frame[Byte() % std::max(*length, 12)] = Byte();
          break;
        case 1:  // a count or length byte
          frame[std::min(std::max(*length, 12) - 1, 11 + Byte() % 8)] = Byte();
          break;
        case 2:  // random bytes anywhere in the buffer
          for (int j = 0; j < 64; ++j) frame[offset_(random_)] = Byte();
          *length = std::max(*length, 1 + Byte() * 8);
          break;
        default:  // a shorter or longer datagram
          *length = Byte() % 40;
          break;
      }
    }
    return frame;
  }

  uint8_t Byte() { return static_cast<uint8_t>(byte_(random_)); }

 private:
  std::mt19937 random_;
  std::uniform_int_distribution<int> byte_{0, 255};
  std::uniform_int_distribution<int> offset_{0, kMidFrameSize - 1};
  std::vector<std::vector<uint8_t>> seeds_;
};

}  // namespace velk::test
