// The seven validators over the substitute host: which host questions each
// one asks, in which order, where it stops, and the exact message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mexutils.h"
#include "subhost.h"

namespace {

using subhost::ClassId;
// A validator hands back no status: it returns when the array passes and otherwise ends the call
// by an exception, which check() turns into a string.
typedef void (*Validator)(const mxArray*, const char*, const char*);
// Host function names in the order they were called. A name appears once per call, so repeats
// count.
typedef std::vector<std::string> Log;

// Runs one validator; the message it ended the call with, or "" if it passed.
std::string check(Validator v, const mxArray* a, const char* fname,
                  const char* argname) {
  // Only the substitute host's Ended is caught. Any other exception leaves check() and fails the
  // test that called it.
  try {
    v(a, fname, argname);
  } catch (const subhost::Ended& e) {
    return e.message;
  }
  // The empty string can stand for a pass because a failure message keeps its fixed words even
  // when both names are empty.
  return "";
}

class Validators : public ::testing::Test {
 protected:
  // Clears what an earlier test left in the substitute host. The table test resets again for each
  // row, since its log must cover one validator call only.
  void SetUp() override { subhost::reset(); }
};

// The expected texts are written out for the names "ovra" and "A", which the table test passes to
// check(). The wording, including "an uint", is compared character by character.
const std::string kMatrix = "ovra requires that A be a double matrix.";
const std::string kUint = "ovra requires that A be an uint matrix.";
const std::string kBool = "ovra requires that A be a logical matrix.";
const std::string kScalar = "ovra requires that A be a double scalar.";
const std::string kScalarBool = "ovra requires that A be a logical scalar.";
const std::string kScalarInt = "ovra requires that A be an unsigned integer scalar.";
const std::string kString = "ovra requires that A be a string.";

// Short names for the log entries, to keep a table row on one line. An mxIsClass entry does not
// carry the class asked about, so the table fixes how many classes were tried but not which ones.
const std::string D = "mxIsDouble", C = "mxIsComplex",
                  ND = "mxGetNumberOfDimensions", M = "mxGetM", N = "mxGetN",
                  L = "mxIsLogical", LS = "mxIsLogicalScalar", CL = "mxIsClass",
                  CH = "mxIsChar", ERR = "mexErrMsgTxt";

// The log shows where a validator stops. For the 2x1 double, checkscalar asks mxIsDouble,
// mxIsComplex, mxGetNumberOfDimensions and mxGetM, then reports the error: two rows already rule
// it out, so mxGetN is not asked. The 1x2 array passes the row question and therefore needs mxGetN
// as well.
TEST_F(Validators, AskInOrderAndStopAtFirstFailure) {
  struct Case {
    const char* label;
    Validator v;
    // A function rather than a finished array, so that each array is made after the reset of its
    // own row and not while the table is being built.
    std::function<mxArray*()> array;
    Log queries;          // host questions, ending with mexErrMsgTxt on failure
    std::string message;  // "" when the array passes
  };
  using namespace subhost;
  // The number of CL entries tells how far the search through the unsigned classes went: uint8 is
  // found at the first question, uint16 at the second, uint32 at the third and uint64 at the
  // fourth. A class that is none of these, such as int8 or double, also costs four questions, and
  // ERR follows at once without a look at the dimensions.
  const std::vector<Case> cases = {
      {"matrix: empty double", checkmatrix, [] { return make(ClassId::Double, {0, 0}); }, {D, C, ND}, ""},
      {"matrix: 1x1 double", checkmatrix, [] { return make_scalar(3); }, {D, C, ND}, ""},
      {"matrix: trailing singleton", checkmatrix, [] { return make(ClassId::Double, {2, 2, 1}); }, {D, C, ND}, ""},
      {"matrix: sparse double", checkmatrix, [] { return make(ClassId::Double, {2, 2}, false, true); }, {D, C, ND}, ""},
      {"matrix: single", checkmatrix, [] { return make(ClassId::Single, {2, 2}); }, {D, ERR}, kMatrix},
      {"matrix: complex", checkmatrix, [] { return make(ClassId::Double, {2, 2}, true); }, {D, C, ERR}, kMatrix},
      {"matrix: 2x2x2", checkmatrix, [] { return make(ClassId::Double, {2, 2, 2}); }, {D, C, ND, ERR}, kMatrix},
      {"matrix: logical", checkmatrix, [] { return make_bool(true); }, {D, ERR}, kMatrix},

      {"uint matrix: uint8", checkmatrix_int, [] { return make(ClassId::UInt8, {3, 2}); }, {CL, ND}, ""},
      {"uint matrix: uint64 asks all four", checkmatrix_int, [] { return make(ClassId::UInt64, {3, 2}); }, {CL, CL, CL, CL, ND}, ""},
      {"uint matrix: int8", checkmatrix_int, [] { return make(ClassId::Int8, {3, 2}); }, {CL, CL, CL, CL, ERR}, kUint},
      {"uint matrix: uint16 3-D", checkmatrix_int, [] { return make(ClassId::UInt16, {1, 1, 2}); }, {CL, CL, ND, ERR}, kUint},

      {"logical matrix: empty", checkmatrix_bool, [] { return make(ClassId::Logical, {0, 0}); }, {L, ND}, ""},
      {"logical matrix: 3x1", checkmatrix_bool, [] { return make_logical(3, 1, {1, 0, 1}); }, {L, ND}, ""},
      {"logical matrix: double zeros and ones", checkmatrix_bool, [] { return make_double(1, 2, {0, 1}); }, {L, ERR}, kBool},
      {"logical matrix: 3-D", checkmatrix_bool, [] { return make(ClassId::Logical, {2, 1, 2}); }, {L, ND, ERR}, kBool},

      {"scalar: 1x1", checkscalar, [] { return make_scalar(1); }, {D, C, ND, M, N}, ""},
      {"scalar: empty", checkscalar, [] { return make(ClassId::Double, {0, 0}); }, {D, C, ND, M, ERR}, kScalar},
      {"scalar: 1x0", checkscalar, [] { return make(ClassId::Double, {1, 0}); }, {D, C, ND, M, N, ERR}, kScalar},
      {"scalar: 1x2", checkscalar, [] { return make_double(1, 2, {1, 2}); }, {D, C, ND, M, N, ERR}, kScalar},
      {"scalar: 2x1", checkscalar, [] { return make_double(2, 1, {1, 2}); }, {D, C, ND, M, ERR}, kScalar},
      {"scalar: 1x1x2", checkscalar, [] { return make(ClassId::Double, {1, 1, 2}); }, {D, C, ND, ERR}, kScalar},
      {"scalar: complex", checkscalar, [] { return make(ClassId::Double, {1, 1}, true); }, {D, C, ERR}, kScalar},
      {"scalar: single", checkscalar, [] { return make(ClassId::Single, {1, 1}); }, {D, ERR}, kScalar},

      {"logical scalar: true", checkscalar_bool, [] { return make_bool(true); }, {LS}, ""},
      {"logical scalar: 1x2", checkscalar_bool, [] { return make_logical(1, 2, {1, 1}); }, {LS, ERR}, kScalarBool},
      {"logical scalar: double 1", checkscalar_bool, [] { return make_scalar(1); }, {LS, ERR}, kScalarBool},

      {"uint scalar: uint16", checkscalar_int, [] { return make(ClassId::UInt16, {1, 1}); }, {CL, CL, M, N}, ""},
      {"uint scalar: int32", checkscalar_int, [] { return make(ClassId::Int32, {1, 1}); }, {CL, CL, CL, CL, ERR}, kScalarInt},
      {"uint scalar: double", checkscalar_int, [] { return make_scalar(1); }, {CL, CL, CL, CL, ERR}, kScalarInt},
      {"uint scalar: uint32 2x1", checkscalar_int, [] { return make(ClassId::UInt32, {2, 1}); }, {CL, CL, CL, M, ERR}, kScalarInt},
      // No dimension count is asked: a 1x1x2 shows up as one row of two columns.
      {"uint scalar: uint8 1x1x2", checkscalar_int, [] { return make(ClassId::UInt8, {1, 1, 2}); }, {CL, M, N, ERR}, kScalarInt},

      {"string: empty char", checkstring, [] { return make_string(""); }, {CH}, ""},
      {"string: 2x3 char", checkstring, [] { return make(ClassId::Char, {2, 3}); }, {CH}, ""},
      {"string: empty double", checkstring, [] { return make(ClassId::Double, {0, 0}); }, {CH, ERR}, kString},
  };
  for (const Case& c : cases) {
    // Must come before the array is made and checked, or the log would still hold the questions of
    // the previous row.
    subhost::reset();
    const mxArray* a = c.array();
    // Runs the validator and so fills the log that the next check reads; the two cannot change
    // places.
    EXPECT_EQ(check(c.v, a, "ovra", "A"), c.message) << c.label;
    // Whole logs are compared, so an extra, missing or reordered question fails the row even if
    // the message is right.
    EXPECT_EQ(subhost::log(), c.queries) << c.label;
  }
}

// Overlong names are cut without any mark such as dots, and the fixed words around them stay
// complete.
TEST_F(Validators, NamesAreCutTo15And25Characters) {
  const char* fname = "a_function_name_that_is_long";       // 28 characters
  const char* argname = "an_argument_with_a_long_long_name";  // 33 characters
  // The first 15 characters of fname and the first 25 of argname, written out so that the
  // expectation does not depend on the cutting code.
  const std::string f = "a_function_name", a = "an_argument_with_a_long_l";
  struct Case {
    Validator v;
    std::string message;
  };
  // The order matters: the length check below takes entry 5, the unsigned integer scalar, as the
  // longest message. Its 86 characters are 15 for the function name, 15 for " requires that ", 25
  // for the argument name and 31 for the ending.
  const std::vector<Case> cases = {
      {checkmatrix, f + " requires that " + a + " be a double matrix."},
      {checkmatrix_int, f + " requires that " + a + " be an uint matrix."},
      {checkmatrix_bool, f + " requires that " + a + " be a logical matrix."},
      {checkscalar, f + " requires that " + a + " be a double scalar."},
      {checkscalar_bool, f + " requires that " + a + " be a logical scalar."},
      {checkscalar_int, f + " requires that " + a + " be an unsigned integer scalar."},
      {checkstring, f + " requires that " + a + " be a string."},
  };
  // A 1x1 int8 array fails every one of them.
  const mxArray* arr = subhost::make(ClassId::Int8, {1, 1});
  // One array serves all rows because int8 is neither double, unsigned, logical nor char, so its
  // class alone fails it. No reset is needed between rows, as only the messages are compared.
  for (const Case& c : cases) EXPECT_EQ(check(c.v, arr, fname, argname), c.message);
  // The longest message of the family comes out whole.
  EXPECT_EQ(cases[5].message.size(), 86u);

  // Names exactly at the limits, and short ones, appear unchanged.
  EXPECT_EQ(check(checkscalar_int, arr, "fifteen_chars_x", "twenty_five_characters_xy"),
            "fifteen_chars_x requires that twenty_five_characters_xy be an "
            "unsigned integer scalar.");
  // Empty names are accepted and leave their surrounding spaces in place, hence the leading space
  // and the two in a row.
  EXPECT_EQ(check(checkstring, arr, "", ""), " requires that  be a string.");
}

}  // namespace
