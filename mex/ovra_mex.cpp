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

// The twelve inputs as the solver takes them, read in the order of their
// positions once each has been validated.
struct Inputs {
  const double* A = nullptr;
  const double* y = nullptr;
  double* x = nullptr;
  double* e = nullptr;
  const unsigned char* ind = nullptr;
  double lambda1 = 0.0;
  const double* lambda2 = nullptr;
  std::int32_t maxiter = 0;
  double tol = 0.0;
  char approach[50] = {0};
  double mi = 0.0;
  bool verbose = false;
  // Which of the matrices are given (an empty one is not).
  bool has_A = false, has_y = false, has_x = false, has_e = false, has_ind = false;
  std::uint64_t M = 0, N = 0, K = 0;
  // Bytes of x (N*K doubles) and of e (M*K doubles).
  std::size_t nk = 0, mk = 0;
};

// Validates the twelve inputs in their specified order (mi comes before
// approache).
void validate_inputs(const mxArray* const prhs[]) {
  checkmatrix(prhs[0], "ovra", "A");
  checkmatrix(prhs[1], "ovra", "y");
  checkmatrix(prhs[2], "ovra", "x");
  checkmatrix(prhs[3], "ovra", "e");
  checkmatrix_bool(prhs[4], "ovra", "ind");
  checkscalar(prhs[5], "ovra", "lambda1");
  checkmatrix(prhs[6], "ovra", "lambda2");
  checkscalar(prhs[7], "ovra", "maxiter");
  checkscalar(prhs[8], "ovra", "tol");
  checkscalar(prhs[10], "ovra", "mi");
  checkstring(prhs[9], "ovra", "approache");
  checkscalar_bool(prhs[11], "ovra", "verbose");
}

// Takes the values, in the order of the positions; x is handed back as the
// first output as soon as it is known to be given.
Inputs take_values(mxArray* plhs[], const mxArray* const prhs[]) {
  Inputs in;
  const mxArray* const a_A = prhs[0];
  const mxArray* const a_y = prhs[1];
  const mxArray* const a_x = prhs[2];
  const mxArray* const a_e = prhs[3];
  const mxArray* const a_ind = prhs[4];
  const mxArray* const a_lambda2 = prhs[6];
  const mxArray* const a_approache = prhs[9];
  in.has_A = present_full(a_A, "ovra requires that A be a full matrix.");
  if (in.has_A) in.A = mxGetPr(a_A);
  in.has_y = present_full(a_y, "ovra requires that y be a full matrix.");
  if (in.has_y) in.y = mxGetPr(a_y);
  in.has_x = present_full(a_x, "ovra requires that x be a full matrix.");
  if (in.has_x) {
    in.x = mxGetPr(a_x);
    plhs[0] = const_cast<mxArray*>(a_x);
  }
  in.has_e = present_full(a_e, "ovra requires that e be a full matrix.");
  if (in.has_e) in.e = mxGetPr(a_e);
  in.has_ind = present_full(a_ind, "ovra requires that ind be a full matrix.");
  if (in.has_ind) in.ind = mxGetLogicals(a_ind);
  in.lambda1 = mxGetScalar(prhs[5]);
  if (!present_full(a_lambda2, "ovra requires that lambda2 be a full matrix."))
    fail("lambda2 has to be provided.");
  in.lambda2 = mxGetPr(a_lambda2);
  in.maxiter = truncate_count(mxGetScalar(prhs[7]));
  in.tol = mxGetScalar(prhs[8]);
  if (mxIsEmpty(a_approache))
    std::strcpy(in.approach, "mterm");
  else
    mxGetString(a_approache, in.approach, 50);
  in.mi = mxGetScalar(prhs[10]);
  in.verbose = mxGetLogicals(prhs[11])[0] != 0;
  return in;
}

// Checks the shapes against each other, that x, e and lambda2 are there for
// the solver to use, and that the counts fit the BLAS integers, the keep-m
// rule's 32-bit positions and the byte counts of the work buffers.
void check_shapes(const mxArray* const prhs[], const ovra_model& model, Inputs* in) {
  const mxArray* const a_A = prhs[0];
  const mxArray* const a_y = prhs[1];
  const mxArray* const a_x = prhs[2];
  const mxArray* const a_e = prhs[3];
  const mxArray* const a_ind = prhs[4];
  const mxArray* const a_lambda2 = prhs[6];
  if (!in->has_y || !in->has_A) fail("A and y must be specified.");
  const std::uint64_t N = cols_of(a_A);
  const std::uint64_t M = rows_of(a_A);
  const std::uint64_t K = cols_of(a_y);
  if (rows_of(a_y) != M) fail("A and y have incompatible sizes.");
  if (in->has_x) {
    if (rows_of(a_x) != N) fail("x and A have incompatible sizes.");
    if (cols_of(a_x) != K) fail("x and y have incompatible sizes.");
  }
  if (in->has_e) {
    if (rows_of(a_e) != M) fail("y and e have incompatible sizes.");
    if (cols_of(a_e) != K) fail("y and e have incompatible sizes.");
  }
  if (in->has_ind) {
    if (rows_of(a_ind) != M) fail("ind and y have incompatible sizes.");
    if (cols_of(a_ind) != K) fail("ind and y have incompatible sizes.");
  }

  // The modelling fields: a weight per column of A, a lambda1 per column of y.
  if (model.weights && (rows_of(model.weights) != N || cols_of(model.weights) != 1))
    fail("opts.weights and A have incompatible sizes.");
  if (model.lambda1 && (rows_of(model.lambda1) != 1 || cols_of(model.lambda1) != K))
    fail("opts.lambda1 and y have incompatible sizes.");

  if (!in->has_x) fail("ovra requires that x be provided.");
  if (!in->has_e) fail("ovra requires that e be provided.");
  if (byte_count_sat(rows_of(a_lambda2), cols_of(a_lambda2), 1) < K)
    fail("ovra requires that lambda2 hold at least one value per column of y.");

  if (M > blas::max_count || N > blas::max_count || K > blas::max_count ||
      M > std::uint64_t(INT32_MAX) || !byte_count(M, K, 8, &in->mk) ||
      !byte_count(N, K, 8, &in->nk))
    fail("ovra cannot take dimensions this large.");
  in->M = M;
  in->N = N;
  in->K = K;
}

