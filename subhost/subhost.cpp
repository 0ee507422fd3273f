// The substitute host: in-memory arrays behind the host operations, with a
// log of host calls, host-memory accounting, a captured console, a
// controllable processor clock and a Ctrl-C on demand.
#include "subhost.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

using subhost::ClassId;

// Element storage shared by an array and its aliases; 8-byte aligned.
struct Storage {
  std::vector<double> words;
  unsigned char* bytes() {
    return words.empty() ? nullptr
                         : reinterpret_cast<unsigned char*>(words.data());
  }
};

struct mxArray_tag {
  ClassId cls = ClassId::Double;
  std::vector<std::uint64_t> dims;
  bool complex = false;
  bool sparse = false;
  std::shared_ptr<Storage> real;
  std::shared_ptr<Storage> imag;
  std::size_t offset = 0;  // first byte of the data within 'real'
  bool fake = false;       // claims its dimensions but holds no data
  std::vector<std::string> field_names;          // a struct's fields
  std::vector<const mxArray*> field_values;      // element by element
};

namespace {

struct State {
  std::vector<std::unique_ptr<mxArray>> arrays;
  std::vector<mxArray*> created;
  std::vector<std::string> log;
  std::string console;
  std::vector<std::string> commands;
  subhost::Memory memory;
  std::map<void*, std::size_t> live;  // blocks delivered by mxMalloc, not freed
  int refuse_countdown = 0;
  long clock_now = 0;
  long clock_step = 0;
  int clock_reads = 0;
  int interrupt_countdown = 0;
  int interrupt_polls = 0;
  double comp_threads = 4;
  std::vector<std::string> called;
  std::vector<double> comp_threads_set;
  void (*comp_threads_hook)(double) = nullptr;
};

State& state() {
  static State s;
  return s;
}

// The thread that last called reset(), and the host calls made on any other.
std::thread::id host_thread = std::this_thread::get_id();
std::atomic<int> foreign_calls{0};

void note_thread() {
  if (std::this_thread::get_id() != host_thread) foreign_calls.fetch_add(1);
}

void record(const char* name) {
  note_thread();
  state().log.emplace_back(name);
}

using subhost::element_size;

const char* class_name(ClassId cls) {
  switch (cls) {
    case ClassId::Double: return "double";
    case ClassId::Single: return "single";
    case ClassId::Logical: return "logical";
    case ClassId::Char: return "char";
    case ClassId::Int8: return "int8";
    case ClassId::UInt8: return "uint8";
    case ClassId::Int16: return "int16";
    case ClassId::UInt16: return "uint16";
    case ClassId::Int32: return "int32";
    case ClassId::UInt32: return "uint32";
    case ClassId::Int64: return "int64";
    case ClassId::UInt64: return "uint64";
    case ClassId::Struct: return "struct";
  }
  return "";
}

// The host's shape rules: at least two dimensions, trailing singletons
// beyond the second dropped.
std::vector<std::uint64_t> normalize(std::vector<std::uint64_t> dims) {
  while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

std::uint64_t numel(const mxArray* a) {
  std::uint64_t n = 1;
  for (std::uint64_t d : a->dims) n *= d;
  return n;
}

std::uint64_t cols(const mxArray* a) {
  std::uint64_t n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}

unsigned char* bytes_of(const mxArray* a) {
  if (a->fake || !a->real) return nullptr;
  unsigned char* base = a->real->bytes();
  return base ? base + a->offset : nullptr;
}

double element(const mxArray* a, std::uint64_t i) {
  const unsigned char* p = bytes_of(a);
  if (!p) return 0.0;
  p += i * element_size(a->cls);
  switch (a->cls) {
    case ClassId::Double: { double v; std::memcpy(&v, p, 8); return v; }
    case ClassId::Single: { float v; std::memcpy(&v, p, 4); return v; }
    case ClassId::Logical: return *p ? 1.0 : 0.0;
    case ClassId::Char: return static_cast<unsigned char>(*p);
    case ClassId::Int8: { std::int8_t v; std::memcpy(&v, p, 1); return v; }
    case ClassId::UInt8: return *p;
    case ClassId::Int16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case ClassId::UInt16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case ClassId::Int32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case ClassId::UInt32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case ClassId::Int64: {
      std::int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v);
    }
    case ClassId::UInt64: {
      std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v);
    }
    case ClassId::Struct: return 0.0;
  }
  return 0.0;
}

