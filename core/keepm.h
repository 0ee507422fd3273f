// The keep-m-largest selection of one column, and the hard clear it ends
// with; the solver and the shrinkage operators share them.
#ifndef OVRA_CORE_KEEPM_H
#define OVRA_CORE_KEEPM_H

#include <cstdint>

namespace keepm {

// What the rule for one column carries from one iteration to the next within
// a solver call: its last cut (0 when there is none to go by) and the
// relative half-width of the bracket to search around it next time.
struct Hint {
  double cut, width;
};

// Clears to +0.0 the entries of a run whose magnitude lies below thr.
void clear_below(double* v, std::int64_t n, double thr);

// The keep-m-largest rule on one column of rows entries, keeping the count
// lambda2[k] truncated as hard_threshold_mterm does. The scratch holds
// keep_scratch_bytes(rows) bytes; hint, when given, is the column's own from
// the iteration before.
void keep_largest_column(double* col, std::uint64_t rows, double count, double* scratch,
                  Hint* hint = nullptr);

// Scratch of a keep-m-largest rule over columns of rows entries, in bytes:
// room for rows doubles and then half as many again.
std::uint64_t keep_scratch_bytes(std::uint64_t rows);

}  // namespace keepm

#endif
