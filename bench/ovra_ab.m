## -*- texinfo -*-
## @deftypefn  {} {} ovra_ab (@var{label}, @var{csv})
## @deftypefnx {} {} ovra_ab ("summary", @var{csv})
## The side-by-side benchmark of two builds of the plug-in (bench/ab.sh
## drives it): ovra_mex_base, the old one, and ovra_mex, the new one, both
## loaded in this Octave process, called in turn on the same inputs.
##
## For each shape, rule, call (twelve inputs; settings 'plain'; settings
## 'accelerated') and tol (0, which cannot stop the run, and 1e-300, above 0
## and never met) it makes AB_REPS pairs of calls, old then new and new then
## old in turn, each on fresh copies of x and e, and prints the median and
## best time of each, the ratios new/old and whether x, e and the second
## output agree bit for bit.  Rows go to @var{csv} too, with @var{label} (the
## thread setting of this process).  "summary" prints the medians of the
## ratios over every row of @var{csv}.
##
## Settings, from the environment:
## @table @code
## @item AB_SHAPES
## MxNxK and names, comma-separated: "bench" (the shapes of
## bench/ovra_bench.m), "many" (those of bench/ovra_bench_blocks.m, the first
## of them bench/ovra_parallel_bench.m's), "all" (both, the default) and
## "quick" (both, with a tenth of the columns of "many").
## @item AB_RULES
## "hard", "mterm" or both, comma-separated (default both).
## @item AB_REPS
## pairs of calls for each row (default 7).
## @item AB_SECONDS
## about how long a call of the new plug-in takes (default 0.2): sets the
## iterations, from 3 to 2000.
## @end table
## @end deftypefn

