// The solver's measured constants, each with what it was measured on. None
// of them changes a result: they decide how the work is shared out, how much
// memory a run may take beside the host's, and how often the host is asked.
#ifndef OVRA_CORE_TUNING_H
#define OVRA_CORE_TUNING_H

#include <cstddef>
#include <cstdint>

namespace tuning {

// ---- Threads over the whole arrays ----

// Element-wise work (entries of x and e) below which one thread is faster:
// waking the workers twice an iteration costs more than they save. Measured
// with OpenBLAS in Octave on 15 cores, where a pass of 15 parts takes some
// 40 to 80 us more than one of a single part, and two threads pay only from
// about 128K entries. Above it, each part gets at least kWorkPerPart.
const std::uint64_t kThreadedWork = 131072;
const std::uint64_t kWorkPerPart = 8192;

// Entries of x below which the accelerated momentum step of x runs on the
// calling thread alone: waking the workers would cost more than they save.
const std::uint64_t kThreadedX = kThreadedWork / 4;

// The most parts a pass is split into.
const unsigned kMostParts = 4096;

// Units of a pass handed out at a time, about this many to each part: a
// part whose thread wakes late, or shares its processor, takes fewer. What a
// unit computes does not depend on which part takes it.
const std::uint64_t kChunksPerPart = 8;

// Columns per part from which the residual pass also steps e, column by
// column: that saves reading e once more, but each part then needs whole
// columns. With OpenBLAS on 15 cores it paid at 4096x64x1024 (68 columns a
// part) and cost at 20000x100x32 (2 columns a part, and a third for some).
const std::uint64_t kFusedColumns = 4;

// Pauses the caller spends waiting for the other parts before it sleeps
// (some 250 us on current x86): they end within tens of microseconds of its
// own part, and waking it from sleep would cost as much again.
const int kCallerSpin = 8000;

// ---- Sums ----

// Entries of the masked residual whose squares are summed together, a piece
// of a column (or, for the whole-array pass, of the array); the pieces' sums
// are then added in order, so that a sum is the same however the pieces are
// shared among threads.
const std::uint64_t kSumPiece = 4096;

// ---- Memory ----

// Memory that a threaded call leaves free for the host and the BLAS beyond
// what it takes: where its workers' stacks cannot be had with this much to
// spare, it runs on one thread, and its second e needs as much again, at
// least, free beside it.
const std::uint64_t kSpareBytes = std::uint64_t(64) << 20;

// Address space that the stack of one worker takes: a small part of the
// system's default, ample for the solver's loops and the BLAS routines they
// call (some 22 KB measured with OpenBLAS sharing a daxpy among its threads).
const std::size_t kWorkerStack = 512 * 1024;

// Address space that the BLAS may take for each worker of a run by blocks,
// all calling it at once: Debian's OpenBLAS maps some 110 to 130 MB for each
// thread that is in a product (its buffers and the C library's heap for the
// thread). A run starts no more workers than can have it.
const std::uint64_t kBlasPerCaller = std::uint64_t(160) << 20;

// The most that the two further points of a run that goes ahead may take;
// beyond it a sweep takes one step.
const std::uint64_t kMostAheadBytes = std::uint64_t(256) << 20;

// ---- Column blocks ----

// The cut of a run: width = ceil(K / kBlocksWanted), kept within
// [kLeastWidth, kMostWidth] columns, from K alone.
const std::uint64_t kBlocksWanted = 64;
const std::uint64_t kLeastWidth = 32;
const std::uint64_t kMostWidth = 128;

// The most workers a run by blocks starts, whatever the thread budget:
// each calls the BLAS at once, and OpenBLAS has a fixed table of buffers for
// concurrent callers (two per thread of its build; Debian's has 64 threads).
const unsigned kMostBlockParts = 64;

// Each thread needs at least this many blocks, so that a late thread, or
// one slowed by other work, leaves few idle at the end of an iteration.
const std::uint64_t kBlocksPerThread = 4;

// Where the stop on tol cannot come (tol not above 0), a sweep takes each
// block through several steps, one after another while its columns are in
// cache: at most kMostRounds, and no more than keep a sweep within
// kRoundWork multiply-adds and entry steps (4MN + 16M a column a step), so
// that a Ctrl-C waits for little.
const std::int32_t kMostRounds = 8;
const double kRoundWork = 0x1p35;

// A run that goes ahead takes no more steps a sweep than the steps accepted
// since the last refusal over this: where refusals come every 20 steps or
// so, dropped steps and steps taken again would otherwise cost more than
// the sweeps save (1.14 to 1.24 times one step a sweep at 256x511x6000).
const std::int32_t kStreakShare = 8;

// ---- The certificate ----

// Accepted iterations from one check of the certificate to the next. A check
// takes one product A'*r and one pass over x, e and the gradient, 0.17 to
// 0.52 of an accelerated iteration on the benchmark's problems: every 20 at
// most 2.6% of an iteration, and a certified stop at most 19 iterations
// late.
const std::int32_t kCheckEvery = 20;

// The certificate's dual point on x's support (certificate.h) takes the Gram
// matrix A'*A, N*N doubles, where N is at most this (8 MB), formed no
// sooner than kGramAfter*N/K accepted iterations (times the parts by
// blocks, where one thread forms it): its M*N*N multiply-adds then cost at
// most 1/kGramAfter of the run's products so far, or at once where they are
// at most kGramFree (a tenth of a millisecond). A column's point is formed
// where its work (a solve of the support's order and the rows the mask
// leaves out) is at most kSupportWork*M*N multiply-adds (in scalar code a
// few iterations of that column) and the support is at most kMostSupport
// (its factor takes 2 MB a part). A check forms the points where their
// work (summed over the columns, from x's supports) is at most kSupportShare
// of the products of the accepted iterations since they were last formed,
// a multiply-add of their scalar code counted kScalarCost of a product's
// (measured: about 14 on 100x200x2000), or at most kSupportFree (some
// 0.1 ms): so they cost about 2% of a run (bench/check_cost.m), where at
// every check they cost up to twice a run of 200 iterations on
// 256x511x2500, and with 5% counted 8 times 10 to 20% on 100x200x2000.
const std::uint64_t kMostGramAtoms = 1024;
const std::uint64_t kMostSupport = 512;
const std::uint64_t kGramAfter = 20;
const double kGramFree = 262144.0;
const double kSupportWork = 16.0;
const double kSupportShare = 0.02;
const double kScalarCost = 16.0;
const double kSupportFree = 65536.0;
// A column's refitted point (certificate.h) takes at most this many solves
// (each after one atom leaves or joins x's support, the Gram matrix kept and
// only the new atom's entries summed), and its work is counted kRefitCost
// times that of the point on its support. Measured on the benchmark: 4, 8,
// 16, 32 and 64 solves took the hyperspectral 'Count', 0 problem to its
// certificate in 1,821, 900, 520, 40 and 40 iterations, the faces 'Count', 0
// in 1,261, 1,061, 900, 760 and 400.
const std::int32_t kRefitRounds = 64;
const double kRefitCost = 2.0;
// Beyond their budget, a check forms the points as a trial where x's
// support is the one of the last check in this share of the columns or
// more, at least 2*kCheckEvery accepted iterations after they were last
// formed, that wait doubling after each trial whose certificate fails: so
// trials cost a few of a run's iterations at most, while a run whose
// supports settle early is certified soon after.
const double kSettledShare = 0.9;
// A trial also asks that the last check's gap be at most this many times
// gaptol: a gaptol far below what the run reaches takes no trial.
const double kTrialReach = 1e6;
// A column whose gap is at most this share of gaptol times its F takes no
// dual point on its support and no refit in a check during the run: the
// certificate's sum does not need them there.
const double kFineShare = 0.25;

// ---- The keep-m rule ----

// Counts at most this large have their cut found in one pass that carries
// the largest magnitudes seen so far, in order.
const std::int64_t kSmallKeep = 16;

}  // namespace tuning

#endif
