// A MATLAB Linux plug-in built the wrong way, for the binary-interface check
// to refuse: linked against host libraries with symbol versions, so that its
// host names bind to them; one sized operation called by its plain name and
// one not at all; and memcpy at the C library's newest version.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

typedef struct mxArray_tag mxArray;
std::uint64_t mxGetNumberOfDimensions_730(const mxArray* a);
int mxGetString(const mxArray* a, char* buf, std::uint64_t buflen);

__attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                        int nrhs, const mxArray* prhs[]) {
  char text[50];
  if (nrhs > 1 && mxGetNumberOfDimensions_730(prhs[0]) == 2)
    mxGetString(prhs[1], text, sizeof text);
  // A size known only at run time keeps this a call of the C library's memcpy.
  if (nlhs > 0 && nrhs > 0)
    std::memcpy(plhs, prhs, static_cast<std::size_t>(nrhs) * sizeof *prhs);
}

}  // extern "C"
