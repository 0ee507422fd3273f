// The column-block mode of a solver run: the columns are cut into blocks,
// and each worker runs the whole iteration on the blocks it takes, its own
// dgemm calls on them with the BLAS held at one thread for the whole run.
// Only the stop test and the progress line join the blocks, in block order.
// The cut depends on the problem alone, never on the number of threads, so a
// run by blocks gives the same bits for any thread count; a method plugs its
// iteration into the driver as a task over one block.
#ifndef OVRA_CORE_BLOCKS_H
#define OVRA_CORE_BLOCKS_H

#include <atomic>
#include <cstdint>

#include "ovracore.h"
#include "workers.h"

namespace accel {
struct Step;
}

namespace blocks {

typedef std::uint64_t u64;

// Columns [k0, k0 + width) of the K form block b = k0 / width; the last
// may be narrower.
struct Cut {
  u64 K, width, count;
};

// The cut of a run: width = ceil(K / kBlocksWanted), kept within
// [kLeastWidth, kMostWidth] columns, from K alone.
const u64 kBlocksWanted = 64;
const u64 kLeastWidth = 32;
const u64 kMostWidth = 128;
Cut cut_columns(u64 M, u64 N, u64 K);

// The most workers a run by blocks starts, whatever the thread budget:
// each calls the BLAS at once, and OpenBLAS has a fixed table of buffers for
// concurrent callers (two per thread of its build; Debian's has 64 threads).
const unsigned kMostBlockParts = 64;

// Where the stop on tol cannot come (tol not above 0), a sweep of a plain
// run (and of an accelerated one that goes ahead) takes each block through
// several iterations, one after another while its columns are in cache: at most kMostRounds, and no more than keep a
// sweep within kRoundWork multiply-adds and entry steps (4MN + 16M a column
// an iteration), so that a Ctrl-C waits for little. The bits are those of
// one iteration a sweep: no column depends on another.
const std::int32_t kMostRounds = 8;
const double kRoundWork = 0x1p35;
std::int32_t sweep_rounds(u64 M, u64 N, u64 K);

// Doubles from one part's gradient block to the next: N*W, W the cut's
// width, rounded up to a multiple of 8.
u64 grad_stride(u64 M, u64 N, u64 K);

// Address space that the BLAS may take for each worker of a run by blocks,
// all calling it at once: Debian's OpenBLAS maps some 110 to 130 MB for each
// thread that is in a product (its buffers and the C library's heap for the
// thread). A run starts no more workers than can have it.
const u64 kBlasPerCaller = u64(160) << 20;

// Each thread needs at least this many blocks, so that a late thread, or
// one slowed by other work, leaves few idle at the end of an iteration.
const u64 kBlocksPerThread = 4;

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

// The accelerated iteration's steps by blocks, over the arrays of the
// accel::Step of each step of a sweep: each block takes the extrapolated
// residual, the gradient product, the steps of x and e from the extrapolated
// point, the forward product and the masked residual of the result with its
// column sums, for its columns alone, and then the next step of the sweep.
struct AccelRun {
  const accel::Step* plan;  // the steps of the sweep, in order
  std::int32_t rounds;      // how many of them each block takes
  double* grads;            // part i's gradient block at grads + i * grad_stride
  u64 grad_stride;          // doubles
  const double* A;
  const double* y;
  const unsigned char* ind;
  bool start;               // the starting residual of plan[0]'s accepted point only
  Sweep sweep;
};

// Sets up the sweep of an AccelRun over the cut of its problem.
void accel_blocks(AccelRun& run, u64 M, u64 N, u64 K);

// The masked residual of plan[0]'s accepted point by blocks, with its column
// sums in plan[0].r_lanes.
void accel_start(Crew* crew, AccelRun& run);

// The first run.rounds steps of run.plan by blocks, one sweep.
void accel_steps(Crew* crew, AccelRun& run);

// The twelve-input iteration by blocks, with the BLAS count that
// blocks_blas gave. Ends through the host's interrupt after a Ctrl-C, once
// the BLAS has its count back and no work memory is held.
void run_plain(const ovra_problem& problem, const ovra_point& point,
               const ovra_settings& settings, const ovra_host& host, int blas,
               ovra_report* report);

}  // namespace blocks

#endif
