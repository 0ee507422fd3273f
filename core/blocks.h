// The column-block schedule of a solver run: the columns are cut into
// blocks, and each worker runs the whole step on the blocks it takes, its
// own dgemm calls on them with the BLAS held at one thread for the whole
// run. Only the decisions and the progress line join the blocks, in block
// order. The cut depends on the problem alone, never on the number of
// threads, so a run by blocks gives the same bits for any thread count; a
// method plugs its step into the sweep as a task over one block.
#ifndef OVRA_CORE_BLOCKS_H
#define OVRA_CORE_BLOCKS_H

#include <atomic>
#include <cstdint>

#include "host.h"
#include "tuning.h"
#include "workers.h"

namespace blocks {

typedef std::uint64_t u64;

using namespace tuning;

// Columns [k0, k0 + width) of the K form block b = k0 / width; the last
// may be narrower.
struct Cut {
  u64 K, width, count;
};

// The cut of a run: width = ceil(K / kBlocksWanted), kept within
// [kLeastWidth, kMostWidth] columns, from K alone.
Cut cut_columns(u64 M, u64 N, u64 K);

// The steps a sweep takes where the stop on tol cannot come: at most
// kMostRounds, within kRoundWork. The bits are those of one step a sweep: no
// column depends on another.
std::int32_t sweep_rounds(u64 M, u64 N, u64 K);

// Doubles from one part's gradient block to the next: N*W, W the cut's
// width, rounded up to a multiple of 8.
u64 grad_stride(u64 M, u64 N, u64 K);

// The blocks rule: whether a run of maxiter iterations on these dimensions,
// with up to 'threads' threads, goes by blocks, where the BLAS can be held
// and has 'blas' threads (0: it cannot be held). It does when it iterates,
// has two threads or more and at least as many as the BLAS's, and its cut
// gives each thread kBlocksPerThread blocks or more.
bool by_blocks(std::int32_t maxiter, u64 M, u64 N, u64 K, unsigned threads, int blas);

// The BLAS's thread count where a run goes by blocks (the rule above, with
// the count block_hold_count gives, asked only where the rest holds), else 0.
int blocks_blas(const ovra_host& host, std::int32_t maxiter, u64 M, u64 N, u64 K,
                unsigned threads);

// A method's work on block b, columns [k0, k1), on the crew part 'part'
// (which picks the part's own scratch; what the block computes does not
// depend on it).
typedef void (*block_task)(void* context, unsigned part, u64 b, u64 k0, u64 k1);

// The blocks of one part of a sweep taken so far, on a cache line of its
// own.
struct alignas(64) Share {
  std::atomic<u64> taken;
};

// One pass over every block, shared out among the parts of a crew.
struct Sweep {
  Cut cut;
  block_task task;
  void* context;
  Share shares[kMostBlockParts];
};

// Runs sweep.task once on every block, on every part of the crew (on the
// calling thread alone when there is none); returns when all are done. Each
// part owns an even run of the blocks, the same one on every sweep, so that
// its blocks are still in its core's caches from the sweep before; a part
// that is through with its own takes the others' untaken blocks, one at a
// time.
void sweep_blocks(Crew* crew, Sweep& sweep);

}  // namespace blocks

#endif
