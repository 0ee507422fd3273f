// The plug-in's entry point: validates the twelve inputs and the optional
// settings struct, takes their data, checks shapes, sizes and memory sharing,
// makes the all-true mask when no mask is given, hands back the caller's x
// array, runs the solver and, when a second output is asked for, reports how
// the run ended.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blas.h"
#include "host_services.h"
#include "mexapi.h"
#include "mexutils.h"
#include "options.h"
#include "ovracore.h"
#include "thread_budget.h"

namespace {

std::uint64_t rows_of(const mxArray* a) {
  return static_cast<std::uint64_t>(mxGetM(a));
}

std::uint64_t cols_of(const mxArray* a) {
  return static_cast<std::uint64_t>(mxGetN(a));
}

// rows*cols*size as a byte count, or false when it does not fit in size_t.
bool byte_count(std::uint64_t rows, std::uint64_t cols, std::uint64_t size,
                std::size_t* bytes) {
  std::uint64_t n = 0;
  return !__builtin_mul_overflow(rows, cols, &n) &&
         !__builtin_mul_overflow(n, size, bytes);
}

// rows*cols*size, saturating at the largest value.
std::uint64_t byte_count_sat(std::uint64_t rows, std::uint64_t cols,
                             std::uint64_t size) {
  std::size_t bytes = 0;
  return byte_count(rows, cols, size, &bytes) ? bytes : UINT64_MAX;
}

// Whether the byte ranges [p, p+np) and [q, q+nq) meet; a null start has no
// data and meets nothing.
bool overlap(const void* p, std::uint64_t np, const void* q, std::uint64_t nq) {
  if (!p || !q || np == 0 || nq == 0) return false;
  const std::uint64_t a = reinterpret_cast<std::uintptr_t>(p);
  const std::uint64_t b = reinterpret_cast<std::uintptr_t>(q);
  const std::uint64_t a_end = UINT64_MAX - a < np ? UINT64_MAX : a + np;
  const std::uint64_t b_end = UINT64_MAX - b < nq ? UINT64_MAX : b + nq;
  return a < b_end && b < a_end;
}

// Whether a matrix input is given; a given one must be stored full, which is
// checked before its data are taken.
bool present_full(const mxArray* a, const char* message) {
  if (mxIsEmpty(a)) return false;
  if (mxIsSparse(a)) fail(message);
  return true;
}

}  // namespace

