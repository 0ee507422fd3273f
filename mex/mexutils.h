// Validators of host arrays. Each returns only when the array is of the
// expected kind; otherwise it ends the call with a message naming the calling
// function (first 15 characters) and the argument (first 25 characters).
#ifndef OVRA_MEX_MEXUTILS_H
#define OVRA_MEX_MEXUTILS_H

#include "mexapi.h"

// Ends the call with the message; never returns, even under a host that would.
[[noreturn]] void fail(const char* message);

// A real double array of at most two dimensions, the empty one included.
void checkmatrix(const mxArray* a, const char* fname, const char* argname);
// An array of class uint8, uint16, uint32 or uint64 of at most two dimensions.
void checkmatrix_int(const mxArray* a, const char* fname, const char* argname);
// A logical array of at most two dimensions, the empty one included.
void checkmatrix_bool(const mxArray* a, const char* fname, const char* argname);
// A real double 1-by-1 array.
void checkscalar(const mxArray* a, const char* fname, const char* argname);
// A 1-by-1 logical array.
void checkscalar_bool(const mxArray* a, const char* fname, const char* argname);
// A 1-by-1 array of one of the four unsigned integer classes.
void checkscalar_int(const mxArray* a, const char* fname, const char* argname);
// A character array of any shape and size.
void checkstring(const mxArray* a, const char* fname, const char* argname);

#endif
