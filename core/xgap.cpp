// The gap of a column of x under its model: the dual point's scale from the
// model's constraints, the projection that frees the unpenalised atoms, and
// the Frank-Wolfe gap on the simplex.
#include "xgap.h"

#include <cmath>

#include "operators.h"
#include "simplex.h"

namespace xgap {

void cholesky_solve(const double* L, u64 stride, u64 n, double* w) {
  for (u64 i = 0; i < n; ++i) {
    double v = w[i];
    for (u64 p = 0; p < i; ++p) v = v - L[i * stride + p] * w[p];
    w[i] = v / L[i * stride + i];
  }
  for (u64 i = n; i-- > 0;) {
    double v = w[i];
    for (u64 p = i + 1; p < n; ++p) v = v - L[p * stride + i] * w[p];
    w[i] = v / L[i * stride + i];
  }
}

namespace {

// A pivot of the unpenalised atoms' Gram matrix at or below this share of
// its diagonal entry counts as linear dependence.
const double kDependent = 1e-12;

// s lowered so that s * bound <= cap, for a bound that exceeds the cap (a
// NaN bound or cap makes s NaN).
void admit(double* s, double cap, double bound) {
  if (bound <= cap) return;
  const double q = cap / bound;
  *s = q < *s || std::isnan(q) ? q : *s;
}

// The sum over the column's included rows of a[i]*b[i], in storage order.
double masked_dot(const double* a, const double* b, const unsigned char* ind, u64 M) {
  double sum = 0.0;
  for (u64 i = 0; i < M; ++i)
    if (ind[i]) sum = sum + a[i] * b[i];
  return sum;
}

// The unpenalised atoms that the dual point may be made orthogonal to:
// weight 0 (every atom where lambda1 is 0), and under x >= 0 in x's
// support. Their indices go to atoms (at most kMostUnpenalised); returns
// how many, or kMostUnpenalised + 1 where there are more.
u64 unpenalised(const Model& m, const Column& c, u64* atoms) {
  const bool all = m.lambda1 == 0.0;
  if (!all && !m.weights) return 0;
  u64 v = 0;
  for (u64 n = 0; n < m.N; ++n) {
    if (!all && m.weights[n] != 0.0) continue;
    if (m.rule == ovra_x_nonnegative && !(c.x[n] > 0.0)) continue;
    if (v == kMostUnpenalised) return v + 1;
    atoms[v++] = n;
  }
  return v;
}

// The rows the column leaves out, how many.
u64 left_out(const unsigned char* ind, u64 M) {
  u64 out = 0;
  for (u64 i = 0; i < M; ++i) out += ind[i] == 0;
  return out;
}

// G(a, b) = A_a'*A_b over the column's included rows for the atoms, the
// lower triangle, v by v: from the Gram matrix of A where there is one,
// less the rows left out where they are few; else summed over the rows.
void masked_gram(const Model& m, const Column& c, const u64* atoms, u64 v, double* G) {
  const u64 M = m.M;
  const u64 out = m.gram ? left_out(c.ind, M) : M;
  if (m.gram && 2 * out <= M) {
    for (u64 a = 0; a < v; ++a)
      for (u64 b = 0; b <= a; ++b) G[a * v + b] = m.gram[atoms[a] * m.N + atoms[b]];
    for (u64 i = 0; out > 0 && i < M; ++i) {
      if (c.ind[i]) continue;
      for (u64 a = 0; a < v; ++a) {
        const double ra = m.A[i + atoms[a] * M];
        for (u64 b = 0; b <= a; ++b) G[a * v + b] = G[a * v + b] - ra * m.A[i + atoms[b] * M];
      }
    }
    return;
  }
  for (u64 a = 0; a < v; ++a)
    for (u64 b = 0; b <= a; ++b)
      G[a * v + b] = masked_dot(m.A + atoms[a] * M, m.A + atoms[b] * M, c.ind, M);
}

// z = the least-squares fit of the direction (c.r; A'*c.r in c.g) by the
// atoms on the column's included rows (+0 elsewhere), through the Cholesky
// factor of their Gram matrix there. An atom with no included entry other
// than 0 needs no fit and is dropped from atoms (*count counts those left).
// False where the others are linearly dependent there, or where a diagonal
// formed from the Gram matrix of A is too small to trust.
bool fit_by_atoms(const Model& m, const Column& c, u64* atoms, u64* count, double* z) {
  const u64 M = m.M, K = kMostUnpenalised;
  const u64 v0 = *count;
  double G[K * K], L[K * K], u[K];
  masked_gram(m, c, atoms, v0, G);
  bool keep[K];
  for (u64 a = 0; a < v0; ++a) {
    const double* Aa = m.A + atoms[a] * M;
    const double full = m.gram ? m.gram[atoms[a] * m.N + atoms[a]] : G[a * v0 + a];
    keep[a] = true;
    if (G[a * v0 + a] <= kDependent * full) {
      if (masked_dot(Aa, Aa, c.ind, M) != 0.0) return false;
      keep[a] = false;
    }
  }
  // The atoms kept, and their Gram matrix as L's, stride K.
  u64 v = 0;
  for (u64 a = 0; a < v0; ++a) {
    if (!keep[a]) continue;
    u64 b_kept = 0;
    for (u64 b = 0; b <= a; ++b)
      if (keep[b]) L[v * K + b_kept++] = G[a * v0 + b];
    atoms[v++] = atoms[a];
  }
  *count = v;
  if (v == 0) return true;
  // L*L' = G in place, row by row.
  for (u64 a = 0; a < v; ++a) {
    for (u64 b = 0; b <= a; ++b) {
      double sum = L[a * K + b];
      for (u64 j = 0; j < b; ++j) sum = sum - L[a * K + j] * L[b * K + j];
      if (a == b) {
        if (!(sum > kDependent * L[a * K + a])) return false;
        L[a * K + a] = std::sqrt(sum);
      } else {
        L[a * K + b] = sum / L[b * K + b];
      }
    }
  }
  // L*L'*coef = g of the atoms.
  for (u64 a = 0; a < v; ++a) u[a] = c.g[atoms[a]];
  cholesky_solve(L, K, v, u);
  for (u64 i = 0; i < M; ++i) z[i] = 0.0;
  for (u64 a = 0; a < v; ++a) {
    const double* Aa = m.A + atoms[a] * M;
    for (u64 i = 0; i < M; ++i) z[i] = z[i] + Aa[i] * u[a];
  }
  for (u64 i = 0; i < M; ++i)
    if (!c.ind[i]) z[i] = 0.0;
  return true;
}

// The scale s in [0, 1] that the model's constraints admit for theta = s*q,
// where A'*q lies within norms(n)*qz of g (qz = 0: A'*q = g); the atoms in
// 'atoms' have A_n'*q = 0 and need nothing.
double scale(const Model& m, const Column& c, const u64* atoms, u64 v, double qz) {
  const bool nonneg = m.rule == ovra_x_nonnegative;
  double s = 1.0;
  u64 next = 0;
  for (u64 n = 0; n < m.N; ++n) {
    if (next < v && atoms[next] == n) {
      ++next;
      continue;
    }
    const double cap = m.weights ? m.lambda1 * m.weights[n] : m.lambda1;
    double bound = nonneg ? c.g[n] : std::fabs(c.g[n]);
    // An atom of no included row has A_n'*q = g_n = 0 exactly.
    if (qz > 0.0 && !(c.g[n] == 0.0 && masked_dot(m.A + n * m.M, m.A + n * m.M, c.ind, m.M) == 0.0))
      bound = bound + m.norms[n] * qz;
    admit(&s, cap, bound);
  }
  return s;
}

}  // namespace

Gap column(const Model& m, const Column& c, double rr, double* scratch) {
  const u64 M = m.M, N = m.N;
  const std::int64_t n = static_cast<std::int64_t>(N);
  const double lambda1 = m.lambda1;
  if (m.rule == ovra_x_simplex) {
    const double penalty = m.weights ? lambda1 * ops::weighted_abs_sum(c.x, m.weights, n) : 0.0;
    return Gap{simplex::frank_wolfe_gap(c.x, c.g, m.weights, lambda1, N), penalty};
  }
  double x_abs = 0.0;
  if (m.weights) {
    x_abs = ops::weighted_abs_sum(c.x, m.weights, n);
  } else {
    for (u64 i = 0; i < N; ++i) x_abs = x_abs + std::fabs(c.x[i]);
  }
  const double penalty = lambda1 * x_abs;
  // The direction of the dual point, r unless another is handed in, and the
  // unpenalised atoms (a weight of 0, or a lambda1 of 0), where the model
  // frees them (norms given): theta is then s times the direction less its
  // fit by them.
  Column dual = c;
  if (c.theta) {
    dual.r = c.theta;
    dual.g = c.g_theta;
  }
  u64 atoms[kMostUnpenalised];
  u64 v = m.norms ? unpenalised(m, c, atoms) : 0;
  if (v > kMostUnpenalised || (v > 0 && !fit_by_atoms(m, dual, atoms, &v, scratch))) v = 0;
  if (v == 0 && !c.theta) {
    // theta = s*r: the gap in the form whose terms are each >= 0.
    const double s = scale(m, c, atoms, 0, 0.0);
    double terms = 0.0;
    for (u64 i = 0; i < N; ++i) {
      const double w = m.weights ? m.weights[i] : 1.0;
      const double t = lambda1 * w * std::fabs(c.x[i]) - s * c.x[i] * c.g[i];
      terms = terms + (t < 0.0 ? 0.0 : t);
    }
    return Gap{0.5 * (1.0 - s) * (1.0 - s) * rr + terms, penalty};
  }
  // theta = s*q, q = the direction d less z (z = 0 without unpenalised
  // atoms): P(x) - D(theta) = 1/2*||r - theta||^2 + penalty - s*x'*A'*q,
  // with x'*A'*q = x'*A'*d - (A*x)'*z on the mask.
  if (v == 0)
    for (u64 i = 0; i < M; ++i) scratch[i] = 0.0;
  const double* z = scratch;
  double zz = 0.0, fit_z = 0.0, xg = 0.0;
  for (u64 i = 0; i < M; ++i) {
    zz = zz + z[i] * z[i];
    if (c.ind[i]) fit_z = fit_z + ((c.y[i] - c.e[i]) - c.r[i]) * z[i];
  }
  for (u64 i = 0; i < N; ++i) xg = xg + c.x[i] * dual.g[i];
  const double s = scale(m, dual, atoms, v, std::sqrt(zz));
  double apart = 0.0;  // ||r - theta||^2
  for (u64 i = 0; i < M; ++i) {
    const double d = c.r[i] - s * (dual.r[i] - z[i]);
    apart = apart + d * d;
  }
  const double gap = 0.5 * apart + (penalty - s * (xg - fit_z));
  return Gap{gap < 0.0 ? 0.0 : gap, penalty};
}

bool needs_norms(const ovra_problem& pb) {
  return pb.x_rule != ovra_x_simplex &&
         (pb.x_rule == ovra_x_nonnegative || pb.weights || pb.lambda1_columns);
}

void gram(const double* A, u64 M, u64 N, double* G) {
  for (u64 a = 0; a < N; ++a)
    for (u64 b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (u64 i = 0; i < M; ++i) sum = sum + A[i + a * M] * A[i + b * M];
      G[a * N + b] = G[b * N + a] = sum;
    }
}

void column_norms(const double* A, u64 M, u64 N, double* norms) {
  for (u64 n = 0; n < N; ++n) {
    double sum = 0.0;
    for (u64 i = 0; i < M; ++i) sum = sum + A[i + n * M] * A[i + n * M];
    norms[n] = std::sqrt(sum);
  }
}

}  // namespace xgap
