// The host interface the plug-in calls, in its large-array form: sizes and
// counts unsigned 64-bit, true/false one byte.
//
// Under OVRA_HOST_OCTAVE the Octave plug-in uses GNU Octave's own mex.h.
// Otherwise these are our declarations of the MATLAB operations:
//   OVRA_MX_WINDOWS  the sized operations carry the _730 suffix;
//   OVRA_MX_V73      (Linux) the sized operations bind to version v7.3 of libmx.
// Without either, the plain names are used, as the substitute host provides.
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

#if defined(OVRA_MX_WINDOWS)
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateLogicalMatrix mxCreateLogicalMatrix_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxGetString mxGetString_730
#endif

extern "C" {

typedef struct mxArray_tag mxArray;
typedef std::uint64_t mwSize;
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

#if defined(OVRA_MX_V73)
__asm__(".symver mxCreateDoubleMatrix,mxCreateDoubleMatrix@v7.3");
__asm__(".symver mxCreateLogicalMatrix,mxCreateLogicalMatrix@v7.3");
__asm__(".symver mxGetNumberOfDimensions,mxGetNumberOfDimensions@v7.3");
__asm__(".symver mxGetString,mxGetString@v7.3");
#endif

#endif

#endif
