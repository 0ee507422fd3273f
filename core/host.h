// The host's services as the solver sees them: work memory, the console,
// the user's interrupt (Ctrl-C) and the thread count of the host's BLAS.
// The gateway hands them over once per call; the solver declares no host
// function of its own and includes no host header.
#ifndef OVRA_CORE_HOST_H
#define OVRA_CORE_HOST_H

#include <cstddef>
#include <cstdint>

struct ovra_host {
  // A block of 'bytes' bytes; on a refusal the host ends the call, so it
  // never returns null.
  void* (*take)(std::size_t bytes);
  void (*give_back)(void* block);
  // A formatted line on the host's console, as printf formats it.
  int (*print)(const char* format, ...);
  // Shows what was printed at once; the host may end the call here (Ctrl-C).
  void (*flush)(void);
  // Whether the user has asked to stop the run.
  bool (*interrupt_pending)(void);
  // Ends the call through the host's interrupt path; does not return.
  void (*interrupt_leave)(void);
  // The thread count of the host's BLAS, and how to set it; null where the
  // host cannot tell (the BLAS is then never held).
  int (*blas_threads)(void);
  void (*set_blas_threads)(int);
  // Whether setting that count is cheap enough to hold the BLAS at one
  // thread around every pass of column steps; else it is held only for a
  // whole run by column blocks.
  bool blas_each_step;
  // The thread count in force, shown in the progress lines of a run with
  // settings; null where they show none.
  unsigned (*threads_now)(void);
  // How many of the solver's own threads to run with from now on: asked
  // as a run starts its workers and between its sweeps, while no worker
  // runs. A run takes at most the count it planned its memory for
  // (ovra_settings::threads) and at least 1; null: that count throughout.
  unsigned (*workers_now)(void);
};

// Holds the host's BLAS at one thread while it lives and then gives it back
// 'count' threads; a count of 1 or less holds nothing. Around the host calls
// of a progress line it gives the count back and then holds again, so that
// a host that ends the call from inside them leaves the BLAS as it was. On
// the host's thread.
class BlasHold {
 public:
  BlasHold(const ovra_host& host, int count);
  ~BlasHold();
  void give_back();
  void again();
  BlasHold(const BlasHold&) = delete;
  BlasHold& operator=(const BlasHold&) = delete;

 private:
  const ovra_host& host_;
  int count_;
  bool held_;
};

// The BLAS's thread count where a run on K columns holds the BLAS at one
// thread for its passes of column steps, else 0: it does where the host
// lets it be set every step, and the BLAS has more than one thread and no
// more than there are columns, so that the solver's threads have a column
// each to step. With fewer columns the BLAS's threads share each step.
// Decided once per run, from K and the BLAS alone, so that every daxpy
// rounds alike for any number of solver threads.
int step_hold_count(const ovra_host& host, std::uint64_t K);

// The BLAS's thread count for a run by column blocks, or 0 where the host
// cannot tell it or it is not 1 or more. Called on the host's thread.
int block_hold_count(const ovra_host& host);

#endif
