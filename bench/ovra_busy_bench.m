## -*- texinfo -*-
## @deftypefn {} {} ovra_busy_bench ("run", @var{load}, @var{nbusy}, @var{short}, @var{csv})
## @deftypefnx {} {} ovra_busy_bench ("report", @var{csv}, @var{md}, @var{short})
## The calls' threads on a shared machine (bench/busy.sh runs it). "run":
## the job of 400x800x200, 'Count' 5, accelerated with RelTol 0 (500
## iterations; 100 when @var{short}), in ovra and in ovra_mex with the
## settings struct, under each thread configuration, with @var{nbusy} busy
## processes that busy.sh keeps running; one row a measurement goes to
## @var{csv}. "report": the table of all rows and the ratios against the
## targets, into the Markdown file @var{md}.
##
## Configurations: "defaults" (no setting: the dynamic choice); "today"
## (OVRA_DYNAMIC=0: OpenBLAS's own count and as many of ovra_mex's, the
## defaults before the dynamic choice); "one" (OVRA_NUM_THREADS=1 and
## OpenBLAS at 1); "fixed k" (OVRA_NUM_THREADS=k and OpenBLAS at k).
## OpenBLAS's count is set in this process (as OPENBLAS_NUM_THREADS would
## set it at start), and OPENBLAS_NUM_THREADS is set too, so that the
## dynamic choice is off as it would be for a user who set it.
## @end deftypefn

function ovra_busy_bench (action, varargin)
  switch (action)
    case "run"
      run_load (varargin{:});
    case "report"
      report (varargin{:});
    otherwise
      error ("ovra_busy_bench: unknown action '%s'", action);
  endswitch
endfunction

function run_load (load, nbusy, short, csv)
  P = nproc ();
  blas_own = ovra_bench_mex ("threads", 0);
  if (blas_own == 0)
    error ("ovra_busy_bench: OpenBLAS cannot be told its thread count here");
  endif
  iters = 500;
  counts = [2, 4, 8];
  if (short)
    iters = 100;
    counts = 4;
  endif
  counts = counts(counts < blas_own);
  [A, Y, l1, mi] = job ();
  K = columns (Y);
  configs = {"defaults", "", "", blas_own; "today", "", "0", blas_own; "one", "1", "", 1};
  for k = counts
    configs(end+1,:) = {sprintf("fixed %d", k), sprintf("%d", k), "", k};
  endfor
  fid = fopen (csv, "a");
  unwind_protect
    ## Configurations alternate within each round; a fast one runs three
    ## rounds, a slow one (over 20 s in the first: the many threads of a
    ## busy machine) one.
    slow = false (rows (configs), 2);
    for round = 1:3
      for c = 1:rows (configs)
        [name, ovra_threads, dynamic, blas] = configs{c,:};
        for front = 1:2
          if (round > 1 && slow(c, front))
            continue;
          endif
          set_threads (ovra_threads, dynamic, blas, blas_own);
          ## An untimed short call first, so that no configuration pays for
          ## the BLAS's threads that the one before it left asleep or ended.
          warm_up (A, Y, l1, mi, front);
          running = machine_running ();
          if (front == 1)
            t0 = tic ();
            [~, ~, info] = ovra (A, Y, "Lambda1", l1, "Count", 5, "MaxIter", iters, "RelTol", 0);
            secs = toc (t0);
            used = info.threads;
            fname = "ovra";
          else
            x = zeros (columns (A), K);  e = zeros (rows (A), K);
            t0 = tic ();
            [~, st] = ovra_mex (A, Y, x, e, false (0, 0), l1, 5 * ones (1, K), iters, 0, "mterm", ...
                                mi, false, struct ("method", "accelerated", "reltol", 0));
            secs = toc (t0);
            used = st(7);
            fname = "ovra_mex";
          endif
          after = ovra_bench_mex ("threads", 0);
          if (after != blas)
            error ("ovra_busy_bench: OpenBLAS has %d threads after the call, not %d", after, blas);
          endif
          slow(c, front) = slow(c, front) || secs > 20;
          fprintf (fid, "%s,%d,%d,%s,%s,%d,%.6f,%d\n", load, nbusy, P, fname, name, used, secs, running);
          printf ("  %-5s %-9s %-9s threads %2d  %8.3f s\n", load, fname, name, used, secs);
          fflush (stdout);
        endfor
      endfor
    endfor
  unwind_protect_cleanup
    set_threads ("", "", blas_own, blas_own);
    fclose (fid);
  end_unwind_protect