std::shared_ptr<Storage> storage(std::uint64_t nbytes) {
  auto s = std::make_shared<Storage>();
  s->words.assign((nbytes + 7) / 8, 0.0);
  return s;
}

mxArray* keep(std::unique_ptr<mxArray> a) {
  state().arrays.push_back(std::move(a));
  return state().arrays.back().get();
}

}  // namespace

namespace subhost {

std::size_t element_size(ClassId cls) {
  switch (cls) {
    case ClassId::Double: case ClassId::Int64: case ClassId::UInt64: return 8;
    case ClassId::Single: case ClassId::Int32: case ClassId::UInt32: return 4;
    case ClassId::Int16: case ClassId::UInt16: return 2;
    case ClassId::Logical: case ClassId::Char:
    case ClassId::Int8: case ClassId::UInt8: return 1;
    case ClassId::Struct: return 0;
  }
  return 8;
}

mxArray* make(ClassId cls, std::vector<std::uint64_t> dims, bool complex,
              bool sparse) {
  auto a = std::make_unique<mxArray>();
  a->cls = cls;
  a->dims = normalize(std::move(dims));
  a->complex = complex;
  a->sparse = sparse;
  const std::uint64_t nbytes = numel(a.get()) * element_size(cls);
  a->real = storage(nbytes);
  if (complex) a->imag = storage(nbytes);
  return keep(std::move(a));
}

mxArray* make_double(std::uint64_t rows, std::uint64_t cols,
                     const std::vector<double>& values) {
  if (values.size() != rows * cols)
    throw std::invalid_argument("make_double: wrong number of values");
  mxArray* a = make(ClassId::Double, {rows, cols});
  if (!values.empty())
    std::memcpy(bytes_of(a), values.data(), values.size() * sizeof(double));
  return a;
}

mxArray* make_scalar(double v) { return make_double(1, 1, {v}); }

mxArray* make_logical(std::uint64_t rows, std::uint64_t cols,
                      const std::vector<unsigned char>& values) {
  if (values.size() != rows * cols)
    throw std::invalid_argument("make_logical: wrong number of values");
  mxArray* a = make(ClassId::Logical, {rows, cols});
  if (!values.empty()) std::memcpy(bytes_of(a), values.data(), values.size());
  return a;
}

mxArray* make_bool(bool v) {
  return make_logical(1, 1, {static_cast<unsigned char>(v ? 1 : 0)});
}

mxArray* make_string(const std::string& text) {
  mxArray* a = make(ClassId::Char, {text.empty() ? 0u : 1u, text.size()});
  if (!text.empty()) std::memcpy(bytes_of(a), text.data(), text.size());
  return a;
}

mxArray* make_struct(std::vector<std::uint64_t> dims, const std::vector<std::string>& names,
                     const std::vector<const mxArray*>& values) {
  mxArray* a = make(ClassId::Struct, std::move(dims));
  if (values.size() != numel(a) * names.size())
    throw std::invalid_argument("make_struct: wrong number of values");
  a->field_names = names;
  a->field_values = values;
  return a;
}

mxArray* make_fields(const std::vector<std::pair<std::string, const mxArray*>>& fields) {
  std::vector<std::string> names;
  std::vector<const mxArray*> values;
  for (const auto& f : fields) {
    names.push_back(f.first);
    values.push_back(f.second);
  }
  return make_struct({1, 1}, names, values);
}

mxArray* make_fake(ClassId cls, std::uint64_t rows, std::uint64_t cols) {
  auto a = std::make_unique<mxArray>();
  a->cls = cls;
  a->dims = {rows, cols};
  a->fake = true;
  return keep(std::move(a));
}

mxArray* alias(const mxArray* a) {
  return keep(std::make_unique<mxArray>(*a));
}

mxArray* view(const mxArray* a, std::size_t byte_offset, ClassId cls,
              std::vector<std::uint64_t> dims) {
  auto v = std::make_unique<mxArray>();
  v->cls = cls;
  v->dims = normalize(std::move(dims));
  v->real = a->real;
  v->offset = a->offset + byte_offset;
  const std::uint64_t need = v->offset + numel(v.get()) * element_size(cls);
  if (a->fake || !a->real || need > a->real->words.size() * 8)
    throw std::invalid_argument("view: beyond the storage of the array");
  return keep(std::move(v));
}

void* data(const mxArray* a) { return bytes_of(a); }

std::vector<double> doubles(const mxArray* a) {
  std::vector<double> out;
  if (!bytes_of(a)) return out;
  const std::uint64_t n = numel(a);
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(element(a, i));
  return out;
}

std::vector<std::uint64_t> dims(const mxArray* a) { return a->dims; }

const std::vector<mxArray*>& created() { return state().created; }

Outcome call(Gateway fn, int nlhs, const std::vector<const mxArray*>& prhs) {
  std::vector<mxArray*> plhs(nlhs > 1 ? nlhs : 1, nullptr);
  std::vector<const mxArray*> in(prhs);
  Outcome out;
  try {
    fn(nlhs, plhs.data(), static_cast<int>(in.size()), in.data());
  } catch (const Ended& e) {
    out.failed = true;
    out.message = e.message;
  }
  // The host frees the memory a call left behind.
  State& s = state();
  for (auto& block : s.live) {
    std::free(block.first);
    ++s.memory.reclaimed;
  }
  s.live.clear();
  out.plhs = plhs;
  return out;
}

const Memory& memory() { return state().memory; }

void refuse_malloc(int nth) { state().refuse_countdown = nth > 0 ? nth : 0; }

void interrupt_at_poll(int k) { state().interrupt_countdown = k > 0 ? k : 0; }

int interrupt_polls() { return state().interrupt_polls; }

const std::vector<std::string>& log() { return state().log; }
const std::string& console() { return state().console; }
const std::vector<std::string>& commands() { return state().commands; }

void set_clock(long start, long step) {
  state().clock_now = start;
  state().clock_step = step;
}

int clock_reads() { return state().clock_reads; }

void set_comp_threads(double n) { state().comp_threads = n; }

const std::vector<std::string>& called() { return state().called; }

const std::vector<double>& comp_threads_set() { return state().comp_threads_set; }

void on_comp_threads_set(void (*hook)(double)) { state().comp_threads_hook = hook; }

int foreign_thread_calls() { return foreign_calls.load(); }

namespace {

long read_named(const char* name) {
  State& s = state();
  record(name);
  ++s.clock_reads;
  const long now = s.clock_now;
  s.clock_now += s.clock_step;
  return now;
}

}  // namespace

long read_clock() { return read_named("clock"); }

long read_wall_clock() { return read_named("wall clock"); }

void reset() {
  host_thread = std::this_thread::get_id();
  foreign_calls.store(0);
  State& s = state();
  for (auto& block : s.live) std::free(block.first);
  s = State();
}

}  // namespace subhost

