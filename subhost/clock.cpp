// The processor clock of a test program, under the tests' control: it takes
// the place of the C library's clock for everything in the program, a
// plug-in loaded with dlopen included (the program comes first in the
// global scope, and exports this clock for it).
#include <ctime>

#include "subhost.h"

extern "C" clock_t clock(void) noexcept {
  return static_cast<clock_t>(subhost::read_clock());
}
