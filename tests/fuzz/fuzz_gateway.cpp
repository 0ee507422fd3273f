// A coverage-guided fuzzer over mexFunction in the substitute host.
//
// The bytes decode into one host call (a missing byte reads as 0, which gives
// the natural choice, so that short inputs make valid calls). A head of fixed
// size comes first, so that changing one input's flags moves no other input:
//   byte 0   bit 7 set: (byte & 15) % 15 inputs, else twelve; bits 4-5 pick
//            the outputs asked for (1, 0, 2, 3)
//   byte 1   0xF8 and above: the (byte - 0xF7)-th mxMalloc is refused; its
//            value % 16, plus 1, is the thread budget of the solver run that
//            the call is compared with (the call itself runs one thread)
//   byte 2-4 M = 1 + b % 6, N = 1 + b % 6, K = 1 + b % 4 of the natural shapes
//   byte 5   0xF0 and above: Ctrl-C at the (byte - 0xEF)-th interrupt poll
//   then six bytes for each of 14 inputs: kind, rows, cols, more, source, offset
//     kind bits 0-3  class: 1..12 one of the twelve classes, otherwise the
//                    position's own (double, logical for ind and verbose,
//                    char for approache)
//     kind bit 4     complex           kind bit 5  stored sparse
//     kind bit 6     shape rows % 9 by cols % 9 instead of the natural one;
//                    more bit 7 adds a third dimension of (more % 4), and
//                    more bit 6 (A, y, x, e, ind only) makes a data-less
//                    array of huge dimensions
//     kind bit 7     shares storage: the data begin (offset % 8) * 8 bytes
//                    into the data of an earlier input (source % position)
//   The rest gives the values, in the order of the inputs, one byte each: for
//   doubles an index into a table of special values (NaN, +-Inf, huge, tiny,
//   negative, +-0, ...) or, from 0xF0, eight raw bytes; for logicals the low
//   bit; for approache a choice of texts; raw bytes for the other classes.
//   maxiter is kept at 101 iterations or fewer (enough for one progress line).
//   A thirteenth input whose kind has class 13 is a settings struct instead:
//   rows % 5 picks opts.method (none, 'plain', 'accelerated', 'Plain', 1),
//   cols % 5 opts.reltol (none, a special value, 0, [1 1], '1'), more bit 0
//   adds a field it does not know, more bit 1 makes the struct 1x2.
// With OVRA_FUZZ_TRACE set, each call's outcome is printed.
//
// Every call must end with a result or with a message from the documented
// list; a failed call leaves every input bit for bit as it was, and a
// successful one every input it does not write, and writes into x and e what
// the solver makes of private copies of the inputs (an interrupted one, what
// its finished iterations make of them), and a second output the iterations
// and fval of that run; every host block is freed once; a refused call makes
// nothing. ASan, UBSan and LeakSanitizer watch the rest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "mexapi.h"
#include "ovracore.h"
#include "../solver_calls.h"
#include "subhost.h"

namespace {

using subhost::ClassId;
using subhost::element_size;

enum Pos { A_, Y, X, E, IND, LAMBDA1, LAMBDA2, MAXITER, TOL, APPROACHE, MI, VERBOSE };
const char* const kNames[] = {"A", "y", "x", "e", "ind", "lambda1", "lambda2",
                              "maxiter", "tol", "approache", "mi", "verbose"};

// Reads the fuzzer's bytes in order; past the end every byte is 0.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  double raw_double() {
    std::uint8_t b[8];
    for (std::uint8_t& c : b) c = byte();
    double v;
    std::memcpy(&v, b, 8);
    return v;
  }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSpecial[] = {0.0,  -0.0,    1.0,    -1.0,   0.5,   -2.0,  3.0,  0.1,
                           kNaN, -kNaN,   kInf,   -kInf,  1e308, -1e308, 5e-324,
                           -2.2e-308, 1e-300, 1e150, 2.9, -0.5, 2147483648.0,
                           -2147483649.0, 7.0, 101.0, 0.25, 1.5, -3.0, 4.0, 8.0,
                           10.0, 1e-8, 2.0};
const std::size_t kSpecials = sizeof kSpecial / sizeof kSpecial[0];

const char* const kTexts[] = {"mterm", "hard", "", "MTERM", "mter", "mterm ",
                              "a_sixty_character_text_that_is_cut_to_its_first_49_characters"};

std::uint64_t numel(const std::vector<std::uint64_t>& dims) {
  std::uint64_t n = 1;
  for (std::uint64_t d : dims) n *= d;
  return n;
}

