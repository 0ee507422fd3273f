// Built-in dense products, used where no BLAS is linked.
#ifndef OVRA_CORE_MYBLAS_H
#define OVRA_CORE_MYBLAS_H

#include <cstdint>

// P = alpha*A*B with A w-by-h, B h-by-c, P w-by-c, by column sweeps.
// P must not overlap A or B; its earlier content is never read.
void mat_mat(const double* A, const double* B, double* P, std::uint64_t w,
             std::uint64_t h, std::uint64_t c, double alpha);

// P = alpha*A'*B with A w-by-h, B w-by-c, P h-by-c, each entry a dot product
// over four running sums combined pairwise, then the last one to four terms.
void matT_mat(const double* A, const double* B, double* P, std::uint64_t w,
              std::uint64_t h, std::uint64_t c, double alpha);

#endif
