// The clocks of a test program, under the tests' control: they take the
// place of the C library's processor clock (clock) and wall clock
// (gettimeofday) for everything in the program, a plug-in loaded with
// dlopen included (the program comes first in the global scope, and exports
// them for it). Both read the one clock of the substitute host, in ticks of
// CLOCKS_PER_SEC.
#include <sys/time.h>

#include <ctime>

#include "subhost.h"

extern "C" clock_t clock(void) noexcept {
  return static_cast<clock_t>(subhost::read_clock());
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  const long ticks = subhost::read_wall_clock();
  tv->tv_sec = static_cast<time_t>(ticks / CLOCKS_PER_SEC);
  tv->tv_usec = static_cast<suseconds_t>(ticks % CLOCKS_PER_SEC * 1000000 / CLOCKS_PER_SEC);
  return 0;
}
