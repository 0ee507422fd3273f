## The certificate of the runs with settings: the plug-in's report against
## ovra_certificate at the point returned (both methods, both rules, masks,
## over the whole arrays and by column blocks), the bits of x and e with the
## periodic check on, the certified stop, the thread count, the refusal of
## opts.gaptol, and ovra's INFO and warning.

function test_certified_runs ()
  start_tests ();
  rel = @(a, b) abs (a - b) <= 1e-10 * abs (b) + 1e-15;

  ## M, N, K, approache, count: small problems over the whole arrays.
  cases = {30, 10, 8, "mterm", 3
           30, 10, 8, "hard", 0
           12, 20, 5, "mterm", 0
           40, 6, 1, "hard", 0};
  for c = 1:rows (cases)
    [M, N, K, appr, count] = cases{c,:};
    [A, y, ind, mi, l2] = masked_problem (M, N, K, appr, 10 + c, count);
    for method = {"plain", "accelerated"}
      for maxiter = [0, 7, 53]
        opts = struct ("method", method{1});
        [x, e, st] = solve_opts (A, y, ind, 0.05, l2, maxiter, appr, mi, opts);
        ## The dual point on x's support joins at the end (A'*A of these
        ## small A costs next to nothing).
        ref = ovra_certificate (A, y, x, e, ind, 0.05, l2, appr, mi, [], true);
        name = sprintf ("%dx%dx%d %s %s, %d iterations", M, N, K, appr, method{1}, maxiter);
        check (numel (st) == 12 && rel (st(8), ref.gap) && rel (st(9), ref.worst)
               && (st(10) == ref.fixedpoint || abs (st(10) - ref.fixedpoint) <= 1e-12)
               && st(11) == ref.moves && st(12) == 1,
               sprintf ("%s: the report [%s] against the reference [%g %g %g %d]", name,
                        num2str (st(8:12)), ref.gap, ref.worst, ref.fixedpoint, ref.moves));
        ## The periodic check changes no bit of x, e or the report.
        opts.gaptol = 1e-300;
        [xc, ec, sc] = solve_opts (A, y, ind, 0.05, l2, maxiter, appr, mi, opts);
        check (same_bits (xc, x) && same_bits (ec, e) && same_bits (sc([1:6, 8:11]), st([1:6, 8:11])),
               sprintf ("%s: the same bits with checks every 20 iterations", name));
      endfor
    endfor
  endfor

  ## The certified stop on a convex problem (e stays 0): 'converged' at a
  ## check, and the reference certifies the point returned.
  [A, y, ind, mi, l2] = masked_problem (30, 10, 8, "mterm", 3, 0);
  for method = {"plain", "accelerated"}
    opts = struct ("method", method{1}, "gaptol", 1e-6);
    [x, e, st] = solve_opts (A, y, ind, 0.05, l2, 20000, "mterm", mi, opts);
    ref = ovra_certificate (A, y, x, e, ind, 0.05, l2, "mterm", mi, [], true);
    check (st(6) == 4 && st(1) < 20000 && ref.gap <= 1e-6 && st(8) <= 1e-6 && all (e(:) == 0),
           sprintf ("%s: stops certified (code %d, %d iterations, gap %g)", method{1}, st(6),
                    st(1), ref.gap));
    ## A stop on reltol first is no certificate.
    opts.reltol = 0.5;
    [~, ~, sr] = solve_opts (A, y, ind, 0.05, l2, 20000, "mterm", mi, opts);
    check (sr(6) == 2 && sr(8) > 1e-6, sprintf ("%s: reltol 0.5 ends first, uncertified", method{1}));
  endfor

  ## A convex problem solved in closed form (orthonormal columns of A, e
  ## kept at 0): the default answer is certified, and its F lies above the
  ## least F by no more than the reported gap, and by at most 1e-6.
  randn ("state", 7);
  Q = orth (randn (40, 12));
  Y = Q * (3 * randn (12, 6)) + 0.1 * randn (40, 6);
  G = Q' * Y;
  xs = sign (G) .* max (abs (G) - 0.5, 0);
  Fs = 0.5 * sum ((Y - Q * xs)(:) .^ 2) + 0.5 * sum (abs (xs(:)));
  for method = {"accelerated", "plain"}
    [x, e, info] = ovra (Q, Y, "Lambda1", 0.5, "Count", 0, "Method", method{1});
    excess = (info.objective - Fs) / info.objective;
    check (strcmp (info.stopped, "converged") && info.certified && all (e(:) == 0)
           && excess <= info.gap && excess <= 1e-6,
           sprintf ("%s: closed form, F %.3g above the least (gap %.3g)", method{1}, excess,
                    info.gap));
  endfor

  ## opts.gaptol takes a real double scalar >= 0 and nothing else.
  [A, y, ind, mi, l2] = masked_problem (8, 4, 3, "mterm", 2, 1);
  msg = "ovra requires that opts.gaptol be a non-negative double scalar.";
  for bad = {-1, NaN, [1e-4, 1e-4], [], single(1e-4), 1e-4 + 1i, sparse(1e-4), true, "1e-4"}
    x = zeros (4, 3);  e = zeros (8, 3);
    expect_error (@() ovra_mex (A, y, x, e, ind, 0.05, l2, 10, 0, "mterm", mi, false,
                                struct ("gaptol", bad{1})), msg,
                  sprintf ("opts.gaptol %s", disp (bad{1})));
    check (all (x(:) == 0) && all (e(:) == 0), "a refused gaptol leaves x and e alone");
  endfor

  ## By column blocks: the report against the reference and the same bits
  ## for 4, 7 and 16 threads, both methods, checks on and off.
  if (exist ("ovra_bench_mex") == 3 && ovra_bench_mex ("threads", 0) != 0)
    old = getenv ("OVRA_NUM_THREADS");
    count = ovra_bench_mex ("threads", 0);
    ovra_bench_mex ("threads", 4);
    unwind_protect
      for appr = {"mterm", "hard"}
        [A, y, ind, mi, l2] = masked_problem (30, 10, 4096, appr{1}, 21, 3);
        for method = {"plain", "accelerated"}
          runs = {};
          for threads = {"4", "7", "16"}
            setenv ("OVRA_NUM_THREADS", threads{1});
            for gaptol = [0, 1e-300]
              opts = struct ("method", method{1}, "gaptol", gaptol);
              [x, e, st] = solve_opts (A, y, ind, 0.01, l2, 47, appr{1}, mi, opts);
              runs(end+1,:) = {sprintf("%s threads, gaptol %g", threads{1}, gaptol), x, e, st};
            endfor
          endfor
          ## The points on x's support are formed within their budget: the
          ## report is that of the reference with them or without.
          ref = ovra_certificate (A, y, runs{1,2}, runs{1,3}, ind, 0.01, l2, appr{1}, mi, [], true);
          alone = ovra_certificate (A, y, runs{1,2}, runs{1,3}, ind, 0.01, l2, appr{1}, mi);
          st = runs{1,4};
          if (! rel (st(8), ref.gap))
            ref = alone;
          endif
          name = sprintf ("%s %s by blocks", appr{1}, method{1});
          check (rel (st(8), ref.gap) && rel (st(9), ref.worst)
                 && abs (st(10) - ref.fixedpoint) <= 1e-12 && st(11) == ref.moves,
                 sprintf ("%s: the report [%s] against the reference [%g %g %g]", name,
                          num2str (st(8:12)), ref.gap, ref.worst, ref.fixedpoint));
          for r = 2:rows (runs)
            check (same_bits (runs{r,2}, runs{1,2}) && same_bits (runs{r,3}, runs{1,3})
                   && same_bits (runs{r,4}([1:6, 8:11]), st([1:6, 8:11])),
                   sprintf ("%s: %s gives the bits of the first", name, runs{r,1}));
          endfor
          ## A certified stop at a check (under 'plain' the check rides on
          ## the next sweep's first step, which is then dropped): the point
          ## of that many iterations, bit for bit, but for the columns the
          ## stop refitted on x's support, which keep e's support and whose
          ## F is no higher.
          opts = struct ("method", method{1}, "gaptol", 1e-2);
          [x, e, sc] = solve_opts (A, y, ind, 0.01, l2, 2000, appr{1}, mi, opts);
          opts.gaptol = 0;
          [xn, en, sn] = solve_opts (A, y, ind, 0.01, l2, sc(1), appr{1}, mi, opts);
          Fk = @(x, e) column_F (A, y, ind, 0.01, l2, appr{1}, x, e);
          same = all ([x; e] == [xn; en], 1);
          kept = all ((e != 0) == (en != 0), 1) & Fk (x, e) <= Fk (xn, en) * (1 + 1e-12);
          check (sc(6) == 4 && mod (sc(1) - sc(4), 20) == 0 && sc(8) <= 1e-2 && sc(1) == sn(1)
                 && all (same | kept) && (! all (same) || same_bits (sc(1:3), sn(1:3))),
                 sprintf ("%s: certified at %d iterations, the point of a run that long", name, sc(1)));
        endfor
      endfor
      ## One thread, checked every 20 iterations, against four: the bits.
      [A, y, ind, mi, l2] = masked_problem (60, 20, 16, "mterm", 22, 2);
      got = {};
      for threads = {"1", "4"}
        setenv ("OVRA_NUM_THREADS", threads{1});
        [x, e, st] = solve_opts (A, y, ind, 0.01, l2, 61, "mterm", mi,
                                 struct ("method", "accelerated", "gaptol", 1e-300));
        got(end+1,:) = {x, e, st};
      endfor
      check (same_bits (got{1,1}, got{2,1}) && same_bits (got{1,2}, got{2,2})
             && same_bits (got{1,3}, got{2,3}), "whole arrays: 1 and 4 threads, the same report");
    unwind_protect_cleanup
      setenv ("OVRA_NUM_THREADS", old);
      ovra_bench_mex ("threads", count);
    end_unwind_protect
  else
    printf ("test_certified_runs: OpenBLAS cannot be told its thread count here; blocks skipped\n");
  endif

  ## ovra: INFO's certificate, joined over blocks, and the warning.
  [A, y, ind] = masked_problem (30, 10, 9, "mterm", 23, 2);
  for bs = [Inf, 4]
    lastwarn ("");
    [x, e, info] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Mask", ind, "BlockSize", bs);
    [~, id] = lastwarn ();
    ## The certificate is of the problem solved, A scaled to norm 1.
    s = info.scale;
    ref = ovra_certificate (A / s, y, x * s, e, ind, 0.05 / s, 2 * ones (1, 9), "mterm", info.step,
                            [], true);
    ## The run may end with columns refitted on their supports, whose gap
    ## it counts at rounding's share of F, and without the points on x's
    ## support in columns its sum did not need: its report bounds the
    ## reference's from above, within GapTol.
    above = @(a, b) a >= b * (1 - 1e-9) - 1e-15;
    check (strcmp (info.stopped, "converged") && info.certified && isempty (id)
           && above (info.gap, ref.gap) && above (info.worstgap, ref.worst) && info.gap <= 1e-6
           && abs (info.fixedpoint - ref.fixedpoint) <= 1e-12 && ref.gap <= 1e-6,
           sprintf ("BlockSize %g: certified by default (gap %g, reference %g)", bs, info.gap,
                    ref.gap));
    check (all (arrayfun (@(b) b.certified && b.gap <= 1e-6, info.blocks)),
           sprintf ("BlockSize %g: each block certified", bs));
    lastwarn ("");
    [~, ~, info] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Mask", ind, "BlockSize", bs,
                         "Method", "plain", "MaxIter", 30);
    [msg, id] = lastwarn ();
    check (strcmp (info.stopped, "maxiter") && ! info.certified
           && strcmp (id, "ovra:notConverged")
           && ! isempty (strfind (msg, sprintf ("the relative duality gap of x is %.1e", info.gap)))
           && ! isempty (strfind (msg, "'MaxIter'")),
           sprintf ("BlockSize %g: MaxIter without the certificate warns: %s", bs, msg));
    lastwarn ("");
    [~, ~, info] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Mask", ind, "BlockSize", bs,
                         "RelTol", 0.5);
    [msg, id] = lastwarn ();
    check (strcmp (info.stopped, "reltol") && strcmp (id, "ovra:notConverged")
           && ! isempty (strfind (msg, "ended on RelTol")),
           sprintf ("BlockSize %g: RelTol without the certificate warns", bs));
    lastwarn ("");
    [~, ~, info] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Mask", ind, "BlockSize", bs,
                         "Tol", 1e10);
    [~, id] = lastwarn ();
    check (strcmp (info.stopped, "tol") && isempty (id),
           sprintf ("BlockSize %g: a stop on Tol does not warn", bs));
  endfor
  finish_tests ();
endfunction

## Runs ovra_mex with settings on zero starting values; x, e and the report.
function [x, e, st] = solve_opts (A, y, ind, lambda1, l2, maxiter, appr, mi, opts)
  x = zeros (columns (A), columns (y));
  e = zeros (size (y));
  [~, st] = ovra_mex (A, y, x, e, ind, lambda1, l2, maxiter, 0, appr, mi, false, opts);
endfunction

## F of each column of the point (x, e): its masked residual, lambda1 on x
## and, under the threshold rule, lambda2 for each entry of e.
function F = column_F (A, y, ind, lambda1, l2, appr, x, e)
  y(! ind) = 0;
  r = ind .* (y - A * x - e);
  F = 0.5 * sum (r .^ 2, 1) + lambda1 * sum (abs (x), 1);
  if (strcmp (appr, "hard"))
    F += l2 .* sum (e != 0, 1);
  endif
endfunction
