// The host interface the plug-in calls, in its large-array form: sizes and
// counts unsigned 64-bit, true/false one byte.
//
// Under OVRA_HOST_OCTAVE the Octave plug-in uses GNU Octave's own mex.h.
// Otherwise these are our declarations of the MATLAB operations. Under
// OVRA_MX_730 (both MATLAB plug-ins, and the substitute host's shared libmx)
// the operations that carry a size go by their large-array names, with the
// _730 suffix, as MATLAB's libmx exports them on Linux and Windows alike;
// without it, by the plain names (the unit tests over the substitute host).
// No name is bound to a symbol version, so that a plug-in loads whether or
// not the host's libraries carry versions.
#ifndef OVRA_MEX_MEXAPI_H
#define OVRA_MEX_MEXAPI_H

// Marks the one symbol the plug-in exports.
#if defined(_WIN32)
#define OVRA_EXPORT __declspec(dllexport)
#else
#define OVRA_EXPORT __attribute__((visibility("default")))
#endif

#if defined(OVRA_HOST_OCTAVE)

#include <mex.h>

#else

#include <cstddef>
#include <cstdint>

// The large-array names, one a line.
#if defined(OVRA_MX_730)
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateLogicalMatrix mxCreateLogicalMatrix_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxGetString mxGetString_730
#define mxGetFieldByNumber mxGetFieldByNumber_730
#endif

extern "C" {

typedef struct mxArray_tag mxArray;
typedef std::uint64_t mwSize;
typedef std::uint64_t mwIndex;
typedef unsigned char mxLogical;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

bool mxIsEmpty(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsLogical(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsLogicalScalar(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsClass(const mxArray* a, const char* name);
bool mxIsStruct(const mxArray* a);
int mxGetNumberOfFields(const mxArray* a);
const char* mxGetFieldNameByNumber(const mxArray* a, int n);
mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex index, int n);
mwSize mxGetNumberOfDimensions(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
double* mxGetPr(const mxArray* a);
mxLogical* mxGetLogicals(const mxArray* a);
double mxGetScalar(const mxArray* a);
int mxGetString(const mxArray* a, char* buf, mwSize buflen);
mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
void* mxMalloc(std::size_t n);
void mxFree(void* ptr);
void mexErrMsgTxt(const char* message);
int mexPrintf(const char* fmt, ...);
int mexEvalString(const char* command);
int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                  const char* name);
// From the host library libut: whether the user has pressed Ctrl-C.
bool utIsInterruptPending(void);

// The entry point the host calls.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

#endif

#endif
