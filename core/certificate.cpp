// The certificate of a point, column by column, and its join.
#include "certificate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "step.h"
#include "xgap.h"

namespace certificate {

namespace {

// a / b, with 0 / anything counting 0.
double ratio(double a, double b) { return a == 0.0 ? 0.0 : a / b; }

// The larger of two, NaN winning.
double larger(double a, double b) { return std::isnan(a) || a > b ? a : b; }

// The Cholesky factor L of C (t-by-t, row by row: C[i*t + j], j <= i) in
// place of that triangle, C kept in the strict upper one (C[j*t + i]) and
// diag. False where a pivot is not above a tiny share of its diagonal (C
// not positive definite, or NaN). Column by column, each entry's updates in
// the order of the atoms before it, so that the rows' updates run over
// contiguous entries; column holds t doubles of scratch.
bool cholesky(double* C, u64 t, double* diag, double* column) {
  for (u64 i = 0; i < t; ++i) {
    diag[i] = C[i * t + i];
    for (u64 j = 0; j < i; ++j) C[j * t + i] = C[i * t + j];
  }
  for (u64 j = 0; j < t; ++j) {
    const double v = C[j * t + j];
    if (!(v > 1e-12 * diag[j])) return false;
    const double pivot = std::sqrt(v);
    C[j * t + j] = pivot;
    for (u64 i = j + 1; i < t; ++i) column[i] = C[i * t + j] = C[i * t + j] / pivot;
    for (u64 i = j + 1; i < t; ++i) {
      double* Li = C + i * t;
      const double lij = column[i];
      for (u64 k = j + 1; k <= i; ++k) Li[k] = Li[k] - lij * column[k];
    }
  }
  return true;
}

// w'*C*w, C kept by cholesky in its strict upper triangle and diag.
double quadratic(const double* C, u64 t, const double* diag, const double* w) {
  double q = 0.0;
  for (u64 i = 0; i < t; ++i) {
    double v = 0.5 * diag[i] * w[i];
    for (u64 j = i + 1; j < t; ++j) v = v + C[i * t + j] * w[j];
    q = q + 2.0 * w[i] * v;
  }
  return q;
}

}  // namespace

double gap_of(double lambda1, const double* x, u64 N, double rr, const DualPoint& d) {
  double hmax = 0.0;
  for (u64 i = 0; i < N; ++i) hmax = larger(hmax, std::fabs(d.h[i]));
  const double s = hmax <= lambda1 ? 1.0 : lambda1 / hmax;
  // Each term >= 0: nothing lost to cancellation, and a term that rounding
  // leaves below 0 counts 0.
  double terms = 0.0;
  for (u64 i = 0; i < N; ++i) {
    const double t = lambda1 * std::fabs(x[i]) - s * x[i] * d.h[i];
    terms = terms + (t < 0.0 ? 0.0 : t);
  }
  const double u = 1.0 - s;
  double square = u * u * rr + 2.0 * s * u * d.rd + s * s * d.dd;
  if (square < 0.0) square = 0.0;
  return 0.5 * square + terms;
}

u64 support_most(u64 M, u64 N) {
  const u64 t = static_cast<u64>(std::cbrt(6.0 * tuning::kSupportWork * double(M) * double(N)));
  return std::min(std::min(t, tuning::kMostSupport), std::min(M, N));
}

// The multiply-adds of a solve of order t with m rows of correction, and
// whether they are within what a column's point may cost.
static double solve_work(u64 N, u64 t, u64 m) {
  const double T = double(t), R = double(m);
  return T * T * T / 6.0 + T * T * R / 2.0 + R * (T + double(N)) + double(N) * T;
}

// Whether row i of column k is in the fit: included by the mask and, where
// ek is given, off e's support.
static bool kept_row(const unsigned char* ind, const double* ek, u64 i) {
  return ind[i] != 0 && (!ek || ek[i] == 0.0);
}

// The rows of column k's correction (the fewer of those the fit leaves
// out and those it keeps), and whether they are the kept ones; where rows
// is given, the rows themselves.
static u64 correction_rows(const ovra_problem& pb, u64 k, const double* ek, bool* from_kept,
                           u64* rows = nullptr) {
  const unsigned char* ind = pb.ind + k * pb.M;
  u64 left = 0;
  for (u64 i = 0; i < pb.M; ++i) left += !kept_row(ind, ek, i);
  *from_kept = pb.M - left < left;
  if (rows) {
    u64 q = 0;
    for (u64 i = 0; i < pb.M; ++i)
      if (kept_row(ind, ek, i) == *from_kept) rows[q++] = i;
  }
  return *from_kept ? pb.M - left : left;
}

// The Gram matrix of the rows of a column that the fit includes, on the
// atoms idx (t of them), factored by cholesky: A'*A less the m rows of its
// correction, or summed over them where they are the kept ones.
static bool factor_support(const ovra_problem& pb, const double* gram, const u64* idx, u64 t,
                           const u64* rows, u64 m, bool from_kept, double* C, double* diag,
                           double* column) {
  const u64 M = pb.M, N = pb.N;
  const double* A = pb.A;
  const double sign = from_kept ? 1.0 : -1.0;
  // The rows' sums, row by row of the correction (each entry's terms in
  // the order of the rows), then the Gram matrix's entries beside them.
  for (u64 i = 0; i < t; ++i)
    for (u64 j = 0; j <= i; ++j) C[i * t + j] = 0.0;
  for (u64 p = 0; p < m; ++p) {
    for (u64 j = 0; j < t; ++j) column[j] = A[idx[j] * M + rows[p]];
    for (u64 i = 0; i < t; ++i) {
      double* Ci = C + i * t;
      const double ai = column[i];
      for (u64 j = 0; j <= i; ++j) Ci[j] = Ci[j] + ai * column[j];
    }
  }
  for (u64 i = 0; i < t; ++i)
    for (u64 j = 0; j <= i; ++j)
      C[i * t + j] = (from_kept ? 0.0 : gram[idx[i] + idx[j] * N]) + sign * C[i * t + j];
  return cholesky(C, t, diag, column);
}

// The Gram matrix of factor_support on the atoms idx (t of them) formed
// again from the one that C and diag keep beside their factor (t_old atoms,
// as cholesky leaves them), old[i] the earlier place of atom i or t_old for
// an atom new to it, whose entries are summed afresh over the rows; then
// factored. The same entries as factor_support forms, in fewer operations.
static bool refactor_support(const ovra_problem& pb, const double* gram, const u64* idx, u64 t,
                             const u64* old, u64 t_old, const u64* rows, u64 m, bool from_kept,
                             double* C, double* diag, double* next, double* column) {
  const u64 M = pb.M, N = pb.N;
  const double* A = pb.A;
  const double sign = from_kept ? 1.0 : -1.0;
  for (u64 i = 0; i < t; ++i)
    for (u64 j = 0; j <= i; ++j) {
      const u64 oi = old[i], oj = old[j];
      double c;
      if (oi < t_old && oj < t_old) {
        c = oi == oj ? diag[oi] : C[std::min(oi, oj) * t_old + std::max(oi, oj)];
      } else {
        const double* ai = A + idx[i] * M;
        const double* aj = A + idx[j] * M;
        double v = 0.0;
        for (u64 p = 0; p < m; ++p) v = v + ai[rows[p]] * aj[rows[p]];
        c = (from_kept ? 0.0 : gram[idx[i] + idx[j] * N]) + sign * v;
      }
      next[i * t + j] = c;
    }
  for (u64 i = 0; i < t; ++i)
    for (u64 j = 0; j <= i; ++j) C[i * t + j] = next[i * t + j];
  return cholesky(C, t, diag, column);
}

// v = G*w over the atoms idx (t of them), G the Gram matrix of the included
// rows as factor_support forms it (N values; u, m doubles, its scratch).
static void gram_times(const ovra_problem& pb, const double* gram, const u64* idx, u64 t,
                       const double* w, const u64* rows, u64 m, bool from_kept, double* u,
                       double* v) {
  const u64 M = pb.M, N = pb.N;
  const double* A = pb.A;
  const double sign = from_kept ? 1.0 : -1.0;
  for (u64 n = 0; n < N; ++n) v[n] = 0.0;
  if (!from_kept)
    for (u64 j = 0; j < t; ++j) {
      const double* column = gram + idx[j] * N;
      for (u64 n = 0; n < N; ++n) v[n] = v[n] + w[j] * column[n];
    }
  for (u64 p = 0; p < m; ++p) u[p] = 0.0;
  for (u64 j = 0; j < t; ++j) {
    const double* aj = A + idx[j] * M;
    for (u64 p = 0; p < m; ++p) u[p] = u[p] + aj[rows[p]] * w[j];
  }
  for (u64 n = 0; n < N; ++n) {
    const double* an = A + n * M;
    double x = 0.0;
    for (u64 p = 0; p < m; ++p) x = x + an[rows[p]] * u[p];
    v[n] = v[n] + sign * x;
  }
}

double support_work(const ovra_problem& pb, u64 k, const double* xk) {
  const u64 M = pb.M, N = pb.N;
  u64 t = 0;
  for (u64 i = 0; i < N; ++i) t += xk[i] != 0.0;
  if (t == 0 || t > support_most(M, N)) return 0.0;
  bool from_kept;
  const double work = solve_work(N, t, correction_rows(pb, k, nullptr, &from_kept));
  return work > tuning::kSupportWork * double(M) * double(N) ? 0.0 : work;
}

// The scratch of a dual point on x's support (support_scratch_doubles, the
// refitted point's beyond it): the Gram matrix and its factor, their
// diagonal, the solve, the support, A'*theta, A_T*w over the correction
// rows and those rows.
struct PointScratch {
  double *C, *diag, *w, *h, *u;
  u64 *idx, *rows;
  PointScratch(double* scratch, u64 M, u64 N) {
    const u64 most = support_most(M, N);
    C = scratch;
    diag = C + most * most;
    w = diag + most;
    idx = reinterpret_cast<u64*>(w + most);
    h = w + 2 * most;
    u = h + N;
    rows = reinterpret_cast<u64*>(u + M / 2);
  }
};

bool support_point(const ovra_problem& pb, const double* gram, u64 k, const double* xk,
                   const double* gk, double* scratch, DualPoint* out) {
  const u64 M = pb.M, N = pb.N, most = support_most(M, N);
  const PointScratch p(scratch, M, N);
  double *C = p.C, *diag = p.diag, *w = p.w, *h = p.h, *u = p.u;
  u64 *idx = p.idx, *rows = p.rows;
  u64 t = 0;
  for (u64 i = 0; i < N; ++i)
    if (xk[i] != 0.0) {
      if (t == most) return false;
      idx[t++] = i;
    }
  if (t == 0) return false;
  // The Gram matrix of the included rows: A'*A less the rows left out, or
  // summed over the rows kept where they are fewer.
  bool from_kept;
  const u64 m = correction_rows(pb, k, nullptr, &from_kept, rows);
  if (solve_work(N, t, m) > tuning::kSupportWork * double(M) * double(N)) return false;
  if (!factor_support(pb, gram, idx, t, rows, m, from_kept, C, diag, w)) return false;
  for (u64 j = 0; j < t; ++j) w[j] = gk[idx[j]] - pb.lambda1 * (xk[idx[j]] > 0.0 ? 1.0 : -1.0);
  xgap::cholesky_solve(C, t, t, w);
  double rd = 0.0;
  for (u64 j = 0; j < t; ++j) rd = rd + gk[idx[j]] * w[j];
  // h = g - (A'*A)_{:,T} w over the included rows: the columns of A'*A,
  // and A'*u over the rows of the correction, u = A_T*w there.
  gram_times(pb, gram, idx, t, w, rows, m, from_kept, u, h);
  for (u64 n = 0; n < N; ++n) h[n] = gk[n] - h[n];
  *out = DualPoint{h, rd, quadratic(C, t, diag, w)};
  return true;
}

// The first solve's dual point theta = r_left - A_T*w (r_left: r off e's
// support S, h = A'*r_left, v = G*w), for the gap of the column's x
// itself: r - theta is r on S (rS2 = its square) and A_T*w off it. Its
// A'*theta lies in h1.
static DualPoint first_dual(const double* h, const double* v, const double* w, const u64* idx,
                            u64 t, u64 N, double rS2, const double* C, const double* diag,
                            double* h1) {
  double hw = 0.0;
  for (u64 j = 0; j < t; ++j) hw = hw + h[idx[j]] * w[j];
  for (u64 n = 0; n < N; ++n) h1[n] = h[n] - v[n];
  return DualPoint{h1, rS2 + hw, rS2 + quadratic(C, t, diag, w)};
}

// x's support T of xk (N values) in idx with its signs in sg, xk copied to
// xc: T's size, or most + 1 where it is larger than most.
static u64 support_of(const double* xk, u64 N, u64 most, double* xc, u64* idx, double* sg) {
  u64 t = 0;
  for (u64 i = 0; i < N; ++i) {
    xc[i] = xk[i];
    if (xk[i] != 0.0) {
      if (t == most) return most + 1;
      idx[t] = i;
      sg[t++] = xk[i] > 0.0 ? 1.0 : -1.0;
    }
  }
  return t;
}

// The place in T (idx, t atoms of signs sg) of the first atom that the step
// w would take to 0 or past it, and in alpha the share of the step that
// reaches it; t where none.
static u64 first_flip(const double* xc, const u64* idx, const double* sg, const double* w, u64 t,
                      double* alpha) {
  u64 at = t;
  for (u64 j = 0; j < t; ++j) {
    const double now = xc[idx[j]], next = now + w[j];
    if (next * sg[j] <= 0.0) {
      const double a = now / (now - next);
      if (at == t || a < *alpha) *alpha = a, at = j;
    }
  }
  return at;
}

// x on T moved by a*w, and h = A'*r with it (v = G*w, N values).
static void move_along(double* xc, const u64* idx, const double* w, u64 t, double* h,
                       const double* v, u64 N, double a) {
  for (u64 j = 0; j < t; ++j) xc[idx[j]] = xc[idx[j]] + a * w[j];
  for (u64 n = 0; n < N; ++n) h[n] = h[n] - a * v[n];
}

// The atom at 0 whose |h| is the most above lambda1, N where none is.
static u64 most_over(const double* xc, const double* h, u64 N, double lambda1) {
  double worst = lambda1;
  u64 join = N;
  for (u64 n = 0; n < N; ++n)
    if (xc[n] == 0.0 && std::fabs(h[n]) > worst) worst = std::fabs(h[n]), join = n;
  return join;
}

// The refitted point x of column k: e (et) takes the residual on its
// support S, and rho the masked residual of the rows left (0 on S).
static void refitted_point(const ovra_problem& pb, u64 k, const double* x, const double* ek,
                           double* et, double* rho, Refit* out) {
  const u64 M = pb.M, N = pb.N;
  const unsigned char* ind = pb.ind + k * M;
  const double* y = pb.y + k * M;
  for (u64 i = 0; i < M; ++i) rho[i] = 0.0;
  for (u64 n = 0; n < N; ++n)
    if (x[n] != 0.0) {
      const double* an = pb.A + n * M;
      for (u64 i = 0; i < M; ++i) rho[i] = rho[i] + an[i] * x[n];
    }
  double rr = 0.0;
  for (u64 i = 0; i < M; ++i) {
    const double fit = rho[i];
    et[i] = ek[i];
    rho[i] = 0.0;
    if (ind[i] == 0) continue;
    if (ek[i] != 0.0) {
      et[i] = y[i] - fit;
    } else {
      rho[i] = y[i] - ek[i] - fit;
      rr = rr + rho[i] * rho[i];
    }
  }
  out->x = x;
  out->e = et;
  out->r = rho;
  out->rr = rr;
}

bool refit(const ovra_problem& pb, const double* gram, u64 k, const double* xk, const double* ek,
           const double* rk, const double* gk, bool solved, double* scratch, Refit* out) {
  const u64 M = pb.M, N = pb.N, most = support_most(M, N);
  const unsigned char* ind = pb.ind + k * M;
  const double* A = pb.A;
  const double lambda1 = pb.lambda1;
  // support_point's scratch (its factor, solve and dual point where solved
  // says that it formed them for this column), then the refitted point's.
  const PointScratch p(scratch, M, N);
  double *C = p.C, *diag = p.diag, *w = p.w, *u = p.u;
  u64 *idx = p.idx, *rows = p.rows;
  const double* h_point = p.h;
  double* sg = scratch + (support_scratch_doubles(M, N) - refit_doubles(M, N, most));
  double* xc = sg + most;
  double* h = xc + N;
  double* v = h + N;
  double* h1 = v + N;
  double* rho = h1 + N;
  double* et = rho + M;
  double* next = et + M;                              // most*most
  u64* old = reinterpret_cast<u64*>(next + most * most);  // most
  // The rows left in the fit: included, and off e's support S.
  u64 on_e = 0;
  double rS2 = 0.0;
  for (u64 i = 0; i < M; ++i)
    if (ind[i] != 0 && ek[i] != 0.0) {
      ++on_e;
      rS2 = rS2 + rk[i] * rk[i];
    }
  solved = solved && on_e == 0;
  bool from_kept;
  const u64 m = correction_rows(pb, k, ek, &from_kept, rows);
  // h = A'*r over the rows left.
  for (u64 n = 0; n < N; ++n) h[n] = gk[n];
  for (u64 i = 0; i < M && on_e > 0; ++i)
    if (ind[i] != 0 && ek[i] != 0.0)
      for (u64 n = 0; n < N; ++n) h[n] = h[n] - A[n * M + i] * rk[i];
  const u64 support = support_of(xk, N, most, xc, idx, sg);
  if (support == 0 || support > most) return false;
  u64 t = support;
  out->point = false;
  bool formed = false;
  // Where the last factor was of T before its last change (t_old atoms, -1
  // none): the atom that left it at place left_at (the last one taken
  // there), or the one that joined it at its end (left_at = t).
  std::int64_t t_old = solved ? static_cast<std::int64_t>(t) : -1;
  u64 left_at = t;
  for (std::int32_t round = 0; round < tuning::kRefitRounds && t > 0; ++round) {
    if (round > 0 || !solved) {
      if (solve_work(N, t, m) > tuning::kSupportWork * double(M) * double(N)) break;
      bool factored;
      if (t_old < 0) {
        factored = factor_support(pb, gram, idx, t, rows, m, from_kept, C, diag, w);
      } else {
        const u64 to = static_cast<u64>(t_old);
        for (u64 i = 0; i < t; ++i) old[i] = i < to ? i : to;
        if (t < to && left_at < t) old[left_at] = to - 1;
        factored = refactor_support(pb, gram, idx, t, old, to, rows, m, from_kept, C, diag,
                                    next, w);
      }
      if (!factored) break;
      t_old = static_cast<std::int64_t>(t);
      for (u64 j = 0; j < t; ++j) w[j] = h[idx[j]] - lambda1 * sg[j];
      xgap::cholesky_solve(C, t, t, w);
      gram_times(pb, gram, idx, t, w, rows, m, from_kept, u, v);
    } else {
      for (u64 n = 0; n < N; ++n) v[n] = gk[n] - h_point[n];
    }
    if (round == 0) {
      out->first = first_dual(h, v, w, idx, t, N, rS2, C, diag, h1);
      formed = true;
    }
    // As far as the first atom that would change its sign, which leaves T.
    double alpha = 1.0;
    const u64 at = first_flip(xc, idx, sg, w, t, &alpha);
    if (at < t) {
      move_along(xc, idx, w, t, h, v, N, alpha);
      xc[idx[at]] = 0.0;
      idx[at] = idx[t - 1];
      sg[at] = sg[t - 1];
      left_at = at;
      --t;
      out->point = false;
      continue;
    }
    move_along(xc, idx, w, t, h, v, N, 1.0);
    out->point = true;
    // The atom off T that breaks its bound the most joins it.
    const u64 join = most_over(xc, h, N, lambda1);
    if (join == N || round + 1 == tuning::kRefitRounds || t == most) break;
    idx[t] = join;
    sg[t++] = h[join] > 0.0 ? 1.0 : -1.0;
    left_at = t;
  }
  if (!formed) return false;
  if (out->point) {
    refitted_point(pb, k, xc, ek, et, rho, out);
    out->h = h;
  }
  return true;
}

namespace {

// e's fixed-point figures of a column: the rule applied to a copy of
// e + mi*r in ecol, its largest move, max|e|, whether it moves e's
// support, and e's nonzeros; where bits is set, whether e's support differs
// from the one stored there, which it then replaces.
struct EFigures {
  double change, emax, nnz;
  bool moves, changed;
};
EFigures e_figures(const ovra_problem& pb, u64 k, const double* ek, const double* rk,
                   double* ecol, double* keep_scratch, std::uint64_t* bits) {
  const u64 M = pb.M, words = support_words(M);
  const bool keep_m = pb.rule == ovra_rule_keep_m;
  // e' = rule(e + mi*r), the step's own rule on a copy.
  std::memcpy(ecol, ek, M * sizeof(double));
  step::e_column(ecol, rk, M, pb.mi, keep_m, pb.lambda2[k], 2.0 * pb.mi, keep_scratch, nullptr);
  EFigures f{0.0, 0.0, 0.0, false, false};
  for (u64 w = 0; w < words; ++w) {
    std::uint64_t now = 0;
    const u64 i0 = w * 64, i1 = i0 + 64 < M ? i0 + 64 : M;
    for (u64 i = i0; i < i1; ++i) {
      const bool in = ek[i] != 0.0;
      f.change = larger(f.change, std::fabs(ecol[i] - ek[i]));
      f.emax = larger(f.emax, std::fabs(ek[i]));
      f.moves = f.moves || in != (ecol[i] != 0.0);
      now |= static_cast<std::uint64_t>(in) << (i - i0);
      f.nnz += in;
    }
    if (bits) {
      f.changed = f.changed || now != bits[w];
      bits[w] = now;
    }
  }
  return f;
}

// The e term of F: the threshold rule's weight for each entry of e.
double e_term(const ovra_problem& pb, u64 k, double nnz) {
  const double weight = pb.lambda2[k];
  return pb.rule != ovra_rule_keep_m && weight > 0.0 && nnz > 0.0 ? weight * nnz : 0.0;
}

}  // namespace

// Word w of the support of v (n values), one bit an entry.
static std::uint64_t support_bits(const double* v, u64 n, u64 w) {
  std::uint64_t bits = 0;
  const u64 i0 = w * 64, i1 = i0 + 64 < n ? i0 + 64 : n;
  for (u64 i = i0; i < i1; ++i) bits |= static_cast<std::uint64_t>(v[i] != 0.0) << (i - i0);
  return bits;
}

u64 settled_columns(const double* x, const std::uint64_t* support, u64 M, u64 N, u64 K) {
  const u64 words = column_words(M, N);
  u64 settled = 0;
  for (u64 k = 0; k < K; ++k) {
    const std::uint64_t* bits = support + k * words + support_words(M);
    bool same = true;
    for (u64 w = 0; w < support_words(N) && same; ++w) same = support_bits(x + k * N, N, w) == bits[w];
    settled += same;
  }
  return settled;
}

// Column k's dual point on x's support (solved: formed) and its refitted
// point (true: formed). Where e is 0 on the included rows the refit's first
// solve is that point; elsewhere, during the run, the refit's first solve
// over the rows off e's support gives the column's dual point instead (one
// solve less), and the run's last check forms the point on x's support.
static bool support_points(const ovra_problem& pb, const Dual& dual, u64 k, const double* xk,
                           const double* ek, const double* rk, const double* gk, bool* solved,
                           DualPoint* on_support, Refit* fit) {
  const u64 M = pb.M;
  bool on_e = false;
  for (u64 i = 0; i < M && !on_e && dual.gaptol > 0.0; ++i)
    on_e = pb.ind[k * M + i] != 0 && ek[i] != 0.0;
  *solved = !on_e && support_point(pb, dual.gram, k, xk, gk, dual.scratch, on_support);
  fit->point = false;
  return refit(pb, dual.gram, k, xk, ek, rk, gk, *solved, dual.scratch, fit);
}

void columns(const ovra_problem& pb, const double* x, const double* e, const double* r,
             const double* grad, u64 k0, u64 k1, double* ecol, double* keep_scratch,
             const Dual& dual, std::uint64_t* support, const Columns& out,
             const double* norms) {
  const u64 M = pb.M, N = pb.N, words = column_words(M, N);
  const double nan = std::nan("");
  for (u64 k = k0; k < k1; ++k) {
    const double* xk = x + k * N;
    const double* ek = e + k * M;
    const double* rk = r + k * M;
    const double* gk = grad + (k - k0) * N;
    // A pass that writes the refitted columns forms again only those that
    // the check it follows took, as that check formed them, and writes them.
    if (dual.write_x) {
      Refit fit;
      DualPoint on_support;
      bool solved;
      if (refit_taken(out, k) &&
          support_points(pb, dual, k, xk, ek, rk, gk, &solved, &on_support, &fit) && fit.point) {
        std::memcpy(dual.write_x + k * N, fit.x, N * sizeof(double));
        std::memcpy(dual.write_e + k * M, fit.e, M * sizeof(double));
        std::memcpy(dual.write_r + k * M, fit.r, M * sizeof(double));
      }
      continue;
    }
    // The gap of x given e under the model of x, from theta, a multiple of
    // r (less its fit by the unpenalised atoms).
    double rr = 0.0;
    for (u64 i = 0; i < M; ++i) rr = rr + rk[i] * rk[i];
    const double lambda1 = pb.lambda1_columns ? pb.lambda1_columns[k] : pb.lambda1;
    const xgap::Model model{pb.A, M, N, pb.x_rule, pb.weights, lambda1, norms,
                            norms && N <= xgap::kGramMost ? norms + N : nullptr};
    const xgap::Column col{xk, rk, gk, pb.y + k * M, ek, pb.ind + k * M};
    const xgap::Gap x_gap = xgap::column(model, col, rr, ecol);
    double gap = x_gap.gap;
    out.residual_gap[k] = gap;
    // Any feasible dual point bounds the gap: under the masked Lasso, the
    // lower of that one, the point on x's support and the first solve of
    // the refit.
    out.refit_gap[k] = nan;
    Refit fit;
    fit.point = false;
    bool refitted = false;
    const bool fine = gap <= tuning::kFineShare * dual.gaptol * (0.5 * rr + x_gap.penalty);
    if (dual.gram && on_support_applies(pb) && !fine) {
      DualPoint on_support;
      bool solved;
      refitted = support_points(pb, dual, k, xk, ek, rk, gk, &solved, &on_support, &fit);
      if (solved) {
        const double tighter = gap_of(lambda1, xk, N, rr, on_support);
        if (tighter < gap) gap = tighter;
      }
      if (refitted && !solved) {
        const double tighter = gap_of(lambda1, xk, N, rr, fit.first);
        if (tighter < gap) gap = tighter;
      }
    }
    out.gap[k] = gap;
    const EFigures f = e_figures(pb, k, ek, rk, ecol, keep_scratch, support + k * words);
    out.F[k] = 0.5 * rr + x_gap.penalty + e_term(pb, k, f.nnz);
    out.change[k] = f.change;
    out.emax[k] = f.emax;
    out.moves[k] = f.moves;
    out.changed[k] = f.changed;
    std::uint64_t* x_bits = support + k * words + support_words(M);
    for (u64 w = 0; w < support_words(N); ++w) x_bits[w] = support_bits(xk, N, w);
    // The refitted point's figures, and the point itself where it is taken.
    if (refitted && fit.point) {
      double penalty = 0.0;
      for (u64 n = 0; n < N; ++n) penalty = penalty + std::fabs(fit.x[n]);
      const EFigures g = e_figures(pb, k, fit.e, fit.r, ecol, keep_scratch, nullptr);
      // The refitted point is the solution to rounding, so its gap is
      // counted no lower than rounding's share of its F.
      out.refit_F[k] = 0.5 * fit.rr + lambda1 * penalty + e_term(pb, k, g.nnz);
      out.refit_gap[k] =
          std::max(gap_of(lambda1, fit.x, N, fit.rr, DualPoint{fit.h, 0.0, 0.0}),
                   std::numeric_limits<double>::epsilon() * out.refit_F[k]);
      out.refit_change[k] = g.change;
      out.refit_emax[k] = g.emax;
      out.refit_moves[k] = g.moves;
    }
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

Result join_refitted(const Columns& c, u64 K, u64* taken) {
  double gap = 0.0, F = 0.0, worst = 0.0, change = 0.0, emax = 0.0;
  bool moves = false;
  *taken = 0;
  for (u64 k = 0; k < K; ++k) {
    const bool refitted = refit_taken(c, k);
    *taken += refitted;
    const double gk = refitted ? c.refit_gap[k] : c.gap[k];
    const double Fk = refitted ? c.refit_F[k] : c.F[k];
    gap = gap + gk;
    F = F + Fk;
    worst = larger(worst, ratio(gk, Fk));
    change = larger(change, refitted ? c.refit_change[k] : c.change[k]);
    emax = larger(emax, refitted ? c.refit_emax[k] : c.emax[k]);
    moves = moves || (refitted ? c.refit_moves[k] : c.moves[k]) != 0.0;
  }
  return Result{ratio(gap, F), worst, ratio(change, emax), moves, false};
}

}  // namespace certificate
