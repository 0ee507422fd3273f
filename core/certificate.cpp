// The certificate of a point, column by column, and its join.
#include "certificate.h"

#include <cmath>
#include <cstring>

#include "step.h"
#include "xgap.h"

namespace certificate {

namespace {

// a / b, with 0 / anything counting 0.
double ratio(double a, double b) { return a == 0.0 ? 0.0 : a / b; }

// The larger of two, NaN winning.
double larger(double a, double b) { return std::isnan(a) || a > b ? a : b; }

}  // namespace

void columns(const ovra_problem& pb, const double* x, const double* e, const double* r,
             const double* grad, u64 k0, u64 k1, double* ecol, double* keep_scratch,
             std::uint64_t* support, const Columns& out, const double* norms) {
  const u64 M = pb.M, N = pb.N, words = support_words(M);
  const bool keep_m = pb.rule == ovra_rule_keep_m;
  for (u64 k = k0; k < k1; ++k) {
    const double* xk = x + k * N;
    const double* ek = e + k * M;
    const double* rk = r + k * M;
    const double* gk = grad + (k - k0) * N;
    // The gap of x given e under the model of x, from theta, a multiple of
    // r (less its fit by the unpenalised atoms).
    double rr = 0.0;
    for (u64 i = 0; i < M; ++i) rr = rr + rk[i] * rk[i];
    const xgap::Model model{pb.A, M, N, pb.x_rule, pb.weights,
                            pb.lambda1_columns ? pb.lambda1_columns[k] : pb.lambda1, norms,
                            norms && N <= xgap::kGramMost ? norms + N : nullptr};
    const xgap::Column col{xk, rk, gk, pb.y + k * M, ek, pb.ind + k * M};
    const xgap::Gap x_gap = xgap::column(model, col, rr, ecol);
    out.gap[k] = x_gap.gap;
    double F = 0.5 * rr + x_gap.penalty;
    const double weight = pb.lambda2[k];
    // e' = rule(e + mi*r), the step's own rule on a copy.
    std::memcpy(ecol, ek, M * sizeof(double));
    step::e_column(ecol, rk, M, pb.mi, keep_m, weight, 2.0 * pb.mi, keep_scratch, nullptr);
    double change = 0.0, emax = 0.0, nnz = 0.0;
    bool moves = false, changed = false;
    std::uint64_t* bits = support + k * words;
    for (u64 w = 0; w < words; ++w) {
      std::uint64_t now = 0;
      const u64 i0 = w * 64, i1 = i0 + 64 < M ? i0 + 64 : M;
      for (u64 i = i0; i < i1; ++i) {
        const bool in = ek[i] != 0.0;
        change = larger(change, std::fabs(ecol[i] - ek[i]));
        emax = larger(emax, std::fabs(ek[i]));
        moves = moves || in != (ecol[i] != 0.0);
        now |= static_cast<std::uint64_t>(in) << (i - i0);
        nnz += in;
      }
      changed = changed || now != bits[w];
      bits[w] = now;
    }
    if (!keep_m && weight > 0.0 && nnz > 0.0) F = F + weight * nnz;
    out.F[k] = F;
    out.change[k] = change;
    out.emax[k] = emax;
    out.moves[k] = moves;
    out.changed[k] = changed;
  }
}

Result join(const Columns& c, u64 K) {
  double gap = 0.0, F = 0.0, worst = 0.0, change = 0.0, emax = 0.0;
  bool moves = false, changed = false;
  for (u64 k = 0; k < K; ++k) {
    gap = gap + c.gap[k];
    F = F + c.F[k];
    worst = larger(worst, ratio(c.gap[k], c.F[k]));
    change = larger(change, c.change[k]);
    emax = larger(emax, c.emax[k]);
    moves = moves || c.moves[k] != 0.0;
    changed = changed || c.changed[k] != 0.0;
  }
  return Result{ratio(gap, F), worst, ratio(change, emax), moves, changed};
}

}  // namespace certificate
