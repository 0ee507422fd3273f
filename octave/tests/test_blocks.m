## ovra by column blocks: the same bits in sequence, in reverse order, in
## two parcellfun children and on the parfor path as Octave runs it; each
## block on its share of Tol, as ovra_mex gives it; info per block and in
## total; a block that fails and a child that dies end the call with a clear
## error and leave the caller's arrays alone; ovra:noParallel without the
## parallel package; children started before with other thread settings
## are restarted.  Run with one BLAS thread (OPENBLAS_NUM_THREADS=1), as
## the children have it, so that every engine rounds alike.

function test_blocks ()
  start_tests ();
  randn ("state", 71);  rand ("state", 71);
  M = 30; N = 20; K = 23;
  A = randn (M, N);
  y = A * full (sprandn (N, K, 0.3)) + 4 * full (sprandn (M, K, 0.1));
  y(rand (M, K) < 0.1) = NaN;
  mask = rand (M, K) > 0.2 & ! isnan (y);
  x0 = randn (N, K);
  check_refusals (A, y);
  check_no_package (A, y);
  check_engines (A, y, mask, x0);
  check_tol (A, y, mask);
  check_failures (A, y);
  check_started_before (A, y);
  finish_tests ();
endfunction

## 'BlockSize' and 'Parallel' values of the wrong kind.
function check_refusals (A, y)
  ok = {"Lambda1", 0.1, "Count", 1};
  cases = {
    "BlockSize 0",        {"BlockSize", 0},       "'BlockSize' must be a whole number >= 1"
    "BlockSize 2.5",      {"BlockSize", 2.5},     "it is 2.5"
    "BlockSize NaN",      {"BlockSize", NaN},     "'BlockSize' must be"
    "BlockSize text",     {"BlockSize", "7"},     "the text '7'"
    "BlockSize 1x2",      {"BlockSize", [2, 3]},  "a 1x2 double"
    "Parallel -1",        {"Parallel", -1},       "'Parallel' must be true, false or a number of workers"
    "Parallel 1.5",       {"Parallel", 1.5},      "it is 1.5"
    "Parallel text",      {"Parallel", "on"},     "the text 'on'"
  };
  for c = 1:rows (cases)
    [desc, opts, words] = cases{c,:};
    try
      ovra (A, y, ok{:}, opts{:});
      check (false, sprintf ("%s: no error", desc));
    catch err
      check (strcmp (err.identifier, "ovra:badValue") && ! isempty (strfind (err.message, words)),
             sprintf ("%s: got %s \"%s\"", desc, err.identifier, err.message));
    end_try_catch
  endfor
endfunction

## Without the parallel package (the list of packages it is installed in
## pointed at an empty one, the package unloaded), 'Parallel' is refused and
## says how to install it; 'Parallel', false still runs.
function check_no_package (A, y)
  list = pkg ("global_list");
  loaded = ! isempty (which ("parcellfun"));
  nowhere = [tempname() ".none"];
  unwind_protect
    if (loaded)
      pkg ("unload", "parallel");
    endif
    pkg ("global_list", nowhere);
    try
      ovra (A, y, "Lambda1", 0.1, "Count", 1, "Parallel", 2);
      check (false, "no package: no error");
    catch err
      check (strcmp (err.identifier, "ovra:noParallel")
             && ! isempty (strfind (err.message, "apt-get install octave-parallel"))
             && ! isempty (strfind (err.message, "pkg install -forge parallel"))
             && ! any (err.message == "\n"),
             sprintf ("no package: got %s \"%s\"", err.identifier, err.message));
    end_try_catch
    [x, ~, info] = ovra (A, y, "Lambda1", 0.1, "Count", 1, "Parallel", false, "Start", "zero", "MaxIter", 5);
    check (info.iterations == 5, "no package: 'Parallel', false runs");
  unwind_protect_cleanup
    pkg ("global_list", list);
    if (exist (nowhere, "file"))
      delete (nowhere);
    endif
  end_unwind_protect
  [~, ~, info] = ovra (A, y, "Lambda1", 0.1, "Count", 1, "Parallel", 2, "Start", "zero", "MaxIter", 5,
                       "BlockSize", 12);
  check (info.iterations == 10 && ! isempty (which ("parcellfun")),
         "the package found again: ovra loads it and runs");
