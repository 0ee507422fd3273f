// The polls of the driver's loop and the clocks of its progress lines.
#include "driver.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/time.h>
#endif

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

namespace {

// Microseconds of the wall clock from some fixed moment: the performance
// counter on Windows, the calendar clock (gettimeofday, which every glibc
// has) elsewhere.
long long wall_micros() {
#if defined(_WIN32)
  LARGE_INTEGER ticks, rate;
  if (!QueryPerformanceCounter(&ticks) || !QueryPerformanceFrequency(&rate) || rate.QuadPart <= 0)
    return 0;
  const long long whole = ticks.QuadPart / rate.QuadPart, part = ticks.QuadPart % rate.QuadPart;
  return whole * 1000000 + part * 1000000 / rate.QuadPart;
#else
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
#endif
}

}  // namespace

void LineClock::start() {
  if (wall_)
    wall_micros_ = wall_micros();
  else
    processor_ = std::clock();
}

double LineClock::seconds() const {
  if (!wall_) return seconds_since(processor_);
  const long long passed = wall_micros() - wall_micros_;
  return passed > 0 ? static_cast<double>(passed) / 1e6 : 0.0;
}

}  // namespace driver
