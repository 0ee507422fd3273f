// Validators of host arrays: each formats its message first, then asks the
// host its questions in a fixed order and ends the call at the first mismatch.
#include "mexutils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void fail(const char* message) {
  mexErrMsgTxt(message);
  std::abort();
}

namespace {

// Room for the longest message of the family (86 characters) and its NUL.
const int message_size = 87;

// True when the array is of one of the four unsigned integer classes,
// asked in the order uint8, uint16, uint32, uint64.
bool is_uint(const mxArray* a) {
  return mxIsClass(a, "uint8") || mxIsClass(a, "uint16") ||
         mxIsClass(a, "uint32") || mxIsClass(a, "uint64");
}

bool more_than_two_dims(const mxArray* a) {
  return static_cast<std::uint64_t>(mxGetNumberOfDimensions(a)) > 2;
}

bool not_one_by_one(const mxArray* a) {
  return static_cast<std::uint64_t>(mxGetM(a)) != 1 ||
         static_cast<std::uint64_t>(mxGetN(a)) != 1;
}

}  // namespace

void checkmatrix(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message,
                "%.15s requires that %.25s be a double matrix.", fname, argname);
  if (!mxIsDouble(a) || mxIsComplex(a) || more_than_two_dims(a)) fail(message);
}

void checkmatrix_int(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message,
                "%.15s requires that %.25s be an uint matrix.", fname, argname);
  if (!is_uint(a) || more_than_two_dims(a)) fail(message);
}

void checkmatrix_bool(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message,
                "%.15s requires that %.25s be a logical matrix.", fname, argname);
  if (!mxIsLogical(a) || more_than_two_dims(a)) fail(message);
}

void checkscalar(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message,
                "%.15s requires that %.25s be a double scalar.", fname, argname);
  if (!mxIsDouble(a) || mxIsComplex(a) || more_than_two_dims(a) ||
      not_one_by_one(a))
    fail(message);
}

void checkscalar_bool(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message,
                "%.15s requires that %.25s be a logical scalar.", fname, argname);
  if (!mxIsLogicalScalar(a)) fail(message);
}

void checkscalar_int(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message,
                "%.15s requires that %.25s be an unsigned integer scalar.",
                fname, argname);
  if (!is_uint(a) || not_one_by_one(a)) fail(message);
}

void checkstring(const mxArray* a, const char* fname, const char* argname) {
  char message[message_size];
  std::snprintf(message, sizeof message, "%.15s requires that %.25s be a string.",
                fname, argname);
  if (!mxIsChar(a)) fail(message);
}