endfunction

## Every engine, for both rules, a mask or the NaN of y, and a warm start:
## the blocks in sequence, in reverse order through ovra_blocks, in two
## children and on the parfor path give the same bits, and the run of each
## block is ovra_mex's on that block's columns.
function check_engines (A, y, mask, x0)
  [M, N] = size (A);  K = columns (y);
  runs = {
    "Count, NaN left out",  {"Count", 2}
    "Threshold, a mask",    {"Threshold", 0.3, "Mask", mask}
    "warm start",           {"Count", 1, "X0", x0, "E0", 0.1 * ones(M, K)}
  };
  for r = 1:rows (runs)
    [desc, opts] = runs{r,:};
    ## A 'Step' of its own: blocks_of hands on A, Lambda1 and x unscaled.
    mi = 1 / (norm (A)^2 + 1);
    common = {"Lambda1", 0.05, "MaxIter", 40, "BlockSize", 6, "Method", "plain", "RelTol", 0, ...
              "GapTol", 0, "Step", mi, opts{:}};
    [xs, es, info] = ovra (A, y, common{:});
    [xc, ec, infoc] = ovra (A, y, common{:}, "Parallel", 2);
    check (same_bits (xs, xc) && same_bits (es, ec) && isequal (infoc.blocks, info.blocks),
           sprintf ("%s: two children give the bits of the sequence", desc));
    check (info.blocksize == 6 && numel (info.blocks) == 4
           && isequal (vertcat (info.blocks.columns), [1, 6; 7, 12; 13, 18; 19, 23]),
           sprintf ("%s: blocks of 6 columns, the last of 5", desc));

    ## The blocks as ovra hands them on, run by ovra_blocks in reverse order
    ## and on the parfor path.
    [job, blocks] = blocks_of (A, y, info, opts, 40);
    back = cell (size (blocks));
    for b = numel (blocks):-1:1
      back{b} = ovra_blocks ("block", job, blocks{b});
    endfor
    par = ovra_blocks ("parfor", job, blocks, 2);
    [xr, er] = assembled (back, N, M, K, info);
    [xp, ep] = assembled (par, N, M, K, info);
    check (same_bits (xr, xs) && same_bits (er, es),
           sprintf ("%s: the blocks in reverse order give the same bits", desc));
    check (same_bits (xp, xs) && same_bits (ep, es),
           sprintf ("%s: the parfor path gives the same bits", desc));
    ## Each block is a call of ovra_mex on its columns.
    ok = true;
    for b = 1:numel (blocks)
      blk = blocks{b};
      yb = blk.y;  yb(! blk.ind) = 0;
      [xb, eb, st] = solve_mex (A, yb, blk.x, blk.e, blk.ind, 0.05, blk.lambda2, 40, 0,
                                job.approache, info.step);
      cols = info.blocks(b).columns(1):info.blocks(b).columns(2);
      ok = (ok && same_bits (xb, xs(:,cols)) && same_bits (eb, es(:,cols))
            && same_bits (st, [info.blocks(b).iterations, info.blocks(b).fval]));
    endfor
    check (ok, sprintf ("%s: each block is ovra_mex on its columns", desc));
  endfor
  ## The accelerated method by blocks: each block is ovra_mex with the
  ## settings on its columns, and info sums the blocks.
  [xs, es, info] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "BlockSize", 6, "RelTol", 1e-6,
                         "Step", 1 / (norm (A)^2 + 1), "GapTol", 0);
  lambda2 = info.lambda2 .* ones (1, K);
  ok = true;
  for b = 1:numel (info.blocks)
    c = info.blocks(b).columns(1):info.blocks(b).columns(2);
    yb = y(:,c);  ind = ! isnan (yb);  yb(! ind) = 0;
    xb = zeros (N, numel (c));  eb = zeros (M, numel (c));
    [~, st] = ovra_mex (A, yb, xb, eb, ind, 0.05, lambda2(c), 20000, 0, "mterm", info.step,
                        false, struct ("method", "accelerated", "reltol", 1e-6, "gaptol", 0));
    ok = (ok && same_bits (xb, xs(:,c)) && same_bits (eb, es(:,c))
          && same_bits (st(1:5), [info.blocks(b).iterations, info.blocks(b).fval, ...
                                  info.blocks(b).objective, info.blocks(b).restarts, ...
                                  info.blocks(b).relchange])
          && st(6) == 2 && strcmp (info.blocks(b).stopped, "reltol"));
  endfor
  check (ok && strcmp (info.stopped, "reltol")
         && info.objective == sum ([info.blocks.objective])
         && info.restarts == sum ([info.blocks.restarts]),
         "accelerated by blocks: each block is ovra_mex with the settings on its columns");
  ## One block, asked for in two ways, is one call.
  [x1, e1, i1] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Start", "zero", "MaxIter", 40);
  [x2, e2, i2] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Start", "zero", "MaxIter", 40, "BlockSize", Inf);
  check (i1.blocksize == K && numel (i1.blocks) == 1 && same_bits (x1, x2) && same_bits (e1, e2)
         && isequal (i1.blocks.columns, [1, K]) && i1.blocks.iterations == i1.iterations,
         "below the size of one call, one block: the call as before");
