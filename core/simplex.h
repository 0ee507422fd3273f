// The Euclidean projection of a column onto the simplex {x >= 0, sum(x) = 1},
// for coefficients that are abundances or mixing proportions.
#ifndef OVRA_CORE_SIMPLEX_H
#define OVRA_CORE_SIMPLEX_H

#include <cstdint>

namespace simplex {

// Doubles of scratch that project_column needs for a column of n entries.
inline std::uint64_t scratch_doubles(std::uint64_t n) { return n; }

// Replaces the column of n entries by its Euclidean projection onto the
// simplex, in place, with scratch_doubles(n) doubles of scratch from the
// caller (their contents on entry are never read). Entries outside the
// projection's support become +0.0.
//   - A column already on the simplex (every entry >= 0 and the sum in
//     storage order exactly 1) keeps its bits.
//   - A column with a NaN or an infinite entry becomes all NaN: it has no
//     projection, and the NaN carries on into the objective.
//   - n = 0 changes nothing; n = 1 gives the column (1).
// Works with the entries less the column's largest, so that no sum
// overflows and huge entries lose no more than their own rounding. Linear
// time on columns as the solver meets them (Michelot's method), and at worst
// O(n log n) (a sort); deterministic: the bits depend on the column (and
// the hint) alone. A hint, the point before the step (n entries, read
// only), speeds it up where its support is near the projection's: only the
// entries above the shift of that support are searched. Any hint gives the
// projection; the last bits may differ with it where an entry lies within
// rounding of the shift.
void project_column(double* col, std::uint64_t n, double* scratch,
                    const double* hint = nullptr);

// project_column on each of the cols columns of a rows-by-cols array, the
// scratch of one column reused for every column.
void project_columns(double* values, std::uint64_t rows, std::uint64_t cols,
                     double* scratch);

// The Frank-Wolfe gap of a column x of n entries on the simplex, with atr
// the column of A'*r at x (r the masked residual) and the linear cost
// t*cost (none where cost is null): with d = atr - t*cost, the sum in
// storage order of x_i*(max(d) - d_i), each term >= 0 on the simplex. It is
// the largest decrease of the objective's linearisation over the simplex: 0
// at the solution, and at least the objective less its least value in the
// convex case. n >= 1; a NaN in d or x gives a NaN.
double frank_wolfe_gap(const double* x, const double* atr, const double* cost, double t,
                       std::uint64_t n);

}  // namespace simplex

#endif
