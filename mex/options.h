// The optional thirteenth input of the plug-in: a 1-by-1 struct of settings
// that selects the solver's method, its stop on the relative change of F
// and its stop on the certificate.
#ifndef OVRA_MEX_OPTIONS_H
#define OVRA_MEX_OPTIONS_H

#include "mexapi.h"
#include "ovracore.h"

// Whether a thirteenth input is the settings struct (a 1-by-1 struct).
bool is_options(const mxArray* opts);

// The settings in opts; every field optional. Ends the call with a one-line
// message on a field it does not know or a value it does not take, having
// changed nothing.
ovra_settings read_options(const mxArray* opts);

#endif
