// The gap of a column of x under each model, on problems solved in closed
// form (A = I, every entry included: x* is the model's prox of y), for any
// dual direction handed in: never below P(x) - P*, and the direction r
// handed in explicitly gives the gap without it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "xgap.h"

namespace {

const std::uint64_t N = 6;

struct Case {
  const char* what;
  ovra_x_rule rule;
  std::vector<double> weights;  // empty: none
  double lambda1;
};

// P(x) of the column and its least value, with A = I.
double objective(const Case& c, const std::vector<double>& y, const std::vector<double>& x) {
  double f = 0;
  for (std::uint64_t n = 0; n < N; ++n) {
    const double w = c.weights.empty() ? 1.0 : c.weights[n];
    f += 0.5 * (y[n] - x[n]) * (y[n] - x[n]) + c.lambda1 * w * std::fabs(x[n]);
  }
  return f;
}

std::vector<double> solution(const Case& c, const std::vector<double>& y) {
  std::vector<double> x(N);
  for (std::uint64_t n = 0; n < N; ++n) {
    const double t = c.lambda1 * (c.weights.empty() ? 1.0 : c.weights[n]);
    x[n] = c.rule == ovra_x_nonnegative ? std::max(y[n] - t, 0.0)
                                        : std::copysign(std::max(std::fabs(y[n]) - t, 0.0), y[n]);
  }
  return x;
}

TEST(XGap, BoundsTheExcessForAnyDirection) {
  const std::vector<Case> cases = {
      {"free sign", ovra_x_soft, {}, 0.3},
      {"weights, two of 0", ovra_x_soft, {0, 1, 2, 0, 0.5, 1}, 0.3},
      {"nonnegative", ovra_x_nonnegative, {}, 0.3},
      {"nonnegative, weights, two of 0", ovra_x_nonnegative, {0, 1, 2, 0, 0.5, 1}, 0.3},
      {"lambda1 0", ovra_x_soft, {1, 1, 1, 1, 1, 1}, 0.0},
      {"nonnegative, lambda1 0", ovra_x_nonnegative, {}, 0.0},
  };
  std::vector<double> A(N * N, 0.0), norms(N, 1.0), e(N, 0.0), scratch(N), gram(N * N);
  for (std::uint64_t n = 0; n < N; ++n) A[n + n * N] = 1.0;
  xgap::gram(A.data(), N, N, gram.data());
  const std::vector<unsigned char> ind(N, 1);
  std::mt19937 g(5);
  std::normal_distribution<double> normal;
  // Each case without the Gram matrix of A, then with it.
  for (std::size_t run = 0; run < 2 * cases.size(); ++run) {
    const Case& c = cases[run % cases.size()];
    const bool with_gram = run >= cases.size();
    const xgap::Model model{A.data(), N, N, c.rule, c.weights.empty() ? nullptr : c.weights.data(),
                            c.lambda1, norms.data(), with_gram ? gram.data() : nullptr};
    for (int rep = 0; rep < 50; ++rep) {
      std::vector<double> y(N), x(N), r(N), theta(N);
      for (double& v : y) v = normal(g);
      const std::vector<double> best = solution(c, y);
      // Points near and far from the solution, on the model's domain.
      for (std::uint64_t n = 0; n < N; ++n) {
        x[n] = best[n] + (rep % 2 ? 1e-6 : 0.5) * normal(g);
        if (c.rule == ovra_x_nonnegative) x[n] = std::max(x[n], 0.0);
      }
      double rr = 0;
      for (std::uint64_t n = 0; n < N; ++n) {
        r[n] = y[n] - x[n];
        rr += r[n] * r[n];
        theta[n] = (rep % 3 ? 0.7 : 1.0) * r[n] + (rep % 3 == 2 ? 0.1 * normal(g) : 0.0);
      }
      const double excess = objective(c, y, x) - objective(c, y, best);
      // With A = I, A'*r is r and A'*theta is theta.
      xgap::Column col{x.data(), r.data(), r.data(), y.data(), e.data(), ind.data()};
      const double plain = xgap::column(model, col, rr, scratch.data()).gap;
      col.theta = r.data();
      col.g_theta = r.data();
      const double as_r = xgap::column(model, col, rr, scratch.data()).gap;
      col.theta = theta.data();
      col.g_theta = theta.data();
      const double other = xgap::column(model, col, rr, scratch.data()).gap;
      const double tol = 1e-13 * (1 + objective(c, y, x));
      EXPECT_GE(plain, excess - tol) << c.what << ", rep " << rep;
      EXPECT_GE(other, excess - tol) << c.what << ", rep " << rep;
      EXPECT_NEAR(as_r, plain, tol) << c.what << ", rep " << rep;
    }
    // At the solution the gap is at rounding; a NaN in x makes it NaN.
    std::vector<double> y(N), r(N);
    for (double& v : y) v = normal(g);
    std::vector<double> x = solution(c, y);
    double rr = 0;
    for (std::uint64_t n = 0; n < N; ++n) rr += (r[n] = y[n] - x[n]) * r[n];
    const xgap::Column col{x.data(), r.data(), r.data(), y.data(), e.data(), ind.data()};
    EXPECT_LE(xgap::column(model, col, rr, scratch.data()).gap, 1e-14) << c.what;
    x[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(xgap::column(model, col, rr, scratch.data()).gap)) << c.what;
  }
}

}  // namespace