// One decoded input: its array and the byte range of its data.
struct Input {
  const mxArray* array = nullptr;
  unsigned char* data = nullptr;
  std::size_t bytes = 0;
};

ClassId natural_class(int pos) {
  if (pos == IND || pos == VERBOSE) return ClassId::Logical;
  if (pos == APPROACHE) return ClassId::Char;
  return ClassId::Double;
}

std::vector<std::uint64_t> natural_dims(int pos, std::uint64_t M, std::uint64_t N,
                                        std::uint64_t K) {
  switch (pos) {
    case A_: return {M, N};
    case Y: case E: case IND: return {M, K};
    case X: return {N, K};
    case LAMBDA2: return {1, K};
    default: return {1, 1};
  }
}

// Fills a fresh array's data from the bytes.
void fill(Reader& r, int pos, ClassId cls, unsigned char* data, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    switch (cls) {
      case ClassId::Double: {
        const std::uint8_t b = r.byte();
        double v = b < 0xF0 ? kSpecial[b % kSpecials] : r.raw_double();
        if (pos == MAXITER && v > 101 && v < 2147483648.0) v = 101;
        std::memcpy(data + 8 * i, &v, 8);
        break;
      }
      case ClassId::Single: {
        const float v = static_cast<float>(kSpecial[r.byte() % kSpecials]);
        std::memcpy(data + 4 * i, &v, 4);
        break;
      }
      case ClassId::Logical:
        data[i] = r.byte() & 1;
        break;
      default:
        for (std::size_t b = 0; b < element_size(cls); ++b)
          data[element_size(cls) * i + b] = r.byte();
    }
  }
}

Input decode_input(Reader& h, Reader& r, int pos, const std::vector<Input>& earlier,
                   std::uint64_t M, std::uint64_t N, std::uint64_t K) {
  const std::uint8_t kind = h.byte(), rows = h.byte(), cols = h.byte(), more = h.byte(),
                     source = h.byte(), offset_byte = h.byte();
  const unsigned cls_code = kind & 15;
  const ClassId cls = cls_code >= 1 && cls_code <= 12 ? static_cast<ClassId>(cls_code - 1)
                                                      : natural_class(pos);
  const bool complex = kind & 0x10, sparse = kind & 0x20;
  std::vector<std::uint64_t> dims = natural_dims(pos, M, N, K);
  bool fake = false;
  if (kind & 0x40) {
    dims = {std::uint64_t(rows % 9), std::uint64_t(cols % 9)};
    if (more & 0x80) dims.push_back(more % 4);
    if ((more & 0x40) && pos <= IND) {
      // Huge dimensions without data: one of them at least 2^31.
      const std::uint64_t huge[] = {std::uint64_t(1) << 31,
                                    (std::uint64_t(1) << 32) + 4,
                                    std::uint64_t(1) << 59, 3};
      dims = {huge[rows % 4], huge[cols % 4]};
      if (dims[0] == 3 && dims[1] == 3) dims[0] = huge[0];
      fake = true;
    }
  }
  Input in;
  if (fake) {
    in.array = subhost::make_fake(cls, dims[0], dims[1]);
    return in;
  }
  // A view into an earlier input's data, when there is room for it; maxiter
  // keeps data of its own so that it stays small.
  if ((kind & 0x80) && !earlier.empty() && pos != MAXITER) {
    const Input& src = earlier[source % earlier.size()];
    const std::size_t offset = (offset_byte % 8) * 8;
    const std::size_t need = numel(dims) * element_size(cls);
    if (src.data && offset + need <= src.bytes) {
      in.array = subhost::view(src.array, offset, cls, dims);
      in.data = static_cast<unsigned char*>(subhost::data(in.array));
      in.bytes = need;
      return in;
    }
  }
  if (cls == ClassId::Char && !(kind & 0x40)) {
    // A text; the host's char arrays hold one byte a character here.
    std::string text = kTexts[r.byte() % (sizeof kTexts / sizeof kTexts[0])];
    if (text == "mterm ") text[5] = '\0';  // a NUL inside the text
    dims = {text.empty() ? 0u : 1u, text.size()};
    in.array = subhost::make(cls, dims, complex, sparse);
    in.data = static_cast<unsigned char*>(subhost::data(in.array));
    in.bytes = text.size();
    if (in.data) std::memcpy(in.data, text.data(), text.size());
    return in;
  }
  in.array = subhost::make(cls, dims, complex, sparse);
  in.data = static_cast<unsigned char*>(subhost::data(in.array));
  in.bytes = numel(dims) * element_size(cls);
  if (in.data) fill(r, pos, cls, in.data, numel(dims));
  return in;
}

