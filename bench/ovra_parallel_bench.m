## -*- texinfo -*-
## @deftypefn {} {} ovra_parallel_bench (@var{outdir})
## @deftypefnx {} {} ovra_parallel_bench (@var{outdir}, @var{M}, @var{N}, @var{K}, @var{iters})
## @deftypefnx {} {} ovra_parallel_bench ("run", @var{variant}, @var{M}, @var{N}, @var{K}, @var{iters}, @var{nan})
## The many-signal row of the benchmark: ovra on M-by-N-by-K (200x300x200000
## by default, 30 iterations of the plain method) as one call, in its default
## blocks at the default threads, and with 'Parallel' on every processor, a
## block for each.  Each variant runs in an Octave process of its own, three times;
## the best time counts, and the peak memory above the inputs (the largest of
## the three): VmHWM after the peak was reset (/proc/self/clear_refs) less the
## resident size with the inputs made, and for the children the sum of theirs
## measured the same way.  Prints the table and appends it to README.md in
## @var{outdir}.  The "run" form is one such process; @var{nan} true marks 5%
## of y missing.
## @end deftypefn

function ovra_parallel_bench (outdir, varargin)
  if (strcmp (outdir, "run"))
    run_variant (varargin{:});
    return;
  endif
  sizes = {200, 300, 200000, 30};
  sizes(1:numel (varargin)) = varargin;
  [M, N, K, iters] = sizes{:};
  variants = {"one call", "blocks", "parallel"};
  table = {};
  for v = 1:numel (variants)
    table(end+1,:) = [variants(v), num2cell(in_a_process (variants{v}, M, N, K, iters, false))];
    printf ("%-9s %8.2f s  peak %7.0f MiB  children %7.0f MiB  %d blocks\n", table{end,:});
    fflush (stdout);
  endfor
  write_table (fullfile (outdir, "README.md"), table, M, N, K, iters);
endfunction

## One variant in an Octave process of its own: [seconds, peak MiB,
## children's peak MiB, blocks].
function r = in_a_process (variant, M, N, K, iters, nan)
  octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
  here = fileparts (mfilename ("fullpath"));
  code = sprintf (["addpath ('%s'); addpath ('%s'); " ...
                   "ovra_parallel_bench ('run', '%s', %d, %d, %d, %d, %d)"],
                  here, fileparts (which ("ovra")), variant, M, N, K, iters, nan);
  [status, out] = system (sprintf ("%s --no-gui --norc --quiet --no-window-system --eval \"%s\"",
                                   octave, code));
  line = regexp (out, "RESULT ([^\n]*)", "tokens", "once");
  if (status != 0 || isempty (line))
    error ("ovra_parallel_bench: the %s run failed:\n%s", variant, out);
  endif
  r = str2num (line{1});
endfunction

## Makes the data, then runs the variant three times, each after the peak of
## this process (and of the children) was reset.
function run_variant (variant, M, N, K, iters, nan)
  randn ("state", 5);  rand ("state", 5);
  A = randn (M, N) / sqrt (M);
  ## 500 distinct signals, repeated: a sparse x and two outliers per column.
  X = full (sprandn (N, 500, 0.05));
  y = A * X;
  y = repmat (y, 1, ceil (K / 500))(:, 1:K);
  y(5:37:end) += 10;
  if (nan)
    y(rand (M, K) < 0.05) = NaN;
  endif
  clear X;
  opts = {"Lambda1", 0.01, "Count", 2, "MaxIter", iters, "Step", 1 / (norm (A)^2 + 1)};
  if (! isempty (strfind (fileread (which ("ovra")), "'RelTol'")))
    opts = [opts, {"Method", "plain", "RelTol", 0}];
  endif
  switch (variant)
    case "one call"
      opts = [opts, {"BlockSize", Inf}];
    case "parallel"
      ## A block for each processor.
      opts = [opts, {"Parallel", nproc("current"), "BlockSize", ceil(K / nproc ("current"))}];
      ## The children started and set, before anything is timed: as many
      ## blocks as workers, so that they get the settings of the timed run.
      ovra (A, y(:, 1:nproc ("current")), opts{:}, "BlockSize", 1);
  endswitch
  best = Inf;  peak = 0;  children = 0;
  for r = 1:3
    kids = [];
    if (strcmp (variant, "parallel"))
      kids = cell2mat (parcellfun (nproc ("current"), @(i) getpid (), num2cell (1:nproc ("current")),
                                   "UniformOutput", false));
      kids = unique (kids);
    endif
    base = arrayfun (@reset_peak, [getpid(), kids]);
    t = tic ();
    [x, e, info] = ovra (A, y, opts{:});
    best = min (best, toc (t));
    now = arrayfun (@(p) status_kib (p, "VmHWM"), [getpid(), kids]) - base;
    peak = max (peak, now(1) / 1024);
    children = max (children, sum (now(2:end)) / 1024);
    clear x e;
  endfor
  printf ("RESULT %.3f %.1f %.1f %d\n", best, peak, children, numel (info.blocks));
endfunction

## Resets the peak resident size of process pid; returns its resident size
## in KiB.
function kib = reset_peak (pid)
  fid = fopen (sprintf ("/proc/%d/clear_refs", pid), "w");
  if (fid < 0)
    error ("ovra_parallel_bench: cannot reset the peak memory of process %d", pid);
  endif
  fputs (fid, "5");
  fclose (fid);
  kib = status_kib (pid, "VmRSS");
endfunction

## A field of /proc/<pid>/status in KiB.
function kib = status_kib (pid, field)
  text = fileread (sprintf ("/proc/%d/status", pid));
  kib = str2double (regexp (text, [field ":\\s*(\\d+)"], "tokens", "once"){1});
endfunction

## The section of README.md.
function write_table (file, table, M, N, K, iters)
  xe = (M + N) * K * 8 / 2^20;
  fid = fopen (file, "a");
  fprintf (fid, "\n## Many signals: ovra in blocks, in sequence and in parallel\n\n");
  fprintf (fid, "`bench/ovra_parallel_bench.m`: ovra on %d×%d×%d, %d iterations of the plain method,\n",
           M, N, K, iters);
  fprintf (fid, "as one call (`'BlockSize', Inf`), in its default blocks at the default threads, and with\n");
  fprintf (fid, "`'Parallel'` on every processor (%d parcellfun children, one thread each, a block for\n",
           nproc ("current"));
  fprintf (fid, "each). Each in an Octave process of its own, best of three. Peak: the largest\n");
  fprintf (fid, "resident size above the inputs during the call (`VmHWM`, reset before it); x and e\n");
  fprintf (fid, "take %.0f MiB. The children's peak is the sum of each child's own. Load average at\n", xe);
  fprintf (fid, "the end: %s (on %d processors).\n\n", strtrim (fileread ("/proc/loadavg")),
           nproc ("all"));
  fprintf (fid, "| variant | blocks | time (s) | peak (MiB) | peak ÷ (x and e) | children's peak (MiB) | time ÷ parallel |\n");
  fprintf (fid, "|---|---|---|---|---|---|---|\n");
  par = table{end,2};
  for r = 1:rows (table)
    fprintf (fid, "| %s | %d | %.2f | %.0f | %.2f | %.0f | %.2f |\n", table{r,1}, table{r,5},
             table{r,2}, table{r,3}, table{r,3} / xe, table{r,4}, table{r,2} / par);
  endfor
  fclose (fid);
endfunction