// x and e are written in place: refuses them where they share memory with
// each other or with anything the solver reads.
void check_sharing(const mxArray* const prhs[], const double* weights,
                   const double* lambda1_columns, const Inputs& in) {
  const mxArray* const a_lambda2 = prhs[6];
  const void* readers[] = {in.A, in.y, in.ind, in.lambda2, mxGetPr(prhs[5]),
                           mxGetPr(prhs[7]), mxGetPr(prhs[8]), mxGetPr(prhs[10]),
                           mxGetLogicals(prhs[11]), weights, lambda1_columns};
  const std::uint64_t reader_bytes[] = {
      byte_count_sat(in.M, in.N, 8), in.mk, in.mk / 8,
      byte_count_sat(rows_of(a_lambda2), cols_of(a_lambda2), 8), 8, 8, 8, 8, 1,
      weights ? in.N * 8 : 0, lambda1_columns ? byte_count_sat(in.K, 1, 8) : 0};
  bool shared = overlap(in.x, in.nk, in.e, in.mk);
  for (std::size_t i = 0; i < sizeof readers / sizeof readers[0]; ++i)
    shared = shared || overlap(in.x, in.nk, readers[i], reader_bytes[i]) ||
             overlap(in.e, in.mk, readers[i], reader_bytes[i]);
  if (shared) fail("ovra requires that x and e share no memory with other inputs.");
}

// The all-true mask of a call that gives none: every entry takes part in
// the fit.
const unsigned char* all_true_mask(const Inputs& in) {
  mxArray* all = mxCreateLogicalMatrix(static_cast<mwSize>(in.M),
                                       static_cast<mwSize>(in.K));
  mxLogical* bytes = mxGetLogicals(all);
  std::memset(bytes, 1, in.mk / 8);
  return bytes;
}

// The second output's row: how the run ended and, with settings, the thread
// count of the call, then the certificate of the point returned: gap, worst
// column's gap, e's fixed-point test, whether the rule moves e's support
// there and whether it changed since the previous check.
void write_report(const ovra_report& report, int threads, bool with_options,
                  double* stats) {
  const double row[12] = {static_cast<double>(report.iterations), report.fval,
                          report.objective, static_cast<double>(report.restarts),
                          report.relchange, static_cast<double>(report.stop),
                          static_cast<double>(threads),
                          report.gap, report.worst_gap, report.fixedpoint,
                          static_cast<double>(report.support_moves),
                          static_cast<double>(report.support_changed)};
  std::memcpy(stats, row, (with_options ? 12 : 2) * sizeof(double));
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

  validate_inputs(prhs);
  ovra_model model;
  const ovra_settings settings =
      with_options ? read_options(prhs[12], &model) : ovra_settings{ovra_method_plain, 0.0};
  Inputs in = take_values(plhs, prhs);
  check_shapes(prhs, model, &in);
  const double* weights = model.weights ? mxGetPr(model.weights) : nullptr;
  const double* lambda1_columns = model.lambda1 ? mxGetPr(model.lambda1) : nullptr;
  check_sharing(prhs, weights, lambda1_columns, in);
  if (!in.has_ind) in.ind = all_true_mask(in);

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
  ovra_problem problem = {in.A, in.y, in.ind, in.M, in.N, in.K, in.lambda1,
                          in.lambda2, rule_named(in.approach), in.mi};
  problem.x_rule = model.sumtoone     ? ovra_x_simplex
                   : model.nonnegative ? ovra_x_nonnegative
                                       : ovra_x_soft;
  problem.weights = weights;
  problem.lambda1_columns = lambda1_columns;
  ovra_settings run = settings;
  run.maxiter = in.maxiter;
  run.tol = in.tol;
  run.verbose = in.verbose;
  run.objective = with_options;
  ovra_host host = host_services();
  const CallThreads call_threads(in.maxiter, in.M, in.N, in.K, &host);
  run.threads = call_threads.solver();
  host.threads_now = call_threads_now;
  ovra_report report = {0, 0.0, 0.0, 0, 0.0, ovra_stop_maxiter};
  ovra_solve(problem, ovra_point{in.x, in.e}, run, host, stats ? &report : nullptr);
  if (stats) write_report(report, call_threads.count(), with_options, stats);
}
