// The large-array names under which a Windows plug-in calls the sized host
// operations, forwarded to the substitute host's plain ones.
#include "mexapi.h"

extern "C" {

mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity flag) {
  return mxCreateDoubleMatrix(m, n, flag);
}

mxArray* mxCreateLogicalMatrix_730(mwSize m, mwSize n) {
  return mxCreateLogicalMatrix(m, n);
}

mwSize mxGetNumberOfDimensions_730(const mxArray* a) {
  return mxGetNumberOfDimensions(a);
}

int mxGetString_730(const mxArray* a, char* buf, mwSize buflen) {
  return mxGetString(a, buf, buflen);
}

mxArray* mxGetFieldByNumber_730(const mxArray* a, mwIndex index, int n) {
  return mxGetFieldByNumber(a, index, n);
}

}  // extern "C"
