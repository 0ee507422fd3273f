## The worker threads in the real Octave: a problem large enough for them
## gives the same bits with one thread, with a few and with many, for both
## rules and a mask with NaN in the entries it leaves out. With OpenBLAS,
## every call gives OpenBLAS back the thread count it had, also the calls
## that hold it at one thread for the column steps (as many columns as
## OpenBLAS has threads, and columns long enough for it to share a daxpy).

function test_threads ()
  start_tests ();
  old = getenv ("OVRA_NUM_THREADS");
  unwind_protect
    ## M, N, K, approache; (M + N) * K is well above the threaded size.
    cases = {4000, 30, 40, "mterm"
             4000, 30, 40, "hard"
             60000, 8, 3, "hard"
             12000, 6, 64, "mterm"};
    ## OpenBLAS's thread count, where the benchmark's helper can tell it (0
    ## for another BLAS).
    blas_threads = @() 0;
    if (exist ("ovra_bench_mex") == 3)
      blas_threads = @() ovra_bench_mex ("threads", 0);
    endif
    count = blas_threads ();
    for c = 1:rows (cases)
      [M, N, K, appr] = cases{c,:};
      [A, y, ind, mi, l2] = masked_problem (M, N, K, appr, 7 + c, 50);
      e0 = zeros (M, K);
      e0(1:7:end) = -0;
      runs = {};
      for threads = {"1", "3", "16", ""}
        setenv ("OVRA_NUM_THREADS", threads{1});
        [x, e, stats] = solve_mex (A, y, zeros (N, K), e0, ind, 0.01, l2, 40,
                                   0, appr, mi);
        runs(end+1,:) = {threads{1}, x, e, stats};
        check (blas_threads () == count,
               sprintf ("%dx%dx%d %s, OVRA_NUM_THREADS '%s': the BLAS keeps %d threads",
                        M, N, K, appr, threads{1}, count));
      endfor
      for r = 2:rows (runs)
        check (same_bits (runs{r,2}, runs{1,2}) && same_bits (runs{r,3}, runs{1,3})
               && same_bits (runs{r,4}, runs{1,4}),
               sprintf ("%dx%dx%d %s: OVRA_NUM_THREADS '%s' gives the bits of '1'",
                        M, N, K, appr, runs{r,1}));
      endfor
    endfor
  unwind_protect_cleanup
    setenv ("OVRA_NUM_THREADS", old);
  end_unwind_protect
  finish_tests ();
endfunction
