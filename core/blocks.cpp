// The column-block schedule: the cut, the rule for when a run goes by
// blocks, and the sweep over the blocks.
#include "blocks.h"

#include <algorithm>
#include <cmath>

namespace blocks {

Cut cut_columns(u64 M, u64 N, u64 K) {
  (void)M;
  (void)N;
  const u64 wanted = (K + kBlocksWanted - 1) / kBlocksWanted;
  const u64 width = std::min(kMostWidth, std::max(kLeastWidth, wanted));
  return Cut{K, width, (K + width - 1) / width};
}

u64 grad_stride(u64 M, u64 N, u64 K) { return (N * cut_columns(M, N, K).width + 7) / 8 * 8; }

std::int32_t sweep_rounds(u64 M, u64 N, u64 K) {
  const double work = static_cast<double>(K) * (4.0 * M * N + 16.0 * M);
  const double rounds = std::floor(kRoundWork / work);
  if (rounds >= kMostRounds) return kMostRounds;
  return rounds >= 1.0 ? static_cast<std::int32_t>(rounds) : 1;
}

bool by_blocks(std::int32_t maxiter, u64 M, u64 N, u64 K, unsigned threads, int blas) {
  if (maxiter <= 0 || blas < 1 || threads < 2 || threads < static_cast<unsigned>(blas))
    return false;
  const u64 parts = std::min(threads, kMostBlockParts);
  return cut_columns(M, N, K).count >= kBlocksPerThread * parts;
}

int blocks_blas(const ovra_host& host, std::int32_t maxiter, u64 M, u64 N, u64 K,
                unsigned threads) {
  // The BLAS is asked only where the rest of the rule holds.
  if (!by_blocks(maxiter, M, N, K, threads, 1)) return 0;
  const int blas = block_hold_count(host);
  return by_blocks(maxiter, M, N, K, threads, blas) ? blas : 0;
}

namespace {

// Runs on part 'part' the untaken blocks of the run that part 'owner'
// owns, one at a time, until none is left.
void take_run(Sweep& s, unsigned part, unsigned owner, unsigned parts) {
  const u64 from = s.cut.count * owner / parts, to = s.cut.count * (owner + 1) / parts;
  for (;;) {
    const u64 b = from + s.shares[owner].taken.fetch_add(1, std::memory_order_relaxed);
    if (b >= to) break;
    const u64 k0 = b * s.cut.width;
    s.task(s.context, part, b, k0, std::min(k0 + s.cut.width, s.cut.K));
  }
}

// A part's share of a sweep: its own run of blocks, then what is left of
// the others', from the next part on.
void sweep_part(void* context, unsigned part, unsigned parts) {
  Sweep& s = *static_cast<Sweep*>(context);
  for (unsigned i = 0; i < parts; ++i) take_run(s, part, (part + i) % parts, parts);
}

}  // namespace

void sweep_blocks(Crew* crew, Sweep& sweep) {
  for (Share& share : sweep.shares) share.taken.store(0, std::memory_order_relaxed);
  if (crew)
    crew_run(crew, sweep_part, &sweep);
  else
    sweep_part(&sweep, 0, 1);
}

}  // namespace blocks