endfunction

## The job and the blocks that ovra makes of its inputs for this run.
function [job, blocks] = blocks_of (A, y, info, opts, maxiter)
  [M, N] = size (A);  K = columns (y);
  opt = struct ();
  for i = 1:2:numel (opts)
    opt.(lower (opts{i})) = opts{i+1};
  endfor
  approache = "hard";
  if (isfield (opt, "count"))
    approache = "mterm";
  endif
  ind = ! isnan (y);
  if (isfield (opt, "mask"))
    ind = opt.mask;
  endif
  x = zeros (N, K);  e = zeros (M, K);
  if (isfield (opt, "x0"))
    x = opt.x0;  e = opt.e0;
  endif
  job = struct ("A", A, "lambda1", 0.05, "maxiter", maxiter, "approache", approache,
                "step", info.step, "verbose", false, "more", {{}});
  blocks = cell (1, numel (info.blocks));
  lambda2 = info.lambda2 .* ones (1, K);
  for b = 1:numel (blocks)
    c = info.blocks(b).columns(1):info.blocks(b).columns(2);
    blocks{b} = struct ("y", y(:,c), "x", x(:,c), "e", e(:,c), "ind", ind(:,c),
                        "lambda2", lambda2(c), "tol", 0);
  endfor
endfunction

## x and e put together from the results of the blocks.
function [x, e] = assembled (outs, N, M, K, info)
  x = zeros (N, K);  e = zeros (M, K);
  for b = 1:numel (outs)
    c = info.blocks(b).columns(1):info.blocks(b).columns(2);
    x(:,c) = outs{b}.x;
    e(:,c) = outs{b}.e;
  endfor
endfunction

