## -*- texinfo -*-
## @deftypefn {} {} accel_cost_problems (@var{problems}, @var{repeats})
## The "acc ÷ plain iteration" column of @code{ovra_bench_tts} alone, in a
## few minutes: for each problem of @code{ovra_problem} and both rules, one
## accelerated iteration of ovra_mex against one plain, each timed by runs of
## 500 iterations (no stop on convergence), the two runs in turn and the
## best of @var{repeats} (5 unless given) kept, at the BLAS's default thread
## count and at one.  Prints a table and the largest ratio of each thread
## count against the target of 1.3.  @var{problems} (a cell of names) picks
## some of them.  Run as @file{run.sh} runs the other benchmarks: Octave with
## Debian's OpenBLAS, @file{bench/} and the build's @file{octave/} folder on
## the path.
## @end deftypefn

function accel_cost_problems (problems = {"gauss-64x32x64", "gauss-256x32x256", ...
                                          "gauss-512x1024x64", "faces", "sensor", "hyper"},
                              repeats = 5)
  cases = {};
  for i = 1:numel (problems)
    p = ovra_problem (problems{i});
    for rule = {"mterm", "hard"}
      cases{end+1} = problem_case (p, rule{1});
    endfor
  endfor
  default_threads = ovra_bench_mex ("threads", 0);
  printf ("| BLAS threads | problem | rule | plain (ms) | accelerated (ms) | acc ÷ plain iteration |\n");
  printf ("|---|---|---|---|---|---|\n");
  for t = unique ([max(default_threads, 1), 1], "stable")
    ovra_bench_mex ("threads", t);
    worst = 0;
    for i = 1:numel (cases)
      c = cases{i};
      plain = Inf;  acc = Inf;
      for rep = 1:repeats
        plain = min (plain, run (c, {}) / 500);
        acc = min (acc, run (c, {struct("method", "accelerated", "reltol", 0)}) / 500);
      endfor
      worst = max (worst, acc / plain);
      printf ("| %d | %s | %s | %.4f | %.4f | %.2f |\n", t, c.name, c.rule, 1e3 * plain, 1e3 * acc,
              acc / plain);
      fflush (stdout);
    endfor
    printf ("%d BLAS thread(s): largest acc ÷ plain %.2f (target 1.3: %s)\n", t, worst,
            ifelse_text (worst <= 1.3));
  endfor
  ovra_bench_mex ("threads", default_threads);
endfunction

## ovra_mex's arguments for a problem and rule, as ovra_bench_tts makes them.
function c = problem_case (p, rule)
  c.name = p.name;
  c.rule = rule;
  if (strcmp (rule, "mterm"))
    ruleopt = {"Count", p.count};
  else
    ruleopt = {"ResidualCut", p.cut};
  endif
  [~, ~, info] = ovra (p.A, p.Y, "Lambda1", p.lambda1, ruleopt{:}, "MaxIter", 0);
  ind = ! isnan (p.Y);
  y = p.Y;
  y(! ind) = 0;
  x0 = zeros (columns (p.A), columns (y));
  e0 = zeros (rows (p.A), columns (y));
  ## The problem as ovra solves it: A at norm 1 (A/s, Lambda1/s).
  A = p.A / info.scale;
  lambda1 = p.lambda1 / info.scale;
  lambda2 = info.lambda2 .* ones (1, columns (y));
  c.args = {A, y, x0, e0, ind, lambda1, lambda2, 500, 0, rule, info.step, false};
endfunction

## Seconds of one run of 500 iterations, on copies of the starting x and e.
function t = run (c, opts)
  args = c.args;
  args{3}(1) = args{3}(1);
  args{4}(1) = args{4}(1);
  tic ();
  ovra_mex (args{:}, opts{:});
  t = toc ();
endfunction

function s = ifelse_text (ok)
  if (ok)
    s = "met";
  else
    s = "not met";
  endif
endfunction
