// A column refitted on x's support, on problems solved in closed form: A's
// columns orthonormal over the rows the fit keeps (one more row left out
// by the mask, one more on e's support), so the masked Lasso's x* is the
// soft threshold of A'*b there. From points near x* with its support, with
// an atom too many or one too few, the refit reaches x* to rounding, e
// takes the residual on its support, its gap is at rounding, and the
// first solve's dual point bounds the excess of the point handed in.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "certificate.h"
#include "xgap.h"

namespace {

const std::uint64_t M = 9, N = 4;
const std::uint64_t kLeftOut = 3, kOnE = 6;  // rows outside the orthonormal block

struct Problem {
  std::vector<double> A, y, gram;
  std::vector<unsigned char> ind;
  double lambda1 = 0.2, lambda2 = 0.0;
  ovra_problem pb() const {
    ovra_problem p{A.data(), y.data(), ind.data(), M, N, 1, lambda1, &lambda2,
                   ovra_rule_keep_m, 0.45};
    return p;
  }
};

// Orthonormal columns on the rows other than kLeftOut and kOnE (Gram-Schmidt
// of random ones), random entries on those two.
Problem make_problem(std::mt19937& g) {
  std::normal_distribution<double> normal;
  Problem p;
  p.A.assign(M * N, 0.0);
  p.y.assign(M, 0.0);
  p.ind.assign(M, 1);
  p.ind[kLeftOut] = 0;
  for (std::uint64_t n = 0; n < N; ++n) {
    double* a = p.A.data() + n * M;
    for (std::uint64_t i = 0; i < M; ++i) a[i] = normal(g);
    for (int pass = 0; pass < 2; ++pass)
      for (std::uint64_t j = 0; j < n; ++j) {
        const double* b = p.A.data() + j * M;
        double d = 0;
        for (std::uint64_t i = 0; i < M; ++i)
          if (i != kLeftOut && i != kOnE) d += a[i] * b[i];
        for (std::uint64_t i = 0; i < M; ++i)
          if (i != kLeftOut && i != kOnE) a[i] -= d * b[i];
      }
    double s = 0;
    for (std::uint64_t i = 0; i < M; ++i)
      if (i != kLeftOut && i != kOnE) s += a[i] * a[i];
    for (std::uint64_t i = 0; i < M; ++i)
      if (i != kLeftOut && i != kOnE) a[i] /= std::sqrt(s);
  }
  for (double& v : p.y) v = normal(g);
  p.gram.assign(N * N, 0.0);
  xgap::gram(p.A.data(), M, N, p.gram.data());
  return p;
}

// x* over the rows kept: soft(A'*b, lambda1), b = y there.
std::vector<double> solution(const Problem& p) {
  std::vector<double> x(N);
  for (std::uint64_t n = 0; n < N; ++n) {
    double c = 0;
    for (std::uint64_t i = 0; i < M; ++i)
      if (i != kLeftOut && i != kOnE) c += p.A[n * M + i] * p.y[i];
    x[n] = std::copysign(std::max(std::fabs(c) - p.lambda1, 0.0), c);
  }
  return x;
}

// F of the column given e, and its masked residual.
double objective(const Problem& p, const std::vector<double>& x, const std::vector<double>& e,
                 std::vector<double>* r) {
  double f = 0;
  r->assign(M, 0.0);
  for (std::uint64_t i = 0; i < M; ++i) {
    if (!p.ind[i]) continue;
    double fit = 0;
    for (std::uint64_t n = 0; n < N; ++n) fit += p.A[n * M + i] * x[n];
    (*r)[i] = p.y[i] - e[i] - fit;
    f += 0.5 * (*r)[i] * (*r)[i];
  }
  for (double v : x) f += p.lambda1 * std::fabs(v);
  return f;
}

TEST(Refit, ReachesTheClosedFormSolutionFromNearItsSupport) {
  struct Case {
    const char* what;
    double near;   // the size of the move from x*
    int extra;     // an atom of x* at 0 handed in at +-1e-3 (its pull's wrong sign)
    int missing;   // an atom of x* handed in at 0
  };
  const std::vector<Case> cases = {{"its support", 1e-3, -1, -1},
                                   {"its support, far", 0.3, -1, -1},
                                   {"an atom too many", 1e-3, 1, -1},
                                   {"an atom too few", 1e-3, -1, 1}};
  std::mt19937 g(11);
  std::normal_distribution<double> normal;
  int tried = 0;
  for (int rep = 0; rep < 40; ++rep) {
    const Problem p = make_problem(g);
    const std::vector<double> best = solution(p);
    std::vector<int> zero, nonzero;
    for (std::uint64_t n = 0; n < N; ++n) (best[n] == 0.0 ? zero : nonzero).push_back(int(n));
    if (zero.empty() || nonzero.size() < 2) continue;
    const ovra_problem pb = p.pb();
    std::vector<double> scratch(certificate::support_scratch_doubles(M, N));
    for (const Case& c : cases) {
      // e on row kOnE: any value but 0 makes that row its support.
      std::vector<double> x = best, e(M, 0.0), r, grad(N);
      e[kOnE] = 0.5 + std::fabs(normal(g));
      for (int n : nonzero) x[n] += c.near * normal(g) * std::fabs(best[n]);
      for (int n : nonzero)
        if (x[n] * best[n] <= 0.0) x[n] = best[n];
      if (c.extra >= 0) {
        const int n = zero[rep % zero.size()];
        double pull = 0;
        for (std::uint64_t i = 0; i < M; ++i)
          if (i != kLeftOut && i != kOnE) pull += p.A[n * M + i] * p.y[i];
        x[n] = pull > 0 ? -1e-3 : 1e-3;
      }
      if (c.missing >= 0) x[nonzero[rep % nonzero.size()]] = 0.0;
      objective(p, x, e, &r);
      for (std::uint64_t n = 0; n < N; ++n) {
        grad[n] = 0;
        for (std::uint64_t i = 0; i < M; ++i) grad[n] += p.A[n * M + i] * r[i];
      }
      certificate::Refit fit;
      ASSERT_TRUE(certificate::refit(pb, p.gram.data(), 0, x.data(), e.data(), r.data(),
                                     grad.data(), false, scratch.data(), &fit))
          << c.what << ", rep " << rep;
      ASSERT_TRUE(fit.point) << c.what << ", rep " << rep;
      ++tried;
      for (std::uint64_t n = 0; n < N; ++n)
        EXPECT_NEAR(fit.x[n], best[n], 1e-13) << c.what << ", rep " << rep << ", atom " << n;
      // e on its support takes the residual there; elsewhere it stays.
      std::vector<double> fx(fit.x, fit.x + N), fe(fit.e, fit.e + M), fr;
      objective(p, fx, fe, &fr);
      EXPECT_NEAR(fr[kOnE], 0.0, 1e-13) << c.what << ", rep " << rep;
      for (std::uint64_t i = 0; i < M; ++i) {
        if (i != kOnE) {
          EXPECT_EQ(fe[i], e[i]) << c.what << ", rep " << rep;
        }
        EXPECT_NEAR(fit.r[i], fr[i], 1e-13) << c.what << ", rep " << rep;
      }
      const double F = objective(p, fx, fe, &fr);
      const double gap =
          certificate::gap_of(p.lambda1, fit.x, N, fit.rr, certificate::DualPoint{fit.h, 0, 0});
      EXPECT_LE(gap, 1e-13 * F) << c.what << ", rep " << rep;
      // The first solve's dual point bounds the gap of x given e, so its
      // excess over any other x, x* among them.
      double rr = 0;
      for (double v : r) rr += v * v;
      std::vector<double> unused;
      const double excess = objective(p, x, e, &unused) - objective(p, best, e, &unused);
      EXPECT_GE(certificate::gap_of(p.lambda1, x.data(), N, rr, fit.first),
                excess - 1e-12 * (1 + F))
          << c.what << ", rep " << rep;
    }
  }
  EXPECT_GT(tried, 40);
}

}  // namespace