extern "C" OVRA_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                        const mxArray* prhs[]) {
  // ovra's hold of the BLAS around its own work.
  if (is_threads_command(nrhs, prhs)) {
    threads_command(nlhs, plhs, nrhs, prhs);
    return;
  }
  // A thirteenth input is taken only as the settings struct.
  const bool with_options = nrhs == 13 && is_options(prhs[12]);
  if (nrhs != 12 && !with_options) fail("ovra requires exactly twelve inputs.");
  if (nlhs > 2) fail("ovra returns at most two outputs.");

  const mxArray* const a_A = prhs[0];
  const mxArray* const a_y = prhs[1];
  const mxArray* const a_x = prhs[2];
  const mxArray* const a_e = prhs[3];
  const mxArray* const a_ind = prhs[4];
  const mxArray* const a_lambda1 = prhs[5];
  const mxArray* const a_lambda2 = prhs[6];
  const mxArray* const a_maxiter = prhs[7];
  const mxArray* const a_tol = prhs[8];
  const mxArray* const a_approache = prhs[9];
  const mxArray* const a_mi = prhs[10];
  const mxArray* const a_verbose = prhs[11];

  // Validation, in this order (mi comes before approache).
  checkmatrix(a_A, "ovra", "A");
  checkmatrix(a_y, "ovra", "y");
  checkmatrix(a_x, "ovra", "x");
  checkmatrix(a_e, "ovra", "e");
  checkmatrix_bool(a_ind, "ovra", "ind");
  checkscalar(a_lambda1, "ovra", "lambda1");
  checkmatrix(a_lambda2, "ovra", "lambda2");
  checkscalar(a_maxiter, "ovra", "maxiter");
  checkscalar(a_tol, "ovra", "tol");
  checkscalar(a_mi, "ovra", "mi");
  checkstring(a_approache, "ovra", "approache");
  checkscalar_bool(a_verbose, "ovra", "verbose");
  ovra_model model;
  const ovra_settings settings =
      with_options ? read_options(prhs[12], &model) : ovra_settings{ovra_method_plain, 0.0};

  // The values, in the order of the positions.
  const bool has_A = present_full(a_A, "ovra requires that A be a full matrix.");
  const double* A = has_A ? mxGetPr(a_A) : nullptr;
  const bool has_y = present_full(a_y, "ovra requires that y be a full matrix.");
  const double* y = has_y ? mxGetPr(a_y) : nullptr;
  const bool has_x = present_full(a_x, "ovra requires that x be a full matrix.");
  double* x = has_x ? mxGetPr(a_x) : nullptr;
  if (has_x) plhs[0] = const_cast<mxArray*>(a_x);
  const bool has_e = present_full(a_e, "ovra requires that e be a full matrix.");
  double* e = has_e ? mxGetPr(a_e) : nullptr;
  const bool has_ind = present_full(a_ind, "ovra requires that ind be a full matrix.");
  const unsigned char* ind = has_ind ? mxGetLogicals(a_ind) : nullptr;
  const double lambda1 = mxGetScalar(a_lambda1);
  if (!present_full(a_lambda2, "ovra requires that lambda2 be a full matrix."))
    fail("lambda2 has to be provided.");
  const double* lambda2 = mxGetPr(a_lambda2);
  const std::int32_t maxiter = truncate_count(mxGetScalar(a_maxiter));
  const double tol = mxGetScalar(a_tol);
  char approach[50] = {0};
  if (mxIsEmpty(a_approache))
    std::strcpy(approach, "mterm");
  else
    mxGetString(a_approache, approach, 50);
  const double mi = mxGetScalar(a_mi);
  const unsigned char verbose = mxGetLogicals(a_verbose)[0] != 0 ? 1 : 0;

  // Shapes against each other.
  if (!has_y || !has_A) fail("A and y must be specified.");
  const std::uint64_t N = cols_of(a_A);
  const std::uint64_t M = rows_of(a_A);
  const std::uint64_t K = cols_of(a_y);
  if (rows_of(a_y) != M) fail("A and y have incompatible sizes.");
  if (has_x) {
    if (rows_of(a_x) != N) fail("x and A have incompatible sizes.");
    if (cols_of(a_x) != K) fail("x and y have incompatible sizes.");
  }
  if (has_e) {
    if (rows_of(a_e) != M) fail("y and e have incompatible sizes.");
    if (cols_of(a_e) != K) fail("y and e have incompatible sizes.");
  }
  if (has_ind) {
    if (rows_of(a_ind) != M) fail("ind and y have incompatible sizes.");
    if (cols_of(a_ind) != K) fail("ind and y have incompatible sizes.");
  }

  // The modelling fields: a weight per column of A, a lambda1 per column of y.
  if (model.weights && (rows_of(model.weights) != N || cols_of(model.weights) != 1))
    fail("opts.weights and A have incompatible sizes.");
  if (model.lambda1 && (rows_of(model.lambda1) != 1 || cols_of(model.lambda1) != K))
    fail("opts.lambda1 and y have incompatible sizes.");

  // The solver writes x and e and needs one lambda2 value per column.
  if (!has_x) fail("ovra requires that x be provided.");
  if (!has_e) fail("ovra requires that e be provided.");
  if (byte_count_sat(rows_of(a_lambda2), cols_of(a_lambda2), 1) < K)
    fail("ovra requires that lambda2 hold at least one value per column of y.");

  // Counts must fit the BLAS integers, the keep-m-largest rule's 32-bit
  // positions, and the byte counts of the work buffers.
  std::size_t mk = 0, nk = 0;
  if (M > blas::max_count || N > blas::max_count || K > blas::max_count ||
      M > std::uint64_t(INT32_MAX) || !byte_count(M, K, 8, &mk) ||
      !byte_count(N, K, 8, &nk))
    fail("ovra cannot take dimensions this large.");

  // x and e are written in place: they must not share memory with each
  // other or with anything the solver reads.
  const void* lambda1_data = mxGetPr(a_lambda1);
  const void* maxiter_data = mxGetPr(a_maxiter);
  const void* tol_data = mxGetPr(a_tol);
  const void* mi_data = mxGetPr(a_mi);
  const void* verbose_data = mxGetLogicals(a_verbose);
  const double* weights = model.weights ? mxGetPr(model.weights) : nullptr;
  const double* lambda1_columns = model.lambda1 ? mxGetPr(model.lambda1) : nullptr;
  const void* readers[] = {A, y, ind, lambda2, lambda1_data, maxiter_data,
                           tol_data, mi_data, verbose_data, weights, lambda1_columns};
  const std::uint64_t reader_bytes[] = {
      byte_count_sat(M, N, 8), mk, mk / 8,
      byte_count_sat(rows_of(a_lambda2), cols_of(a_lambda2), 8), 8, 8, 8, 8, 1,
      weights ? N * 8 : 0, lambda1_columns ? byte_count_sat(K, 1, 8) : 0};
  bool shared = overlap(x, nk, e, mk);
  for (std::size_t i = 0; i < sizeof readers / sizeof readers[0]; ++i)
    shared = shared || overlap(x, nk, readers[i], reader_bytes[i]) ||
             overlap(e, mk, readers[i], reader_bytes[i]);
  if (shared) fail("ovra requires that x and e share no memory with other inputs.");

  // No mask given: every entry takes part in the fit.
  if (!has_ind) {
    mxArray* all = mxCreateLogicalMatrix(static_cast<mwSize>(M),
                                         static_cast<mwSize>(K));
    mxLogical* bytes = mxGetLogicals(all);
    std::memset(bytes, 1, mk / 8);
    ind = bytes;
  }

  // How the run ended, only when asked for; made before the solver runs, so
  // that a refused array leaves x and e as they were.
  double* stats = nullptr;
  if (nlhs == 2) {
    plhs[1] = mxCreateDoubleMatrix(1, with_options ? 12 : 2, mxREAL);
    stats = mxGetPr(plhs[1]);
  }
  // The call's threads, asked of the host only for a run that iterates and
  // is large enough to use them; the BLAS gets its count back on every way
  // out of the call.
  ovra_problem problem = {A, y, ind, M, N, K, lambda1, lambda2, rule_named(approach), mi};
  problem.x_rule = model.sumtoone     ? ovra_x_simplex
                   : model.nonnegative ? ovra_x_nonnegative
                                       : ovra_x_soft;
  problem.weights = weights;
  problem.lambda1_columns = lambda1_columns;
  ovra_settings run = settings;
  run.maxiter = maxiter;
  run.tol = tol;
  run.verbose = verbose != 0;
  run.objective = with_options;
  ovra_host host = host_services();
  const CallThreads call_threads(maxiter, M, N, K, &host);
  run.threads = call_threads.solver();
  host.threads_now = call_threads_now;
  ovra_report report = {0, 0.0, 0.0, 0, 0.0, ovra_stop_maxiter};
  ovra_solve(problem, ovra_point{x, e}, run, host, stats ? &report : nullptr);
  if (!stats) return;
  // With settings, the thread count of the call, then the certificate of
  // the point returned: gap, worst column's gap, e's fixed-point test,
  // whether the rule moves e's support there and whether it changed since
  // the previous check.
  const double row[12] = {static_cast<double>(report.iterations), report.fval,
                          report.objective, static_cast<double>(report.restarts),
                          report.relchange, static_cast<double>(report.stop),
                          static_cast<double>(call_threads.count()),
                          report.gap, report.worst_gap, report.fixedpoint,
                          static_cast<double>(report.support_moves),
                          static_cast<double>(report.support_changed)};
  std::memcpy(stats, row, (with_options ? 12 : 2) * sizeof(double));
}