// The settings struct of a thirteenth input, and the settings it gives when
// they are valid.
struct Settings {
  bool given = false, valid = true;
  ovra_settings settings = {ovra_method_plain, 0.0};
};

Input decode_settings(Reader& h, Reader& r, Settings* out) {
  h.byte();
  const std::uint8_t rows = h.byte(), cols = h.byte(), more = h.byte();
  h.byte();
  h.byte();
  std::vector<std::pair<std::string, const mxArray*>> fields;
  switch (rows % 5) {
    case 1: fields.push_back({"method", subhost::make_string("plain")}); break;
    case 2:
      fields.push_back({"method", subhost::make_string("accelerated")});
      out->settings.method = ovra_method_accelerated;
      break;
    case 3: fields.push_back({"method", subhost::make_string("Plain")}); out->valid = false; break;
    case 4: fields.push_back({"method", subhost::make_scalar(1)}); out->valid = false; break;
  }
  switch (cols % 5) {
    case 1: {
      const double v = kSpecial[r.byte() % kSpecials];
      fields.push_back({"reltol", subhost::make_scalar(v)});
      out->valid = out->valid && v >= 0;
      out->settings.reltol = v;
      break;
    }
    case 2: fields.push_back({"reltol", subhost::make_scalar(0)}); break;
    case 3: fields.push_back({"reltol", subhost::make_double(1, 2, {1, 1})}); out->valid = false; break;
    case 4: fields.push_back({"reltol", subhost::make_string("1")}); out->valid = false; break;
  }
  if (more & 1) {
    fields.push_back({"maxiter", subhost::make_scalar(5)});
    out->valid = false;
  }
  Input in;
  if (more & 2) {
    std::vector<std::string> names;
    std::vector<const mxArray*> values;
    for (int twice = 0; twice < 2; ++twice)
      for (const auto& f : fields) {
        if (!twice) names.push_back(f.first);
        values.push_back(f.second);
      }
    in.array = subhost::make_struct({1, 2}, names, values);
    return in;
  }
  in.array = subhost::make_fields(fields);
  out->given = true;
  return in;
}

// The messages a call may end with: the gateway's own and each validator's
// with the inputs it is applied to.
const std::set<std::string>& documented() {
  static const std::set<std::string> all = [] {
    std::set<std::string> s = {
        "ovra requires exactly twelve inputs.",
        "ovra returns at most two outputs.",
        "lambda2 has to be provided.",
        "A and y must be specified.",
        "A and y have incompatible sizes.",
        "x and A have incompatible sizes.",
        "x and y have incompatible sizes.",
        "y and e have incompatible sizes.",
        "ind and y have incompatible sizes.",
        "ovra requires that x be provided.",
        "ovra requires that e be provided.",
        "ovra requires that lambda2 hold at least one value per column of y.",
        "ovra cannot take dimensions this large.",
        "ovra requires that x and e share no memory with other inputs.",
        "ovra requires that ind be a logical matrix.",
        "ovra requires that approache be a string.",
        "ovra requires that verbose be a logical scalar.",
        "ovra requires that opts.method be 'plain' or 'accelerated'.",
        "ovra requires that opts.reltol be a non-negative double scalar.",
        "ovra does not know the option opts.maxiter.",
    };
    for (const char* name : {"A", "y", "x", "e", "lambda2"})
      s.insert(std::string("ovra requires that ") + name + " be a double matrix.");
    for (const char* name : {"lambda1", "maxiter", "tol", "mi"})
      s.insert(std::string("ovra requires that ") + name + " be a double scalar.");
    for (const char* name : {"A", "y", "x", "e", "ind", "lambda2"})
      s.insert(std::string("ovra requires that ") + name + " be a full matrix.");
    return s;
  }();
  return all;
}

const char* const kInterrupted =
    "ovra was interrupted; x and e hold the last finished iteration.";

[[noreturn]] void violated(const std::string& what) {
  std::fprintf(stderr, "fuzz_gateway: %s\n", what.c_str());
  std::abort();
}

bool meets(const Input& a, const Input& b) {
  return a.data && b.data && a.bytes && b.bytes && a.data < b.data + b.bytes &&
         b.data < a.data + a.bytes;
}

