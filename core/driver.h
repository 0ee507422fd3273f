// The one loop of every run: sweeps of steps, the interrupt polls before
// them, the progress lines after them and how the run ended. What a step is,
// how the steps of a sweep are shared out and how each is decided is the
// run's own (a method over a schedule); the loop only asks it.
#ifndef OVRA_CORE_DRIVER_H
#define OVRA_CORE_DRIVER_H

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "host.h"
#include "ovracore.h"
#include "passes.h"

namespace driver {

// What a sweep came to: how many of its steps were decided (at least one,
// or none where the run stops on the point before them; those after a
// refused or a stopping step are dropped), and whether the run ends with
// it.
struct Swept {
  std::int32_t decided;
  bool stop;
};

// How the loop ended: the steps decided, and whether the host reported a
// Ctrl-C at one of its polls (the call then ends through the host's
// interrupt, even where the run stopped first).
struct Driven {
  std::int32_t iterations;
  bool interrupted;
};

// The steps of a sweep from step 'it' on that the host lets run, at most
// 'rounds': the host is asked once for each step before the sweep that
// takes it, never again for one it has answered (*polled is the first step
// not yet asked, *interrupt_at the one whose poll reported a Ctrl-C, or -1).
std::int32_t polled_rounds(const ovra_host& host, std::int32_t it, std::int32_t rounds,
                           std::int32_t* polled, std::int32_t* interrupt_at);

// The processor seconds since *reference.
double seconds_since(std::clock_t reference);

// The clock of a run's progress lines: the processor clock (summed over
// the process's threads) for the twelve-input run, the wall clock for a
// run with settings.
class LineClock {
 public:
  explicit LineClock(bool wall) : wall_(wall) {}
  // The reference taken now.
  void start();
  // The seconds since the reference; never below 0 on the wall clock (set
  // back meanwhile).
  double seconds() const;

 private:
  bool wall_;
  std::clock_t processor_ = 0;
  long long wall_micros_ = 0;
};

// The host calls of a progress line: print(seconds), with the seconds of
// *clock since its reference, then the host's flush, then the reference
// taken anew. No worker is alive and the BLAS has its own count while the host
// runs: the crew is joined and the hold given back before the host calls,
// and both are taken again after them, so that a host that leaves the call
// from inside them (Ctrl-C in the flush) leaves no thread behind and the
// BLAS as it was. The caller's arrays must already hold the finished
// iteration, whole, since the call may end there.
template <typename Print>
void host_line(const ovra_host& host, passes::CrewGuard& guard, BlasHold& hold,
               LineClock* clock, Print print) {
  guard.join();
  hold.give_back();
  print(clock->seconds());
  host.flush();
  clock->start();
  hold.again();
  guard.restart();
}

// Runs 'run' until maxiter steps are decided, it stops, or the host reports
// a Ctrl-C. A Run has:
//   bool start();                  the starting point's residual (and F);
//                                  true where the run stops before a step
//   std::int32_t most_rounds();    the most steps its next sweep may take
//   Swept sweep(std::int32_t it, std::int32_t rounds);
//                                  takes steps it ... it + rounds - 1 and
//                                  decides them in order
//   bool line(std::int32_t n, LineClock* clock);
//                                  the progress line numbered n; true where
//                                  the run stops there
//   passes::CrewGuard& crew();     its workers, which run on the count
//                                  the host asks for from one sweep to
//                                  the next
//   static const bool kCountedLines;
//                                  false: a line after each step whose
//                                  index n (from 0) is a positive multiple
//                                  of 100, numbered n; true: a line after
//                                  every 100 steps and after the last one,
//                                  numbered by the steps decided
// A sweep ends at the step of a progress line, so that the line shows it.
template <class Run>
Driven drive(Run& run, const ovra_settings& settings, const ovra_host& host) {
  bool stop = run.start();
  LineClock clock(settings.objective);
  if (settings.verbose) clock.start();
  const std::int32_t maxiter = settings.maxiter;
  // A line's number is the index of the step it follows, plus this.
  const std::int32_t shift = Run::kCountedLines ? 1 : 0;
  std::int32_t it = 0, polled = 0, interrupt_at = -1, shown = 0;
  while (!stop && it < maxiter) {
    std::int32_t rounds = std::min(run.most_rounds(), maxiter - it);
    if (settings.verbose) {
      const std::int32_t next = std::max<std::int32_t>(100, (it + shift + 99) / 100 * 100);
      rounds = std::min(rounds, next - shift - it + 1);
    }
    rounds = polled_rounds(host, it, rounds, &polled, &interrupt_at);
    if (rounds == 0) break;
    run.crew().follow(host);
    const Swept swept = run.sweep(it, rounds);
    const std::int32_t n = it + swept.decided - 1 + shift;
    it += swept.decided;
    stop = swept.stop;
    if (settings.verbose && swept.decided > 0 && n > 0 && n % 100 == 0) {
      shown = n;
      stop = run.line(n, &clock) || stop;
    }
  }
  // The line of the last step, where the run's lines count steps.
  if (Run::kCountedLines && settings.verbose && interrupt_at < 0 && it > 0 && shown != it)
    run.line(it, &clock);
  return Driven{it, interrupt_at >= 0};
}

}  // namespace driver

#endif
