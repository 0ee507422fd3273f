// A substitute host for tests: the host operations the plug-in calls, over
// in-memory arrays, with accounting of host memory, a log of host calls, a
// captured console, a controllable processor clock and a Ctrl-C on demand.
//
// mexErrMsgTxt and a refused mxMalloc end the call by throwing subhost::Ended;
// subhost::call catches it, as the real host ends a failed call.
#ifndef OVRA_SUBHOST_SUBHOST_H
#define OVRA_SUBHOST_SUBHOST_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mexapi.h"

namespace subhost {

enum class ClassId {
  Double, Single, Logical, Char,
  Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Struct
};

// Bytes per element of a class (real part).
std::size_t element_size(ClassId cls);

// Thrown by mexErrMsgTxt and by a refused mxMalloc: the call ends here.
struct Ended {
  std::string message;
};

// A new array owned by the substitute host until reset(). Data are zeroed.
// Sparse arrays keep full storage here but report mxIsSparse true.
mxArray* make(ClassId cls, std::vector<std::uint64_t> dims,
              bool complex = false, bool sparse = false);
// Real double rows-by-cols array filled from data (column-major).
mxArray* make_double(std::uint64_t rows, std::uint64_t cols,
                     const std::vector<double>& data);
mxArray* make_scalar(double v);
mxArray* make_logical(std::uint64_t rows, std::uint64_t cols,
                      const std::vector<unsigned char>& data);
mxArray* make_bool(bool v);
mxArray* make_string(const std::string& text);
// A struct array of dimensions dims with these fields; values holds one
// handle per element and field, element by element (null: no value).
mxArray* make_struct(std::vector<std::uint64_t> dims, const std::vector<std::string>& names,
                     const std::vector<const mxArray*>& values);
// A 1-by-1 struct of these fields and values.
mxArray* make_fields(const std::vector<std::pair<std::string, const mxArray*>>& fields);
// An array that claims huge dimensions but holds no data: for size checks only.
mxArray* make_fake(ClassId cls, std::uint64_t rows, std::uint64_t cols);
// The same data as 'a' under a second handle, as a host may pass one array twice.
mxArray* alias(const mxArray* a);
// A real, full array of class cls and dimensions dims whose data begin
// byte_offset bytes into the storage of 'a' (which must be large enough):
// for arrays that share part of their memory.
mxArray* view(const mxArray* a, std::size_t byte_offset, ClassId cls,
              std::vector<std::uint64_t> dims);

// Raw element storage of an array made here (real part); null when empty.
void* data(const mxArray* a);
// Its elements converted to double, in storage order.
std::vector<double> doubles(const mxArray* a);
// Its dimensions, as the host reports them (trailing singletons beyond the
// second dropped). Unlike the host operations, these helpers are not logged.
std::vector<std::uint64_t> dims(const mxArray* a);
// Arrays the plug-in created (mxCreateLogicalMatrix) since the last reset().
const std::vector<mxArray*>& created();

// Signature of a gateway.
typedef void (*Gateway)(int nlhs, mxArray* plhs[], int nrhs,
                        const mxArray* prhs[]);

struct Outcome {
  bool failed = false;          // the call ended through mexErrMsgTxt or mxMalloc
  std::string message;          // its message
  std::vector<mxArray*> plhs;   // output slots after the call (null if unset)
};

// Runs one host call. Host memory still held when it ends is reclaimed, as the
// host does; arrays created during the call (the all-true mask) stay alive
// until reset() so that tests can inspect them.
Outcome call(Gateway fn, int nlhs, const std::vector<const mxArray*>& prhs);

// Memory accounting over everything since the last reset().
struct Memory {
  int allocations = 0;          // mxMalloc calls that delivered a block
  int frees = 0;                // mxFree calls on live blocks
  int bad_frees = 0;            // mxFree of a block not live (double or foreign)
  int reclaimed = 0;            // blocks still live when a call ended
  std::vector<std::size_t> sizes;  // byte count of each delivered block, in order
  std::vector<std::size_t> freed;  // byte count of each block given back, in order
};
const Memory& memory();
// The n-th mxMalloc from now (1 = the next one) is refused and ends the call
// with "Out of memory."; 0 disarms. Delivered blocks are filled with 0xFF
// bytes (NaN as doubles), so that a read before the first write shows.
void refuse_malloc(int nth);

// Ctrl-C: the k-th utIsInterruptPending from now (1 = the next one) answers
// true, once; 0 disarms. interrupt_polls() counts the polls since reset(); they
// are not entered in log().
void interrupt_at_poll(int k);
int interrupt_polls();

// Names of the host operations called, in order (mxMalloc, mexPrintf, ...);
// reads of the processor clock appear as "clock", of the wall clock as
// "wall clock".
const std::vector<std::string>& log();
// Everything mexPrintf printed, and every mexEvalString command.
const std::string& console();
const std::vector<std::string>& commands();

// Processor clock: each read returns the current value, then advances it by
// 'step' ticks. clock_reads() counts the reads. The clocks the programs read
// (the processor clock and the wall clock, both this one) are
// subhost/clock.cpp, linked into each test program and never into a host
// library, so that they take the C library's place for a loaded plug-in too.
void set_clock(long start, long step);
int clock_reads();
// One read of that clock, logged as "clock", and one as the wall clock,
// logged as "wall clock".
long read_clock();
long read_wall_clock();

// What maxNumCompThreads reports through mexCallMATLAB (4 after reset()),
// and the calls made through it, in order: the function's name, followed by
// a double scalar input in parentheses ("maxNumCompThreads(1)").
void set_comp_threads(double n);
const std::vector<std::string>& called();
// The counts set through maxNumCompThreads(n), in order, and a function that
// each such call makes first, with n (none after reset()).
const std::vector<double>& comp_threads_set();
void on_comp_threads_set(void (*hook)(double n));

// Host operations (the interrupt poll and the clock included) called from a
// thread other than the one that last called reset().
int foreign_thread_calls();

// Drops every array, the log, the console and the accounting.
void reset();

}  // namespace subhost

#endif