## Tol: each block ends on its share, in proportion to the entries the mask
## includes in it (none: no share); info per block and in total.
function check_tol (A, y, mask)
  [M, N] = size (A);  K = columns (y);
  y(isnan (y)) = 0;
  mask(:, 13:18) = false;               # block 3 includes nothing
  mask(:, 1:6) = true;                  # block 1 includes every entry
  step = 0.02;
  [~, ~, ref] = ovra (A, y, "Lambda1", 0.02, "Count", 1, "Mask", mask, "Step", step, "Method", "plain", "RelTol", 0,
                      "GapTol", 0, "MaxIter", 12);
  tol = 1.02 * ref.fval;
  [x, e, info] = ovra (A, y, "Lambda1", 0.02, "Count", 1, "Mask", mask, "Step", step, "Method", "plain", "RelTol", 0,
                       "GapTol", 0, "MaxIter", 400, "Tol", tol, "BlockSize", 6);
  [xc, ec, infoc] = ovra (A, y, "Lambda1", 0.02, "Count", 1, "Mask", mask, "Step", step, "Method", "plain", "RelTol", 0,
                          "GapTol", 0, "MaxIter", 400, "Tol", tol, "BlockSize", 6, "Parallel", 2);
  n = nnz (mask);
  ok = true;
  ways = {};
  for b = 1:numel (info.blocks)
    c = info.blocks(b).columns(1):info.blocks(b).columns(2);
    share = tol * (nnz (mask(:,c)) / n);
    yb = y(:,c);  yb(! mask(:,c)) = 0;
    [xb, eb, st] = solve_mex (A, yb, zeros (N, numel (c)), zeros (M, numel (c)), mask(:,c),
                              0.02, ones (1, numel (c)), 400, share, "mterm", step);
    ok = (ok && same_bits (xb, x(:,c)) && same_bits (eb, e(:,c))
          && same_bits (st, [info.blocks(b).iterations, info.blocks(b).fval]));
    ways{end+1} = info.blocks(b).stopped;
  endfor
  check (ok, "each block stops on its share of Tol, as ovra_mex on its columns with that tol");
  check (isequal (ways, {"tol", "tol", "converged", "tol"})
         && info.blocks(3).iterations == 400 && info.blocks(1).iterations < 400,
         sprintf ("the block without entries has no share, runs MaxIter and is certified (x = 0 and e = 0 are its optimum): %s",
                  strjoin (ways, ", ")));
  check (info.iterations == sum ([info.blocks.iterations])
         && info.fval == sum ([info.blocks.fval]) && strcmp (info.stopped, "tol"),
         "info: iterations and fval in total, 'tol' when the others are certified");
  check (same_bits (x, xc) && same_bits (e, ec) && isequal (info.blocks, infoc.blocks),
         "with Tol, two children give the bits and info of the sequence");
  mask(:, 13:18) = true;
  [~, ~, ref] = ovra (A, y, "Lambda1", 0.02, "Count", 1, "Mask", mask, "Step", step, "Method", "plain", "RelTol", 0,
                      "GapTol", 0, "MaxIter", 12);
  [~, ~, info] = ovra (A, y, "Lambda1", 0.02, "Count", 1, "Mask", mask, "Step", step, "Method", "plain", "RelTol", 0,
                       "MaxIter", 400, "Tol", 2 * ref.fval, "BlockSize", 6);
  check (strcmp (info.stopped, "tol") && all (strcmp ({info.blocks.stopped}, "tol")),
         "every block on its share: stopped on tol");
endfunction