function ovra_ab (label, csv)
  if (strcmp (label, "summary"))
    summary (csv);
    return;
  endif
  shapes = shape_list (env_setting ("AB_SHAPES", "all"));
  rules = strsplit (env_setting ("AB_RULES", "hard,mterm"), ",");
  reps = str2double (env_setting ("AB_REPS", "7"));
  seconds = str2double (env_setting ("AB_SECONDS", "0.2"));
  calls = {"12 inputs", []; "plain", struct("method", "plain"); ...
           "accelerated", struct("method", "accelerated")};
  printf ("ovra_ab: %s threads (OpenBLAS %s, OVRA_NUM_THREADS %s); old %s, new %s; %d pairs a row\n",
          label, getenv ("OPENBLAS_NUM_THREADS"), getenv ("OVRA_NUM_THREADS"),
          which ("ovra_mex_base"), which ("ovra_mex"), reps);
  printf ("%-16s %-5s %-11s %-6s %5s %10s %10s %10s %10s %7s %7s %s\n", "MxNxK", "rule",
          "call", "tol", "iters", "old med", "new med", "old best", "new best", "med", "best", "bits");
  fid = fopen (csv, "a");
  for s = shapes
    p = problem (sscanf (s{1}, "%dx%dx%d")');
    for r = rules
      l2 = p.(r{1});
      for c = 1:rows (calls)
        for tol = [0, 1e-300]
          args = {p.A, p.y, [], [], p.ind, 0.01, l2, 0, tol, r{1}, p.mi, false};
          if (isstruct (calls{c,2}))
            args{end+1} = calls{c,2};
          endif
          args{8} = iterations (args, p, seconds);
          [t_old, t_new, same] = pairs (args, p, reps);
          row = [median(t_old), median(t_new), min(t_old), min(t_new)];
          ratio = [row(2) / row(1), row(4) / row(3)];
          printf ("%-16s %-5s %-11s %-6g %5d %10.2f %10.2f %10.2f %10.2f %7.3f %7.3f %s\n",
                  s{1}, r{1}, calls{c,1}, tol, args{8}, 1e3 * row, ratio,
                  {"DIFFERENT", "same"}{same + 1});
          fflush (stdout);
          fprintf (fid, "%s,%s,%s,%s,%g,%d,%.6g,%.6g,%.6g,%.6g,%d\n", label, s{1}, r{1},
                   calls{c,1}, tol, args{8}, row, same);
        endfor
      endfor
    endfor
  endfor
  fclose (fid);
endfunction

## The shapes of a list of names and MxNxK, comma-separated: "bench", the
## shapes of bench/ovra_bench.m; "many", those of bench/ovra_bench_blocks.m;
## "all", both; "quick", both with a tenth of the columns of "many".
function list = shape_list (text)
  bench = {"64x32x64", "256x32x256", "512x1024x512", "2000x500x200", "4096x64x1024", ...
           "20000x100x32"};
  many = {"200x300x200000", "1000x500x20000", "188x12x40000"};
  list = {};
  for s = strsplit (text, ",")
    switch (s{1})
      case "bench"
        list = [list, bench];
      case "many"
        list = [list, many];
      case "all"
        list = [list, bench, many];
      case "quick"
        list = [list, bench, {"200x300x20000", "1000x500x2000", "188x12x4000"}];
      otherwise
        if (numel (sscanf (s{1}, "%dx%dx%d")) != 3)
          error ("ovra_ab: a shape is MxNxK, such as 64x32x64, or bench, many, all or quick; '%s' is not",
                 s{1});
        endif
        list{end+1} = s{1};
    endswitch
  endfor
endfunction


## The problem of a shape, made as bench/ovra_bench.m makes it: 5% of x
## nonzero, 5% outliers of 10, noise, a tenth of the entries left out.
function p = problem (shape)
  M = shape(1);  N = shape(2);  K = shape(3);
  randn ("state", M + N + K);
  rand ("state", M + N + K);
  p.A = randn (M, N) / sqrt (M);
  X = (rand (N, K) < 0.05) .* randn (N, K);
  p.y = p.A * X + (rand (M, K) < 0.05) .* (10 * randn (M, K)) + 0.01 * randn (M, K);
  clear X;
  p.ind = rand (M, K) >= 0.1;
  p.x0 = zeros (N, K);
  p.e0 = zeros (M, K);
  p.mi = 1 / (norm (p.A)^2 + 1);
  p.hard = 0.5 * ones (1, K);
  p.mterm = round (0.05 * M) * ones (1, K);
endfunction

## Iterations for a call of the new plug-in of about 'seconds' (or less), from
## the best of two calls of 5 iterations.
function n = iterations (args, p, seconds)
  args{8} = 5;
  per = min (call ("ovra_mex", args, p), call ("ovra_mex", args, p)) / 5;
  n = round (min (2000, max (3, seconds / per)));
endfunction

## reps pairs of calls, the old plug-in first in odd pairs, the new one in
## even pairs; same: x, e and the second output of the first pair agree bit
## for bit.
function [t_old, t_new, same] = pairs (args, p, reps)
  t_old = zeros (1, reps);
  t_new = zeros (1, reps);
  for i = 1:reps
    if (mod (i, 2))
      [t_old(i), out_old] = call ("ovra_mex_base", args, p);
      [t_new(i), out_new] = call ("ovra_mex", args, p);
    else
      [t_new(i), out_new] = call ("ovra_mex", args, p);
      [t_old(i), out_old] = call ("ovra_mex_base", args, p);
    endif
    if (i == 1)
      same = all (cellfun (@same_bits, out_old, out_new));
    endif
    clear out_old out_new;
  endfor
endfunction

## One timed call on fresh copies of x and e; out: x, e and the second output.
function [t, out] = call (fn, args, p)
  x = p.x0;
  x(1) = x(1);
  e = p.e0;
  e(1) = e(1);
  args{3} = x;
  args{4} = e;
  clear x e;
  tic ();
  [~, stats] = feval (fn, args{:});
  t = toc ();
  if (nargout > 1)
    out = {args{3}, args{4}, stats};
  endif
endfunction

function ok = same_bits (a, b)
  ok = isequal (size (a), size (b)) && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
endfunction

## The medians of the ratios new/old over every row of csv, and by thread
## setting and call.
function summary (csv)
  fid = fopen (csv);
  C = textscan (fid, "%s %s %s %s %f %f %f %f %f %f %f", "Delimiter", ",");
  fclose (fid);
  [label, call] = deal (C{1}, C{4});
  med = C{8} ./ C{7};
  best = C{10} ./ C{9};
  same = C{11};
  printf ("\nnew/old, median over the rows (of the medians; of the bests):\n");
  names = [{"all"}; cellfun(@(l) ["threads " l], unique (label), "UniformOutput", false); ...
           unique(call)];
  masks = [{true(size (med))}; cellfun(@(l) strcmp (label, l), unique (label), "UniformOutput", false); ...
           cellfun(@(c) strcmp (call, c), unique (call), "UniformOutput", false)];
  for g = 1:numel (names)
    k = masks{g};
    printf ("  %-16s %3d rows  %.3f  %.3f  (medians within [%.3f, %.3f])\n", names{g},
            nnz (k), median (med(k)), median (best(k)), min (med(k)), max (med(k)));
  endfor
  printf ("bits: %d of %d rows the same\n", nnz (same), numel (same));
endfunction
