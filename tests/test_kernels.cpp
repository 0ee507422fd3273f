// Built-in dense kernels and the BLAS fronts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "blas.h"
#include "myblas.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "reference.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const double NZ = -0.0;

// alpha*A*B summed as column sweeps: column i of A after column i-1.
std::vector<double> sweep_product(const std::vector<double>& A, const std::vector<double>& B,
                                  std::uint64_t w, std::uint64_t h, std::uint64_t c, double alpha) {
  std::vector<double> P(w * c, 0.0);
  for (std::uint64_t j = 0; j < c; ++j)
    for (std::uint64_t r = 0; r < w; ++r) {
      double s = 0.0;
      for (std::uint64_t i = 0; i < h; ++i) s = B[i + j * h] * A[r + i * w] + s;
      P[r + j * w] = s * alpha;
    }
  return P;
}

// alpha*A'*B, each entry one blocked dot product.
std::vector<double> dot_product(const std::vector<double>& A, const std::vector<double>& B,
                                std::uint64_t w, std::uint64_t h, std::uint64_t c, double alpha) {
  std::vector<double> P(h * c);
  for (std::uint64_t j = 0; j < c; ++j)
    for (std::uint64_t i = 0; i < h; ++i)
      P[i + j * h] = ref::dot_blocked(A.data() + i * w, B.data() + j * w, w) * alpha;
  return P;
}

std::vector<double> random_values(std::mt19937& rng, std::size_t n) {
  return ref::uniform_values(rng, n, -1, 1);
}

TEST(Kernels, DotProductSummationOrder) {
  const std::vector<double> a = {1e16, 1, -1e16, 1, 1}, b(5, 1.0);
  double p = NaN;
  matT_mat(a.data(), b.data(), &p, 5, 1, 1, 1.0);
  EXPECT_EQ(p, 1.0);  // a plain left-to-right sum gives 2
}

// Products with no terms, and products with no entries.
TEST(Kernels, ZeroSizes) {
  const std::vector<double> operand(16, 1.0);
  struct Case {
    bool transposed;
    std::uint64_t w, h, c;
    double alpha;
    std::size_t entries;  // entries of P that are written
    double want;          // their value
  };
  const std::vector<Case> cases = {
      {false, 2, 0, 3, 1.0, 6, 0.0},   {false, 2, 0, 3, -2.0, 6, NZ},
      {false, 2, 0, 3, NaN, 6, NaN},   {false, 0, 3, 2, 1.0, 0, 0},
      {false, 2, 3, 0, 1.0, 0, 0},     {false, 0, 0, 0, 1.0, 0, 0},
      {true, 0, 2, 3, 1.0, 6, 0.0},    {true, 0, 2, 3, -0.5, 6, NZ},
      {true, 0, 2, 3, Inf, 6, NaN},    {true, 3, 0, 2, 1.0, 0, 0},
      {true, 3, 2, 0, 1.0, 0, 0},      {true, 0, 0, 0, 1.0, 0, 0},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    std::vector<double> P(8, 42.0);
    if (c.transposed)
      matT_mat(operand.data(), operand.data(), P.data(), c.w, c.h, c.c, c.alpha);
    else
      mat_mat(operand.data(), operand.data(), P.data(), c.w, c.h, c.c, c.alpha);
    std::vector<double> want(8, 42.0);
    for (std::size_t i = 0; i < c.entries; ++i) want[i] = c.want;
    // The sign of a NaN made by the hardware is not fixed.
    for (std::size_t i = 0; i < c.entries; ++i)
      if (std::isnan(c.want) && std::isnan(P[i])) P[i] = c.want;
    EXPECT_TRUE(ref::same_bits(P, want)) << "case " << n;
  }
}

// Both kernels equal plain loops in the same summation order, to the bit, for
// every split of the dot product and several scalings; P's earlier content
// plays no part.
TEST(Kernels, MatchReferenceLoops) {
  std::mt19937 rng(11);
  for (std::uint64_t w = 0; w <= 10; ++w)
    for (std::uint64_t h = 0; h <= 5; ++h)
      for (std::uint64_t c : {0, 1, 3})
        for (double alpha : {1.0, -1.0, 0.5, 3.0, -0.0}) {
          const std::vector<double> A = random_values(rng, w * h), B = random_values(rng, h * c),
                                    Bt = random_values(rng, w * c);
          std::vector<double> P(w * c, NaN), Pt(h * c, NaN);
          mat_mat(A.data(), B.data(), P.data(), w, h, c, alpha);
          matT_mat(A.data(), Bt.data(), Pt.data(), w, h, c, alpha);
          ASSERT_TRUE(ref::same_bits(P, sweep_product(A, B, w, h, c, alpha)))
              << "mat_mat " << w << "x" << h << "x" << c << " alpha " << alpha;
          ASSERT_TRUE(ref::same_bits(Pt, dot_product(A, Bt, w, h, c, alpha)))
              << "matT_mat " << w << "x" << h << "x" << c << " alpha " << alpha;
        }
}

// The scaling multiplies the finished sums: a zero alpha turns an infinite or
// NaN sum into NaN, and scaling happens once.
TEST(Kernels, Scaling) {
  const std::vector<double> A = {Inf, 1, NaN, 2}, B = {1, 1};
  std::vector<double> P(2), Pt(2);
  mat_mat(A.data(), B.data(), P.data(), 2, 2, 1, 0.0);      // sums (NaN, 3)
  EXPECT_TRUE(std::isnan(P[0]));
  EXPECT_TRUE(ref::same_bits(&P[1], std::vector<double>{0.0}.data(), 1));
  matT_mat(A.data(), B.data(), Pt.data(), 2, 2, 1, 0.0);    // sums (Inf, NaN)
  EXPECT_TRUE(std::isnan(Pt[0]) && std::isnan(Pt[1]));
  // (0.1 * 3) * 10 differs from 0.1 * (3 * 10) in the last bit.
  const std::vector<double> a = {0.1}, b = {3};
  double p = 0, pt = 0;
  mat_mat(a.data(), b.data(), &p, 1, 1, 1, 10.0);
  matT_mat(a.data(), b.data(), &pt, 1, 1, 1, 10.0);
  EXPECT_EQ(p, (3 * 0.1) * 10.0);
  EXPECT_EQ(pt, (0.1 * 3) * 10.0);
}