// An input's data as it was before the call, as doubles.
std::vector<double> doubles_of(const std::vector<unsigned char>& bytes) {
  std::vector<double> v(bytes.size() / 8);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

// The solver's x and e on private copies of what a call was given, taken as
// documented: maxiter truncated (or the iterations given, when at least 0),
// approache up to its first 49 characters ("mterm" when empty), the all-true
// mask when ind is empty; with the settings when they are given. outcome
// or report receives how that run ended.
std::vector<unsigned char> solve_on_copies(const std::vector<Input>& in,
                                           const std::vector<std::vector<unsigned char>>& before,
                                           std::int32_t iterations, unsigned threads,
                                           const Settings& settings, ovra_report* outcome,
                                           ovra_report* report) {
  const std::uint64_t M = subhost::dims(in[A_].array)[0], N = subhost::dims(in[A_].array)[1],
                      K = subhost::dims(in[Y].array)[1];
  const std::vector<double> A = doubles_of(before[A_]), y = doubles_of(before[Y]),
                            lambda2 = doubles_of(before[LAMBDA2]);
  std::vector<double> x = doubles_of(before[X]), e = doubles_of(before[E]);
  std::vector<unsigned char> ind = before[IND];
  if (ind.empty()) ind.assign(M * K, 1);
  const std::vector<unsigned char>& text = before[APPROACHE];
  const std::string approach =
      text.empty() ? "mterm" : std::string(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 49));
  const auto scalar = [&](int pos) { return doubles_of(before[pos])[0]; };
  const std::int32_t maxiter = iterations >= 0 ? iterations : truncate_count(scalar(MAXITER));
  if (settings.given)
    run_settings(A.data(), y.data(), x.data(), e.data(), ind.data(), scalar(LAMBDA1),
                   lambda2.data(), maxiter, M, N, K, scalar(TOL), approach.c_str(), scalar(MI),
                   before[VERBOSE][0] != 0, threads, settings.settings, report);
  else
    run_twelve(A.data(), y.data(), x.data(), e.data(), ind.data(), scalar(LAMBDA1),
                 lambda2.data(), maxiter, M, N, K, scalar(TOL), approach.c_str(), scalar(MI),
                 before[VERBOSE][0] != 0, threads, outcome);
  const auto bytes_of = [](const std::vector<double>& v) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    return std::vector<unsigned char>(p, p + 8 * v.size());
  };
  std::vector<unsigned char> out = bytes_of(x), e_bytes = bytes_of(e);
  out.insert(out.end(), e_bytes.begin(), e_bytes.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  subhost::reset();
  const std::size_t head_size = 6 + 14 * 6;
  Reader h{bytes, std::min(size, head_size)};
  Reader r{bytes + h.n, size - h.n};
  const std::uint8_t head = h.byte();
  const int nrhs = (head & 0x80) ? (head & 15) % 15 : 12;
  const int nlhs_of[] = {1, 0, 2, 3};
  const int nlhs = nlhs_of[(head >> 4) & 3];
  const std::uint8_t refuse_byte = h.byte();
  const int refuse = refuse_byte >= 0xF8 ? refuse_byte - 0xF7 : 0;
  const unsigned threads = 1 + refuse_byte % 16;
  const std::uint64_t M = 1 + h.byte() % 6, N = 1 + h.byte() % 6, K = 1 + h.byte() % 4;
  const std::uint8_t interrupt_byte = h.byte();
  const int interrupt = interrupt_byte >= 0xF0 ? interrupt_byte - 0xEF : 0;

  std::vector<Input> in;
  Settings settings;
  for (int pos = 0; pos < nrhs; ++pos) {
    if (pos == 12 && h.n >= 6 && (h.p[0] & 15) == 13)
      in.push_back(decode_settings(h, r, &settings));
    else
      in.push_back(decode_input(h, r, pos < 12 ? pos : LAMBDA1, in, M, N, K));
  }
  const bool with_settings = nrhs == 13 && settings.given && settings.valid;
  std::vector<const mxArray*> prhs;
  std::vector<std::vector<unsigned char>> before;
  for (const Input& i : in) {
    prhs.push_back(i.array);
    before.emplace_back(i.data, i.data + i.bytes);
  }

  subhost::refuse_malloc(refuse);
  subhost::interrupt_at_poll(interrupt);
  const subhost::Outcome out = subhost::call(mexFunction, nlhs, prhs);
  subhost::refuse_malloc(0);
  subhost::interrupt_at_poll(0);
  const bool interrupted = out.failed && out.message == kInterrupted;
  // The solver ran to its end: x and e hold its result.
  const bool ran = !out.failed || interrupted;
  if (std::getenv("OVRA_FUZZ_TRACE"))
    std::fprintf(stderr, "outcome: %s (%d polls, %zu bytes printed)\n",
                 out.failed ? out.message.c_str() : "result", subhost::interrupt_polls(),
                 subhost::console().size());

  // The outcome: a result, or a documented message.
  if (out.failed && !documented().count(out.message) &&
      !(refuse > 0 && out.message == "Out of memory.") && !(interrupt > 0 && interrupted))
    violated("undocumented message \"" + out.message + "\"");
  if (!out.failed && ((nrhs != 12 && !with_settings) || nlhs > 2))
    violated("a call of " + std::to_string(nrhs) + " inputs and " +
             std::to_string(nlhs) + " outputs succeeded");
  if (!out.failed && out.plhs[0] != prhs[X]) violated("output 1 is not the x array");

  // What may change: x and e, and only when the solver ran.
  for (std::size_t p = 0; p < in.size(); ++p) {
    const bool written = ran && p < 12 &&
                         (p == X || p == E || meets(in[p], in[X]) || meets(in[p], in[E]));
    if (!written && std::vector<unsigned char>(in[p].data, in[p].data + in[p].bytes) != before[p])
      violated(std::string(out.failed ? "a failed call (" + out.message + ")" : "a successful call") +
               " changed input " + (p < 12 ? kNames[p] : std::to_string(p)));
  }

  // Host memory: every block back exactly once; a failed call makes nothing.
  const subhost::Memory& m = subhost::memory();
  if (m.bad_frees != 0) violated("a block freed twice or not the host's");
  if (m.frees + m.reclaimed != m.allocations) violated("a block neither freed nor reclaimed");
  if (ran && (m.reclaimed != 0 || m.allocations < 2))
    violated("a call that ran the solver left its work memory to the host");
  if (!ran && out.message != "Out of memory." &&
      (m.allocations != 0 || !subhost::created().empty()))
    violated("a refused call (" + out.message + ") took memory or made an array");

  // x and e hold what the solver makes of copies of the inputs; interrupted
  // at poll k, what its k - 1 finished iterations make of them.
  if (ran) {
    std::vector<unsigned char> now(in[X].data, in[X].data + in[X].bytes);
    now.insert(now.end(), in[E].data, in[E].data + in[E].bytes);
    ovra_report outcome = {0, 0.0};
    ovra_report report = {0, 0.0, 0.0, 0, 0.0, ovra_stop_maxiter};
    if (now != solve_on_copies(in, before, interrupted ? interrupt - 1 : -1, threads,
                               with_settings ? settings : Settings(), &outcome, &report))
      violated("x and e differ from the solver's result on copies of the inputs");
    if (subhost::foreign_thread_calls() != 0) violated("a worker thread called the host");
    // The second output: iterations run and fval, as the run on copies ends.
    if (!out.failed && nlhs == 2 && with_settings) {
      const mxArray* stats = out.plhs[1];
      const std::vector<double> want = {double(report.iterations), report.fval, report.objective,
                                        double(report.restarts), report.relchange,
                                        double(report.stop), report.gap, report.worst_gap,
                                        report.fixedpoint, double(report.support_moves),
                                        double(report.support_changed)};
      // ... with the call's thread count between the stop and the certificate.
      const std::vector<double> got =
          stats ? subhost::doubles(stats) : std::vector<double>();
      if (!stats || subhost::dims(stats) != std::vector<std::uint64_t>{1, 12} ||
          std::memcmp(got.data(), want.data(), sizeof(double) * 6) != 0 || !(got[6] >= 1) ||
          std::memcmp(got.data() + 7, want.data() + 6, sizeof(double) * 5) != 0)
        violated("the second output is not how the run with settings ended");
    } else if (!out.failed && nlhs == 2) {
      const mxArray* stats = out.plhs[1];
      const std::vector<double> want = {static_cast<double>(outcome.iterations), outcome.fval};
      if (!stats || subhost::dims(stats) != std::vector<std::uint64_t>{1, 2} ||
          std::memcmp(subhost::doubles(stats).data(), want.data(), sizeof(double) * 2) != 0)
        violated("the second output is not the iterations and fval of the run");
    }
  }
  subhost::reset();
  return 0;
}
