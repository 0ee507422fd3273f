// The element-wise passes of a solver iteration, shared out among the
// workers of a call: the column steps with the shrinkage of x and the rule on
// e, and the masked residual with its lane sums for the stop test.
#ifndef OVRA_CORE_PASSES_H
#define OVRA_CORE_PASSES_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "host.h"
#include "keepm.h"
#include "tuning.h"
#include "workers.h"

namespace passes {

typedef std::uint64_t u64;
typedef std::int64_t i64;

using keepm::Hint;

// Two doubles, and two 64-bit masks, as the compiler's vector types: the
// passes over a whole column are written with them.
typedef double pair_d __attribute__((vector_size(16)));
typedef std::int64_t pair_m __attribute__((vector_size(16)));

// v[0], v[1] as a pair, and back.
inline pair_d load_pair(const double* v) {
  pair_d r;
  std::memcpy(&r, v, sizeof r);
  return r;
}

inline void store_pair(double* v, pair_d r) { std::memcpy(v, &r, sizeof r); }

// The bits of d and-ed with those of the mask: with a mask of all ones or
// zeros, the entries of d where it is all ones and +0.0 elsewhere.
inline pair_d masked(pair_d d, pair_m on) {
  pair_m bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits &= on;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The magnitudes of a pair, as std::fabs gives them: the sign bits cleared.
inline pair_d magnitude(pair_d d) {
  const pair_m no_sign = {INT64_MAX, INT64_MAX};
  return masked(d, no_sign);
}

using namespace tuning;

// What the parts of a solver call's element-wise passes share.
struct Passes {
  const double* y;
  double* x;
  double* e;
  const unsigned char* ind;
  const double* lambda2;
  double* resid;
  const double* grad;
  u64 M, N, K;
  double mi, shrink, factor;
  bool keep_m;
  char* scratch;     // the keep-m rule's, scratch_stride bytes for each part
  u64 scratch_stride;  // that takes columns, in the order they first take one
  Hint* hints;       // one per column of e
  double* sums;      // one lane sum per piece, when the pieces are shared
  u64 pieces;
  // Where the residual pass steps e as well: the next e goes to e_next, its
  // columns formed in each part's own column of M doubles.
  bool fused;
  bool step_e;       // whether this residual pass steps e
  bool e_stepped;    // whether the last residual pass stepped e: the steps leave it
  double* e_next;
  char* columns;
  u64 column_stride;
  std::atomic<u64>* next;  // the first unit (column or piece) not yet taken
  std::atomic<u64>* next_slot;  // the first scratch not yet given to a part
  int blas_count;          // what the column steps give the BLAS back (0: no hold)
  const ovra_host* host;
};

// Blocks of the masked residual of an M-by-K run.
u64 sum_pieces(u64 M, u64 K);

// The parts that the passes of a run are shared among: threads only for
// iterations, and no more than there are columns or pieces.
unsigned run_parts(std::int32_t maxiter, unsigned threads, u64 M, u64 K);

// Bytes of one part's keep-m slot for columns of M rows, a multiple of 64.
u64 keep_stride(u64 M);

// Bytes of what take_keep_scratch takes for a run of 'parts' parts.
u64 keep_take_bytes(u64 M, u64 K, unsigned parts);

// The keep-m rule's work memory for a run of 'parts' parts, from the host:
// a slot of *stride bytes for each part that can take columns (at most K),
// then a hint for each column, set to none (in *hints).
char* take_keep_scratch(const ovra_host& host, u64 M, u64 K, unsigned parts, u64* stride,
                         Hint** hints);

// The parts a run can take: the most, up to 'parts' and halving from there,
// whose take beyond a run on one thread can be had with kSpareBytes to
// spare, else 1 (the same bits for any count). That is the workers' stacks
// and state, the keep-m scratch of the further parts (keep_m), 'per_part'
// bytes for each further part and 'shared' bytes once, as the caller names
// them. Asked before the memory that depends on the parts is taken.
unsigned parts_at_hand(unsigned parts, u64 M, u64 K, bool keep_m, u64 per_part, u64 shared);

// Whether tol > 0.5 * norm(resid), decided from the lane sum of the same
// squares where its error bound settles it.
bool below_tol(double tol, double lanes, const double* resid, u64 M, u64 K);

// resid <- ind o (y - resid) - e over n entries, +0.0 where the mask
// excludes the entry; returns the sum of the new squares in eight lanes.
double mask_residual(const double* y, const double* e, const unsigned char* ind,
                     double* resid, u64 n);

// Column k of e, at ek, stepped with column k of p.resid and ruled, with
// this scratch for the keep-m rule.
void step_e_column(const Passes& p, u64 k, double* ek, double* scratch);

// The steps of columns [k0, k1) on the calling thread, with this scratch for
// the keep-m rule.
void step_columns(const Passes& p, u64 k0, u64 k1, double* scratch);

// A part's share of the column steps (a crew_task over Passes).
void step_part(void* context, unsigned part, unsigned parts);

// Runs a pass on every part of the crew, its units all untaken.
void run_pass(Crew* crew, crew_task task, Passes& p);

// The masked residual of the current x and e, on every part of the crew (on
// the calling thread when there is none); returns its lane sum. Where the
// pass steps e, the next e goes to e_next.
double residual_pass(Passes& p, Crew* crew);

// Puts the last finished e into the caller's array e, where the passes left
// it in the second buffer; that buffer then takes the next e again.
void settle_e(Passes& p, double* e, Crew* crew);

// The parts that a run planned for 'parts' runs on now: what the host
// asks for (host.workers_now), at least 1 and at most parts.
unsigned parts_now(const ovra_host& host, unsigned parts);

// The workers of a call, ended at the latest when the call is left, by an
// exception from the host too; with the memory and the parts to start them
// again after a join. The crew's memory is planned for 'parts' parts, and
// it runs on 'now' of them, as the host asks: where more than one part was
// planned there is a crew even of one part, so that the passes take the
// same path (and give the same bits) for any count.
struct CrewGuard {
  Crew* crew;
  void* memory;
  unsigned parts;
  unsigned now;
  CrewGuard(void* crew_memory, unsigned n, const ovra_host& host)
      : crew(nullptr), memory(crew_memory), parts(n), now(parts_now(host, n)) {
    restart();
  }
  CrewGuard(const CrewGuard&) = delete;
  CrewGuard& operator=(const CrewGuard&) = delete;
  void join() {
    if (crew) crew_join(crew);
    crew = nullptr;
  }
  // Starts the workers again after a join.
  void restart() {
    if (!crew && parts > 1) crew = crew_start(memory, now);
  }
  // Runs on the parts the host asks for from now on, the workers ended and
  // started again where the count changes; between passes only.
  void follow(const ovra_host& host) {
    if (parts <= 1 || !host.workers_now) return;
    const unsigned n = parts_now(host, parts);
    if (n == now) return;
    join();
    now = n;
    restart();
  }
  ~CrewGuard() { join(); }
};

}  // namespace passes

#endif
