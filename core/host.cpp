// The one hold of the host's BLAS at one thread, and the counts it gives back.
#include "host.h"

BlasHold::BlasHold(const ovra_host& host, int count)
    : host_(host), count_(count > 1 ? count : 0), held_(false) {
  again();
}

BlasHold::~BlasHold() { give_back(); }

void BlasHold::give_back() {
  if (held_) host_.set_blas_threads(count_);
  held_ = false;
}

void BlasHold::again() {
  if (count_ && !held_) host_.set_blas_threads(1);
  held_ = count_ != 0;
}

int step_hold_count(const ovra_host& host, std::uint64_t K) {
  if (!host.blas_each_step || !host.blas_threads || !host.set_blas_threads) return 0;
  const int n = host.blas_threads();
  return n > 1 && K >= static_cast<std::uint64_t>(n) ? n : 0;
}

int block_hold_count(const ovra_host& host) {
  if (!host.blas_threads || !host.set_blas_threads) return 0;
  const int n = host.blas_threads();
  return n >= 1 ? n : 0;
}
