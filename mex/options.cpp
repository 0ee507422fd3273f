// Reading the settings struct: method, reltol and gaptol, each checked
// before the solver runs.
#include "options.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "mexutils.h"

bool is_options(const mxArray* opts) {
  return mxIsStruct(opts) && mxGetNumberOfDimensions(opts) == 2 && mxGetM(opts) == 1 &&
         mxGetN(opts) == 1;
}

namespace {

// 'plain' or 'accelerated', as a character row of exactly those letters:
// the text is read whole, so that one with a NUL in it matches neither.
bool read_method(const mxArray* v, ovra_method* method) {
  if (!v || !mxIsChar(v) || mxGetNumberOfDimensions(v) != 2 || mxGetM(v) != 1 ||
      mxGetN(v) > 11)
    return false;
  char text[12] = {0};
  if (mxGetString(v, text, sizeof text) != 0) return false;
  if (std::strlen(text) != mxGetN(v)) return false;
  if (std::strcmp(text, "plain") == 0) {
    *method = ovra_method_plain;
    return true;
  }
  if (std::strcmp(text, "accelerated") == 0) {
    *method = ovra_method_accelerated;
    return true;
  }
  return false;
}

// A real, full double 1-by-1 that is 0 or more (NaN is not); reltol and
// gaptol alike.
bool read_reltol(const mxArray* v, double* reltol) {
  if (!v || !mxIsDouble(v) || mxIsComplex(v) || mxIsSparse(v) ||
      mxGetNumberOfDimensions(v) != 2 || mxGetM(v) != 1 || mxGetN(v) != 1)
    return false;
  const double value = mxGetScalar(v);
  if (!(value >= 0.0)) return false;
  *reltol = value;
  return true;
}

// A logical 1-by-1.
bool read_flag(const mxArray* v, bool* flag) {
  if (!v || !mxIsLogical(v) || mxGetNumberOfDimensions(v) != 2 || mxGetM(v) != 1 ||
      mxGetN(v) != 1)
    return false;
  *flag = mxGetLogicals(v)[0] != 0;
  return true;
}

// A real, full double matrix of finite values >= 0 (its shape is the
// gateway's to check).
bool read_factors(const mxArray* v, const mxArray** out) {
  if (!v || !mxIsDouble(v) || mxIsComplex(v) || mxIsSparse(v) ||
      mxGetNumberOfDimensions(v) != 2)
    return false;
  const double* d = mxGetPr(v);
  const std::size_t n = mxGetM(v) * mxGetN(v);
  for (std::size_t i = 0; i < n; ++i)
    if (!(d[i] >= 0.0 && d[i] <= DBL_MAX)) return false;
  *out = v;
  return true;
}

// Reads the modelling field 'name' into model; false where it is none of
// them.
bool read_model_field(const char* name, const mxArray* value, ovra_model* model) {
  if (std::strcmp(name, "nonnegative") == 0) {
    if (!read_flag(value, &model->nonnegative))
      fail("ovra requires that opts.nonnegative be a logical scalar.");
  } else if (std::strcmp(name, "sumtoone") == 0) {
    if (!read_flag(value, &model->sumtoone))
      fail("ovra requires that opts.sumtoone be a logical scalar.");
  } else if (std::strcmp(name, "weights") == 0) {
    if (!read_factors(value, &model->weights))
      fail("ovra requires that opts.weights be a double vector of finite values >= 0.");
  } else if (std::strcmp(name, "lambda1") == 0) {
    if (!read_factors(value, &model->lambda1))
      fail("ovra requires that opts.lambda1 be a double row of finite values >= 0.");
  } else {
    return false;
  }
  return true;
}

}  // namespace

ovra_settings read_options(const mxArray* opts, ovra_model* model) {
  ovra_settings settings = {ovra_method_plain, 0.0};
  const int fields = mxGetNumberOfFields(opts);
  for (int f = 0; f < fields; ++f) {
    const char* name = mxGetFieldNameByNumber(opts, f);
    const mxArray* value = mxGetFieldByNumber(opts, 0, f);
    if (name && std::strcmp(name, "method") == 0) {
      if (!read_method(value, &settings.method))
        fail("ovra requires that opts.method be 'plain' or 'accelerated'.");
    } else if (name && std::strcmp(name, "reltol") == 0) {
      if (!read_reltol(value, &settings.reltol))
        fail("ovra requires that opts.reltol be a non-negative double scalar.");
    } else if (name && std::strcmp(name, "gaptol") == 0) {
      if (!read_reltol(value, &settings.gaptol))
        fail("ovra requires that opts.gaptol be a non-negative double scalar.");
    } else if (name && model && read_model_field(name, value, model)) {
      // x's rule, weights or lambda1 per column, read into model
    } else {
      char message[128];
      std::snprintf(message, sizeof message, "ovra does not know the option opts.%.63s.",
                    name ? name : "");
      fail(message);
    }
  }
  return settings;
}