## A block that fails, in sequence and in a child, and a child that dies:
## a clear error, the block named, and the caller's arrays as they were. A
## stand-in for ovra_mex fails on a marked column and forwards the rest.
function check_failures (A, y)
  [M, N] = size (A);  K = columns (y);
  dir = tempname ();
  mkdir (dir);
  copyfile (which ("ovra_mex"), fullfile (dir, ["ovra_mex_solver." mexext()]));
  fid = fopen (fullfile (dir, "ovra_mex.m"), "w");
  fputs (fid, ["function varargout = ovra_mex (varargin)\n" ...
               "  y = varargin{2};\n" ...
               "  if (any (y(:) == 4242))\n" ...
               "    error (\"fixture:broken\", \"a marked column (%d)\", 4242);\n" ...
               "  elseif (any (y(:) == 4343))\n" ...
               "    error (\"a marked column without an identifier\");\n" ...
               "  elseif (any (y(:) == 6666))\n" ...
               "    kill (getpid (), 9);\n" ...
               "  endif\n" ...
               "  [varargout{1:max (1, nargout)}] = ovra_mex_solver (varargin{:});\n" ...
               "endfunction\n"]);
  fclose (fid);
  x_keep = randn (N, K);  e_keep = randn (M, K);
  x0 = x_keep;  x0(1) = x0(1);
  addpath (dir);
  unwind_protect
    cases = {
      "in sequence",           4242, {},                "fixture:broken",   "ovra: block 3 of 4 (columns 13 to 18) failed: a marked column (4242)"
      "in a child",            4242, {"Parallel", 2},   "fixture:broken",   "ovra: block 3 of 4 (columns 13 to 18) failed: a marked column (4242)"
      "without an identifier", 4343, {"Parallel", 2},   "ovra:blockFailed", "ovra: block 3 of 4 (columns 13 to 18) failed: a marked column without an identifier"
      "a child dies",          6666, {"Parallel", 2},   "ovra:workerFailed", "ovra: a parallel worker ended without a result"
    };
    for c = 1:rows (cases)
      [desc, marker, opts, id, words] = cases{c,:};
      yb = y;  yb(1, 15) = marker;
      x = x_keep;  e = e_keep;
      try
        [x, e] = ovra (A, yb, "Lambda1", 0.05, "Count", 1, "MaxIter", 10, "BlockSize", 6,
                       "X0", x0, opts{:});
        check (false, sprintf ("%s: no error", desc));
      catch err
        check (strcmp (err.identifier, id) && strncmp (err.message, words, numel (words))
               && ! any (err.message == "\n"),
               sprintf ("%s: got %s \"%s\"", desc, err.identifier, err.message));
      end_try_catch
      check (same_bits (x, x_keep) && same_bits (e, e_keep) && same_bits (x0, x_keep),
             sprintf ("%s: x, e and X0 as they were", desc));
    endfor
  unwind_protect_cleanup
    rmpath (dir);
    parcellfun_set_nproc (0);
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect
  [~, ~, info] = ovra (A, y, "Lambda1", 0.05, "Count", 1, "Start", "zero", "MaxIter", 10, "BlockSize", 6,
                       "Parallel", 2);
  check (info.iterations == 40, "after a child died, the next parallel call runs");
endfunction

## Children started before with other BLAS thread settings are restarted
## with one BLAS thread; the caller's environment is given back.
function check_started_before (A, y)
  names = {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "OVRA_NUM_THREADS"};
  old = cellfun (@getenv, names, "uniformoutput", false);
  unwind_protect
    parcellfun_set_nproc (0);
    setenv ("OPENBLAS_NUM_THREADS", "3");
    setenv ("OMP_NUM_THREADS", "3");
    setenv ("OVRA_NUM_THREADS", "5");
    ask = @() parcellfun (2, @(i) cellfun (@getenv, names, "uniformoutput", false),
                          {1, 2}, "UniformOutput", false);
    seen = ask ();
    check (isequal (seen{1}, {"3", "3", "5"}), "the fixture's children start with 3 threads");
    ovra (A, y, "Lambda1", 0.05, "Count", 1, "MaxIter", 5, "BlockSize", 6, "Parallel", 2);
    check (isequal (cellfun (@getenv, names, "uniformoutput", false), {"3", "3", "5"}),
           "the caller's thread settings are given back");
    setenv ("OPENBLAS_NUM_THREADS", "");  setenv ("OMP_NUM_THREADS", "");
    setenv ("OVRA_NUM_THREADS", "");
    seen = ask ();
    check (isequal (seen{1}(1:2), {"1", "1"}) && isequal (seen{2}(1:2), {"1", "1"}),
           sprintf ("the children were restarted with one BLAS thread: %s",
                    strjoin (seen{1}, ", ")));
  unwind_protect_cleanup
    for i = 1:numel (names)
      setenv (names{i}, old{i});
    endfor
    parcellfun_set_nproc (0);
  end_unwind_protect
endfunction