// ---- The host operations ----

extern "C" {

bool mxIsStruct(const mxArray* a) {
  record("mxIsStruct");
  return a->cls == ClassId::Struct;
}

int mxGetNumberOfFields(const mxArray* a) {
  record("mxGetNumberOfFields");
  return static_cast<int>(a->field_names.size());
}

const char* mxGetFieldNameByNumber(const mxArray* a, int n) {
  record("mxGetFieldNameByNumber");
  if (n < 0 || static_cast<std::size_t>(n) >= a->field_names.size()) return nullptr;
  return a->field_names[static_cast<std::size_t>(n)].c_str();
}

mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex index, int n) {
  record("mxGetFieldByNumber");
  const std::size_t fields = a->field_names.size();
  if (n < 0 || static_cast<std::size_t>(n) >= fields || index >= numel(a)) return nullptr;
  return const_cast<mxArray*>(a->field_values[index * fields + static_cast<std::size_t>(n)]);
}

bool mxIsEmpty(const mxArray* a) {
  record("mxIsEmpty");
  for (std::uint64_t d : a->dims)
    if (d == 0) return true;
  return false;
}

bool mxIsDouble(const mxArray* a) {
  record("mxIsDouble");
  return a->cls == ClassId::Double;
}

bool mxIsComplex(const mxArray* a) {
  record("mxIsComplex");
  return a->complex;
}

bool mxIsLogical(const mxArray* a) {
  record("mxIsLogical");
  return a->cls == ClassId::Logical;
}

bool mxIsChar(const mxArray* a) {
  record("mxIsChar");
  return a->cls == ClassId::Char;
}

bool mxIsLogicalScalar(const mxArray* a) {
  record("mxIsLogicalScalar");
  return a->cls == ClassId::Logical && numel(a) == 1;
}

bool mxIsSparse(const mxArray* a) {
  record("mxIsSparse");
  return a->sparse;
}

bool mxIsClass(const mxArray* a, const char* name) {
  record("mxIsClass");
  return std::strcmp(class_name(a->cls), name) == 0;
}

