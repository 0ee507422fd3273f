## Runs by column blocks in the real Octave with OpenBLAS: many columns, and
## at least as many threads as OpenBLAS has, give a run by blocks, each
## worker with its own products at one OpenBLAS thread. The same bits for
## any thread count in the mode, both rules, a mask with NaN where it leaves
## out, and several iterations a sweep where tol cannot stop the run; OpenBLAS
## gets its count back after every call. Where the benchmark's
## helper can set OpenBLAS's count, it is set to 4 for the test, so that 4,
## 7 and 16 threads run by blocks whatever the machine.

function test_column_blocks ()
  start_tests ();
  old = getenv ("OVRA_NUM_THREADS");
  if (exist ("ovra_bench_mex") != 3 || ovra_bench_mex ("threads", 0) == 0)
    printf ("test_column_blocks: OpenBLAS cannot be told its thread count here; skipped\n");
    finish_tests ();
    return;
  endif
  count = ovra_bench_mex ("threads", 0);
  ovra_bench_mex ("threads", 4);
  unwind_protect
    ## M, N, K, approache: 64 blocks of 64 columns.
    cases = {30, 10, 4096, "mterm"
             30, 10, 4096, "hard"};
    for c = 1:rows (cases)
      [M, N, K, appr] = cases{c,:};
      [A, y, ind, mi, l2] = masked_problem (M, N, K, appr, 3 + c, 3);
      runs = {};
      for threads = {"4", "7", "16"}
        setenv ("OVRA_NUM_THREADS", threads{1});
        [x, e, stats] = solve_mex (A, y, zeros (N, K), zeros (M, K), ind, 0.01, l2, 30,
                                   0, appr, mi);
        runs(end+1,:) = {threads{1}, x, e, stats};
        check (ovra_bench_mex ("threads", 0) == 4,
               sprintf ("%s, OVRA_NUM_THREADS '%s': OpenBLAS keeps its 4 threads",
                        appr, threads{1}));
      endfor
      for r = 2:rows (runs)
        check (same_bits (runs{r,2}, runs{1,2}) && same_bits (runs{r,3}, runs{1,3})
               && same_bits (runs{r,4}, runs{1,4}),
               sprintf ("%s by blocks: OVRA_NUM_THREADS '%s' gives the bits of '4'",
                        appr, runs{r,1}));
      endfor
      ## A tol above 0 that the run never meets: one iteration a sweep,
      ## where tol 0 takes each block through several in a row; same bits.
      setenv ("OVRA_NUM_THREADS", "7");
      [xt, et, st] = solve_mex (A, y, zeros (N, K), zeros (M, K), ind, 0.01, l2, 30,
                                1e-300, appr, mi);
      check (same_bits (xt, runs{1,2}) && same_bits (et, runs{1,3}) && same_bits (st, runs{1,4}),
             sprintf ("%s by blocks: several iterations a sweep give the bits of one", appr));
      ## One thread: the whole-array products, close to the blocks' results.
      setenv ("OVRA_NUM_THREADS", "1");
      [x1, e1] = solve_mex (A, y, zeros (N, K), zeros (M, K), ind, 0.01, l2, 30, 0, appr, mi);
      check (norm (x1 - runs{1,2}, 1) <= 1e-8 * norm (x1, 1),
             sprintf ("%s: by blocks and whole agree", appr));
    endfor
  unwind_protect_cleanup
    setenv ("OVRA_NUM_THREADS", old);
    ovra_bench_mex ("threads", count);
  end_unwind_protect
  finish_tests ();
endfunction
