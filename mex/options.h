// The optional thirteenth input of the plug-in: a 1-by-1 struct of settings
// that selects the solver's method, its stop on the relative change of F
// and its stop on the certificate.
#ifndef OVRA_MEX_OPTIONS_H
#define OVRA_MEX_OPTIONS_H

#include "mexapi.h"
#include "ovracore.h"

// Whether a thirteenth input is the settings struct (a 1-by-1 struct).
bool is_options(const mxArray* opts);

// The modelling fields of the settings struct: x >= 0, x on the simplex,
// the weights of the rows of x (N-by-1) and lambda1 per column (1-by-K),
// each checked for its values here; their sizes are checked against the
// problem's by the gateway.
struct ovra_model {
  bool nonnegative = false;
  bool sumtoone = false;
  const mxArray* weights = nullptr;
  const mxArray* lambda1 = nullptr;
};

// The settings in opts; every field optional. Ends the call with a one-line
// message on a field it does not know or a value it does not take, having
// changed nothing. The modelling fields are known only where model is
// given, and go there.
ovra_settings read_options(const mxArray* opts, ovra_model* model = nullptr);

#endif
