// The polls of the driver's loop and the clock of its progress lines.
#include "driver.h"

namespace driver {

std::int32_t polled_rounds(const ovra_host& host, std::int32_t it, std::int32_t rounds,
                           std::int32_t* polled, std::int32_t* interrupt_at) {
  for (std::int32_t j = 0; j < rounds; ++j) {
    const std::int32_t at = it + j;
    if (at == *interrupt_at) {
      rounds = j;
    } else if (at >= *polled) {
      if (host.interrupt_pending()) {
        *interrupt_at = at;
        rounds = j;
      } else {
        *polled = at + 1;
      }
    }
  }
  return rounds;
}

double seconds_since(std::clock_t reference) {
  return static_cast<double>(std::clock() - reference) / static_cast<double>(CLOCKS_PER_SEC);
}

}  // namespace driver