TEST(Kernels, Copy) {
  const std::vector<double> src = {1.5, NZ, NaN, -NaN, Inf, 4.9e-324, -7};
  for (std::uint64_t n = 0; n <= src.size(); ++n) {
    std::vector<double> dst(src.size() + 1, 42.0), dst2 = dst;
    copy(src.data(), dst.data(), n);
    blas::copy(n, src.data(), dst2.data());
    std::vector<double> want(src.size() + 1, 42.0);
    for (std::uint64_t i = 0; i < n; ++i) want[i] = src[i];
    EXPECT_TRUE(ref::same_bits(dst, want)) << "copy n = " << n;
    EXPECT_TRUE(ref::same_bits(dst2, want)) << "blas::copy n = " << n;
  }
}

// Entrywise agreement within rtol of the sum of the terms' magnitudes.
::testing::AssertionResult agree(const std::vector<double>& got, const std::vector<double>& want,
                                 const std::vector<double>& scale, double rtol) {
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(std::fabs(got[i] - want[i]) <= rtol * scale[i]))
      return ::testing::AssertionFailure() << "element " << i << ": " << ref::show(got[i])
                                           << " vs " << ref::show(want[i]);
  return ::testing::AssertionSuccess();
}

std::vector<double> magnitudes(const std::vector<double>& v) {
  std::vector<double> m(v);
  for (double& x : m) x = std::fabs(x);
  return m;
}

// The BLAS fronts compute what the built-in kernels compute.
TEST(Kernels, BlasFrontsAgreeWithKernels) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> dim(1, 17);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t w = dim(rng), h = dim(rng), c = dim(rng);
    const std::vector<double> A = random_values(rng, w * h), B = random_values(rng, h * c),
                              Bt = random_values(rng, w * c);
    const double alpha = trial % 3 == 0 ? 1.0 : -1.75;
    std::vector<double> P(w * c), G(w * c, NaN), Pt(h * c), Gt(h * c, NaN);
    mat_mat(A.data(), B.data(), P.data(), w, h, c, alpha);
    matT_mat(A.data(), Bt.data(), Pt.data(), w, h, c, alpha);
    blas::gemm('n', 'n', w, c, h, alpha, A.data(), w, B.data(), h, 0.0, G.data(), w);
    blas::gemm('t', 'n', h, c, w, alpha, A.data(), w, Bt.data(), w, 0.0, Gt.data(), h);
    std::vector<double> S(w * c), St(h * c);
    mat_mat(magnitudes(A).data(), magnitudes(B).data(), S.data(), w, h, c, std::fabs(alpha));
    matT_mat(magnitudes(A).data(), magnitudes(Bt).data(), St.data(), w, h, c, std::fabs(alpha));
    ASSERT_TRUE(agree(G, P, S, 1e-12)) << "gemm 'n' " << w << "x" << h << "x" << c;
    ASSERT_TRUE(agree(Gt, Pt, St, 1e-12)) << "gemm 't' " << w << "x" << h << "x" << c;
  }
  // No terms: every entry is +0.0. No entries: nothing is written.
  const std::vector<double> ones(4, 1.0);
  std::vector<double> P(4, 42.0);
  blas::gemm('n', 'n', 2, 2, 0, 1.0, ones.data(), 2, ones.data(), 1, 0.0, P.data(), 2);
  EXPECT_TRUE(ref::same_bits(P, {0.0, 0.0, 0.0, 0.0}));
  P.assign(4, 42.0);
  blas::gemm('t', 'n', 2, 2, 0, 1.0, ones.data(), 1, ones.data(), 1, 0.0, P.data(), 2);
  EXPECT_TRUE(ref::same_bits(P, {0.0, 0.0, 0.0, 0.0}));
  P.assign(4, 42.0);
  blas::gemm('n', 'n', 0, 2, 2, 1.0, ones.data(), 1, ones.data(), 2, 0.0, P.data(), 1);
  blas::gemm('t', 'n', 2, 0, 2, 1.0, ones.data(), 2, ones.data(), 2, 0.0, P.data(), 2);
  EXPECT_TRUE(ref::same_bits(P, {42.0, 42.0, 42.0, 42.0}));
}

TEST(Kernels, AxpyFront) {
  std::mt19937 rng(9);
  for (std::uint64_t n : {0, 1, 3, 4, 5, 17}) {
    const std::vector<double> x = random_values(rng, n);
    std::vector<double> y = random_values(rng, n), want = y;
    for (std::uint64_t i = 0; i < n; ++i) want[i] = want[i] + 0.375 * x[i];
    y.push_back(42.0);
    want.push_back(42.0);
    blas::axpy(n, 0.375, x.data(), y.data());
    EXPECT_TRUE(ref::close(y, want, 1e-15)) << "n = " << n;
    EXPECT_EQ(y.back(), 42.0);
  }
  // A zero step leaves y alone, even against NaN and infinite x.
  const std::vector<double> x = {NaN, Inf, 1};
  std::vector<double> y = {NZ, 2, 3};
  blas::axpy(3, 0.0, x.data(), y.data());
  EXPECT_TRUE(ref::same_bits(y, {NZ, 2, 3}));
}

}  // namespace
