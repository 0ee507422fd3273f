// The duality gap of one column of x given e under the model of x (free
// sign, x >= 0 or the simplex; weights per row; the column's own lambda1):
// an upper bound on how far the column's objective lies above the least one
// for that e, formed from the residual and the gradient A'*r it is handed.
#ifndef OVRA_CORE_XGAP_H
#define OVRA_CORE_XGAP_H

#include <cstdint>

#include "ovracore.h"

namespace xgap {

typedef std::uint64_t u64;

// Unpenalised atoms (weight 0, or all where the column's lambda1 is 0)
// that a column's dual point is made orthogonal to, at most: the projection costs M*n*n/2 multiply-adds a
// column for n of them. Beyond, or where they are linearly dependent on
// the column's included rows, the dual point is scaled without it.
const u64 kMostUnpenalised = 16;

// The model that a column's gap is formed under.
struct Model {
  const double* A;  // M-by-N
  u64 M, N;
  ovra_x_rule rule;
  const double* weights;  // N values >= 0, or none: all 1
  double lambda1;         // the column's
  // The Euclidean norm of each column of A (needs_norms), or none: then no
  // atom is projected out, as in the masked Lasso, whose gap at a lambda1
  // of 0 is 1/2*||r||^2 unless g = 0. They bound how far the projection
  // moves A'*theta.
  const double* norms;
  // A'*A (N-by-N), where N is at most kGramMost (else none): the Gram
  // matrix of the unpenalised atoms is then taken from it, less the rows a
  // column leaves out where they are at most half.
  const double* gram;
};

// One column of the point: x (N), the masked residual r (M, +0 off the
// mask), g = A'*r (N), and y, e and the mask of the column (M), from which
// the fit A*x on the mask is (y - e) - r. The dual point is a multiple of
// r (less its fit by the unpenalised atoms), or of another direction theta
// (M, +0 off the mask) with g_theta = A'*theta where they are given; the
// simplex's gap takes g alone.
struct Column {
  const double* x;
  const double* r;
  const double* g;
  const double* y;
  const double* e;
  const unsigned char* ind;
  const double* theta = nullptr;
  const double* g_theta = nullptr;
};

// The column's gap and its term in F (lambda1 * sum(w .* |x|); on the
// simplex lambda1 * sum(w .* x) where there are weights, else none), given
// rr = ||r||^2 and M doubles of scratch. Every form is P(x) - D(theta) for
// a dual point theta = s*q that the model's dual constraints admit:
//   - free sign: |A_n'*theta| <= lambda1*w_n; x >= 0: A_n'*theta <= lambda1*w_n.
//     q = r (or theta) less its least-squares fit by the column's unpenalised atoms
//     (under x >= 0 those in x's support), so that A_n'*q = 0 for them, and
//     s the largest scale in [0, 1] that the others admit, with
//     |A_n'*q - g_n| <= norm(A_n)*norm(r - q) where q is not r. Where
//     q = r the gap is 1/2*(1 - s)^2*rr + sum max(0, lambda1*w_n*|x_n| -
//     s*x_n*g_n), each term >= 0;
//   - the simplex: the Frank-Wolfe gap sum x_n*(max(d) - d_n), d = g -
//     lambda1*w (d = g without weights), each term >= 0.
// A NaN in the column gives a NaN gap.
struct Gap {
  double gap, penalty;
};
Gap column(const Model& model, const Column& col, double rr, double* scratch);

// Whether columns under this model free their unpenalised atoms, and so
// need the norms of A's columns: every model of x but the masked Lasso
// (free sign, no weights, one lambda1) and the simplex.
bool needs_norms(const ovra_problem& pb);

// w = (L*L') \ w for the n-by-n lower triangle L, rows stride apart (row i
// holds L(i, 0..i)): forward, then back.
void cholesky_solve(const double* L, u64 stride, u64 n, double* w);

// Columns up to which a run keeps A'*A for the unpenalised atoms' fits
// (N*N doubles): each column's fit then costs no product over its rows.
const u64 kGramMost = 128;

// A'*A of the M-by-N array A into G (N-by-N), each entry summed in storage
// order, so that it does not depend on the BLAS or the threads.
void gram(const double* A, u64 M, u64 N, double* G);

// The Euclidean norms of the N columns of the M-by-N array A, into norms.
void column_norms(const double* A, u64 M, u64 N, double* norms);

}  // namespace xgap

#endif