mwSize mxGetNumberOfDimensions(const mxArray* a) {
  record("mxGetNumberOfDimensions");
  return a->dims.size();
}

std::size_t mxGetM(const mxArray* a) {
  record("mxGetM");
  return a->dims[0];
}

std::size_t mxGetN(const mxArray* a) {
  record("mxGetN");
  return cols(a);
}

double* mxGetPr(const mxArray* a) {
  record("mxGetPr");
  return reinterpret_cast<double*>(bytes_of(a));
}

mxLogical* mxGetLogicals(const mxArray* a) {
  record("mxGetLogicals");
  return a->cls == ClassId::Logical ? bytes_of(a) : nullptr;
}

double mxGetScalar(const mxArray* a) {
  record("mxGetScalar");
  return numel(a) == 0 ? 0.0 : element(a, 0);
}

int mxGetString(const mxArray* a, char* buf, mwSize buflen) {
  record("mxGetString");
  if (a->cls != ClassId::Char || buflen == 0) return 1;
  const unsigned char* p = bytes_of(a);
  const std::uint64_t n = p ? numel(a) : 0;
  const std::uint64_t take = n < buflen - 1 ? n : buflen - 1;
  if (take > 0) std::memcpy(buf, p, take);
  buf[take] = '\0';
  return take < n ? 1 : 0;
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) {
  record("mxCreateLogicalMatrix");
  mxArray* a = subhost::make(ClassId::Logical, {m, n});
  state().created.push_back(a);
  return a;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
  record("mxCreateDoubleMatrix");
  mxArray* a = subhost::make(ClassId::Double, {m, n}, flag == mxCOMPLEX);
  state().created.push_back(a);
  return a;
}

void* mxMalloc(std::size_t n) {
  record("mxMalloc");
  State& s = state();
  if (s.refuse_countdown > 0 && --s.refuse_countdown == 0)
    throw subhost::Ended{"Out of memory."};
  void* p = std::malloc(n > 0 ? n : 1);
  if (!p) throw subhost::Ended{"Out of memory."};
  std::memset(p, 0xFF, n);
  s.live[p] = n;
  ++s.memory.allocations;
  s.memory.sizes.push_back(n);
  return p;
}

void mxFree(void* ptr) {
  record("mxFree");
  if (!ptr) return;
  State& s = state();
  auto it = s.live.find(ptr);
  if (it == s.live.end()) {
    ++s.memory.bad_frees;
    return;
  }
  s.memory.freed.push_back(it->second);
  std::free(ptr);
  s.live.erase(it);
  ++s.memory.frees;
}

void mexErrMsgTxt(const char* message) {
  record("mexErrMsgTxt");
  throw subhost::Ended{message};
}

int mexPrintf(const char* fmt, ...) {
  record("mexPrintf");
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    state().console.append(text.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return n;
}

int mexEvalString(const char* command) {
  record("mexEvalString");
  state().commands.emplace_back(command);
  return 0;
}

int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* name) {
  record("mexCallMATLAB");
  State& s = state();
  // Entered as MATLAB would show the call: the name, and a double scalar
  // input in parentheses.
  const bool scalar_in = nrhs == 1 && prhs && prhs[0] && prhs[0]->cls == ClassId::Double &&
                         numel(prhs[0]) == 1 && !prhs[0]->complex;
  std::string entry = name;
  if (scalar_in) {
    char value[32];
    std::snprintf(value, sizeof value, "(%g)", subhost::doubles(prhs[0])[0]);
    entry += value;
  }
  s.called.push_back(entry);
  // Only maxNumCompThreads is known here: with no input it reports the
  // count, with a double scalar n it sets it and reports the one before.
  if (std::strcmp(name, "maxNumCompThreads") != 0 || nlhs > 1 || (nlhs == 1 && !plhs)) return 1;
  const double before = s.comp_threads;
  if (scalar_in) {
    const double n = subhost::doubles(prhs[0])[0];
    if (s.comp_threads_hook) s.comp_threads_hook(n);
    s.comp_threads_set.push_back(n);
    s.comp_threads = n;
  } else if (nrhs != 0 || prhs) {
    return 1;
  }
  if (nlhs == 1) plhs[0] = subhost::make_scalar(before);
  return 0;
}

bool utIsInterruptPending(void) {
  note_thread();
  State& s = state();
  ++s.interrupt_polls;
  return s.interrupt_countdown > 0 && --s.interrupt_countdown == 0;
}

}  // extern "C"
