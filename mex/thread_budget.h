// How many threads a run may use for its element-wise work.
#ifndef OVRA_MEX_THREAD_BUDGET_H
#define OVRA_MEX_THREAD_BUDGET_H

#include "host.h"

// The thread count for a run that could use 'useful' threads: 1 when useful
// is 1 or less, with nothing asked of the host; otherwise at most useful, and
// within that, in this order, OVRA_NUM_THREADS when it holds a whole number
// from 1 up, the thread count of the host's BLAS where it can be asked at run
// time (OpenBLAS in Octave; maxNumCompThreads in MATLAB), or the number of
// processors the process may run on. Called on the host's thread.
unsigned thread_budget(unsigned useful);

// OVRA_NUM_THREADS read as a thread count, or 0 when it is unset or not a
// whole number from 1 to 4096.
unsigned threads_from_environment();

// Puts into host the calls that ask and set the thread count of the host's
// BLAS, where that BLAS can be told at run time: OpenBLAS in Octave, held at
// one thread for each pass of column steps and for a whole run by column
// blocks; maxNumCompThreads in MATLAB, for a run by column blocks only.
// Called on the host's thread before a run, after the thread_budget of the
// same call: in MATLAB the run takes the count that the budget read, and
// asks maxNumCompThreads only where the budget did not.
void offer_blas_threads(ovra_host* host);

#endif