endfunction

## The job: sparse codes of 200 signals over 800 atoms of length 400, with
## 5 large outliers in each signal.
function [A, Y, l1, mi] = job ()
  randn ("state", 28);  rand ("state", 28);
  M = 400;  N = 800;  K = 200;
  A = randn (M, N);
  A = A ./ sqrt (sum (A .^ 2, 1));
  X = full (sprandn (N, K, 0.02));
  Y = A * X + 0.01 * randn (M, K);
  for k = 1:K
    Y(randperm (M, 5), k) += 10 * sign (randn (5, 1));
  endfor
  l1 = 0.01 * max (max (abs (A' * Y)));
  mi = 1 / (norm (A)^2 + 1);
endfunction

function warm_up (A, Y, l1, mi, front)
  warning ("off", "ovra:notConverged", "local");
  warning ("off", "ovra:largeError", "local");
  if (front == 1)
    ovra (A, Y, "Lambda1", l1, "Count", 5, "MaxIter", 3, "RelTol", 0);
  else
    K = columns (Y);
    ovra_mex (A, Y, zeros (columns (A), K), zeros (rows (A), K), false (0, 0), l1, ...
              5 * ones (1, K), 3, 0, "mterm", mi, false, ...
              struct ("method", "accelerated", "reltol", 0));
  endif
endfunction

function set_threads (ovra_threads, dynamic, blas, blas_own)
  setenv ("OVRA_NUM_THREADS", ovra_threads);
  setenv ("OVRA_DYNAMIC", dynamic);
  if (blas == blas_own)
    unsetenv ("OPENBLAS_NUM_THREADS");
  else
    setenv ("OPENBLAS_NUM_THREADS", sprintf ("%d", blas));
  endif
  ovra_bench_mex ("threads", blas);
endfunction

function report (csv, md, short)
  fid = fopen (csv, "r");
  rows_ = textscan (fid, "%s %f %f %s %s %f %f %f", "Delimiter", ",");
  fclose (fid);
  [load, nbusy, P, front, config, used, secs, running] = rows_{:};
  loads = {"idle", "half", "busy"};
  fronts = {"ovra", "ovra_mex"};
  iters = 500;
  if (short)
    iters = 100;
  endif
  variant = "";
  if (short)
    variant = " --short";
  endif
  lines = {"# The calls' threads on a shared machine", "", ...
           sprintf(["Written by `bench/busy.sh%s` (do not edit by hand). The job: 400×800×200, " ...
                    "`'Count', 5`, %d accelerated iterations (`RelTol` 0), in `ovra` and in " ...
                    "`ovra_mex` with the settings struct; idle, half busy (%d busy processes) " ...
                    "and busy (%d, as many as the processors), each a shell loop that busy.sh " ...
                    "starts and kills. Seconds of one call, the best of up to three; `threads` " ...
                    "is what the call reported (`info.threads`, `STATS(7)`)."], ...
                   variant, iters, floor (P(1) / 2), P(1)), "", ...
           sprintf("Machine: %d processors; Octave %s; BLAS OpenBLAS (pthread).", P(1), OCTAVE_VERSION ()), ...
           "", "Configurations: **defaults** (no setting: the dynamic choice); **today** " ...
           "(`OVRA_DYNAMIC=0`: OpenBLAS's own count, the defaults before the dynamic choice); " ...
           "**one** (`OVRA_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1`); **fixed k** (k and k).", ""};
  ## What the machine ran beside: other tenants share it.
  lines{end+1} = "Runnable threads of the machine before the calls (/proc/loadavg; ours are 1 or 2 of them), median [least, most]:";
  lines{end+1} = "";
  for l = {"idle", "half", "busy"}
    r = running(strcmp (load, l{1}));
    if (! isempty (r))
      lines{end+1} = sprintf ("- %s: %d [%d, %d]", l{1}, median (r), min (r), max (r));
    endif
  endfor
  lines{end+1} = "";
  lines{end+1} = "| load | front end | configuration | threads | seconds |";
  lines{end+1} = "|---|---|---|---|---|";
  names = unique (config, "stable");
  fixed = [{"one", "today"}, names(strncmp (names, "fixed ", 6))'];
  for l = 1:numel (loads)
    for f = 1:numel (fronts)
      for c = 1:numel (names)
        sel = strcmp (load, loads{l}) & strcmp (front, fronts{f}) & strcmp (config, names{c});
        if (any (sel))
          [s, i] = min (secs(sel));
          u = used(sel)(i);
          lines{end+1} = sprintf ("| %s | %s | %s | %d | %.2f |", loads{l}, fronts{f}, names{c}, u, s);
        endif
      endfor
    endfor
  endfor
  lines = [lines, {"", "## Targets", "", "| target | front end | measured | met |", "|---|---|---|---|"}];
  for f = 1:numel (fronts)
    fe = fronts{f};
    get = @(l, c) best_of (secs, load, front, config, l, fe, c);
    best_fixed = @(l) min (cellfun (@(c) get (l, c), fixed));
    busy_one = get ("busy", "defaults") / get ("busy", "one");
    busy_fixed = get ("busy", "defaults") / best_fixed ("busy");
    half_better = get ("half", "defaults") / min (get ("half", "one"), get ("half", "today"));
    half_fixed = get ("half", "defaults") / best_fixed ("half");
    idle_today = get ("idle", "defaults") / get ("idle", "today");
    idle_one = get ("idle", "one") / get ("idle", "defaults");
    idle_fixed = get ("idle", "defaults") / best_fixed ("idle");
    t = {"busy: defaults ÷ one ≤ 1.5", busy_one, 1.5, true
         "busy: defaults ÷ best fixed", busy_fixed, Inf, true
         "half busy: defaults ÷ min(one, today) ≤ 1", half_better, 1, true
         "half busy: defaults ÷ best fixed", half_fixed, Inf, true
         "idle: defaults ÷ today ≤ 1.05", idle_today, 1.05, true
         "idle: one ÷ defaults ≥ 3", idle_one, 3, false
         "idle: defaults ÷ best fixed", idle_fixed, Inf, true};
    for r = 1:rows (t)
      [text, v, bound, below] = t{r,:};
      if (isinf (bound))
        met = "(shown)";
      elseif ((below && v <= bound) || (! below && v >= bound))
        met = "yes";
      else
        met = "no";
      endif
      lines{end+1} = sprintf ("| %s | %s | %.2f | %s |", text, fe, v, met);
    endfor
  endfor
  fid = fopen (md, "w");
  fprintf (fid, "%s\n", lines{:});
  fclose (fid);
  printf ("%s\n", lines{:});
endfunction

## The runnable threads of the machine now, from /proc/loadavg (-1: none).
function n = machine_running ()
  n = -1;
  text = fileread ("/proc/loadavg");
  f = strsplit (strtrim (text), " ");
  if (numel (f) >= 4)
    n = str2double (strtok (f{4}, "/"));
  endif
endfunction

## The best time of a load, front end and configuration (NaN: none).
function s = best_of (secs, load, front, config, l, f, c)
  sel = strcmp (load, l) & strcmp (front, f) & strcmp (config, c);
  s = NaN;
  if (any (sel))
    s = min (secs(sel));
  endif
endfunction
