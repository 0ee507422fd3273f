// Built with OVRA_NO_INTERRUPT_POLL: the solver never asks the host about
// Ctrl-C, so an armed interrupt changes nothing.
#include <gtest/gtest.h>

#include <vector>

#include "ovracore.h"
#include "../solver_calls.h"
#include "subhost.h"

TEST(PollOff, NeverAsksTheHost) {
  const std::vector<double> A = {1, 2, 3, 4}, y = {1, -1, 2, 0};
  const std::vector<unsigned char> ind(4, 1);
  const std::vector<double> lambda2 = {1, 1};
  for (const char* approach : {"mterm", "hard"}) {
    std::vector<double> x(4, 0.0), e(4, 0.0);
    subhost::reset();
    subhost::interrupt_at_poll(1);
    EXPECT_NO_THROW(ovracore(A.data(), y.data(), x.data(), e.data(), ind.data(), 0.01,
                             lambda2.data(), 10, 2, 2, 2, -1, approach, 0.05, 0));
    EXPECT_EQ(subhost::interrupt_polls(), 0) << approach;
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations) << approach;
  }
  subhost::reset();
}
