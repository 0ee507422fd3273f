## Ctrl-C that surfaces inside a progress line: a drawnow of our own, first
## on the path, sends SIGINT to its own Octave at the second line (with
## twelve inputs the line of index 200, after 201 iterations; with settings
## the line "Iter. 200", after 200). The call then ends there, and x and e
## must both hold, bit for bit, what a silent run of that many iterations
## gives (and a run of one fewer does not): for the plain iteration its last
## iteration, for the accelerated one (reltol 0, so that it does not stop)
## the point it last accepted. That silent run is made after the interrupt, in the same
## Octave, so it also shows that the plug-in runs there as before. At each
## line and after the interrupt OpenBLAS has the count it had before the
## call. The cases run one after another in one interactive octave-cli, as
## a user's Ctrl-C reaches an interactive Octave: on one thread, on threads
## that step e in the column pass or with x, and by column blocks with
## OpenBLAS at 4 threads, held at one while the workers run.

function test_ctrl_c_progress ()
  start_tests ();
  plugin_dir = fileparts (file_in_loadpath (["ovra_mex." mexext()]));
  dir = tempname ();
  mkdir (dir);
  unwind_protect
    ## Each line records OpenBLAS's count (0 without the benchmark's helper
    ## or OpenBLAS); the second sends SIGINT.
    write_text (fullfile (dir, "drawnow.m"), {
      "function drawnow (varargin)"
      "  global OVRA_DRAWNOW_CALLS"
      "  OVRA_DRAWNOW_CALLS(end+1) = blas_count (0);"
      "  if (numel (OVRA_DRAWNOW_CALLS) == 2)"
      "    kill (getpid (), 2);"
      "    pause (2);"
      "  endif"
      "endfunction"});
    write_text (fullfile (dir, "blas_count.m"), {
      "function n = blas_count (set)"
      "  n = 0;"
      "  if (exist ('ovra_bench_mex') == 3)"
      "    n = ovra_bench_mex ('threads', set);"
      "  endif"
      "endfunction"});
    ## M, N, K, approache, OVRA_NUM_THREADS, OpenBLAS's count, method ("":
    ## twelve inputs; else the settings struct). By rows: one thread; three
    ## threads with four columns each or more (e stepped in the residual
    ## pass) and too few blocks of 32 columns for a run by blocks; three
    ## threads with fewer columns; then by column blocks (20 blocks of 32
    ## columns, at least 4 for each of 4 threads, as many as OpenBLAS has).
    cases = {60,    10, 40,  "mterm", "1", 1, ""
             500,   4,  300, "mterm", "3", 1, ""
             500,   4,  300, "hard",  "3", 1, ""
             20000, 4,  8,   "mterm", "3", 1, ""
             60,    10, 40,  "hard",  "1", 1, "accelerated"
             500,   4,  300, "mterm", "3", 1, "accelerated"
             20000, 4,  8,   "hard",  "3", 1, "accelerated"
             210,   4,  640, "mterm", "4", 4, ""
             210,   4,  640, "hard",  "4", 4, ""
             210,   4,  640, "mterm", "4", 4, "accelerated"
             210,   4,  640, "hard",  "4", 4, "accelerated"};
    result = fullfile (dir, "result");
    script = {
      "warning ('off', 'Octave:shadowed-function');"
      sprintf("addpath ('%s');", quoted (plugin_dir))
      sprintf("addpath ('%s');", quoted (dir))
      sprintf("addpath ('%s');", quoted (fileparts (mfilename ("fullpath"))))
      "global OVRA_DRAWNOW_CALLS"
      "bits = @(a, b) isequal (typecast (a(:), 'uint64'), typecast (b(:), 'uint64'));"
      sprintf("fid = fopen ('%s', 'w');", quoted (result))};
    for c = 1:rows (cases)
      [M, N, K, appr, threads, blas, method] = cases{c,:};
      opts = "";
      shown = 201;
      if (! isempty (method))
        opts = sprintf (", struct ('method', '%s', 'reltol', 0)", method);
        shown = 200;
      endif
      script = [script; {
        sprintf("setenv ('OVRA_NUM_THREADS', '%s');  blas_count (%d);", threads, blas)
        sprintf("randn ('state', %d);  M = %d;  N = %d;  K = %d;  appr = '%s';", c, M, N, K, appr)
        ## Columns of A over a range of scales, so that x still moves at
        ## iteration 200, and large errors that e takes up over as many.
        "A = randn (M, N) .* logspace (0, -1.5, N);  y = randn (M, K);  y(1:17:end) = 40;"
        "mi = 1 / (norm (A)^2 + 1);"
        "if (strcmp (appr, 'mterm')) l2 = 5 * ones (1, K); else l2 = (100 * mi) * ones (1, K); end"
        "x = zeros (N, K);  e = zeros (M, K);"
        "xb = unshared (x);  eb = unshared (e);  xa = unshared (x);  ea = unshared (e);"
        sprintf("ovra_mex (A, y, xb, eb, true (M, K), 0.01, l2, %d, -1, appr, mi, false%s);", shown - 1, opts)
        "count = blas_count (0);  OVRA_DRAWNOW_CALLS = [];  ended = false;"
        ## The interrupted call and what follows it on one input line, so
        ## that the interrupt ends the line; the next lines then run.
        sprintf("ovra_mex (A, y, x, e, true (M, K), 0.01, l2, 1000, -1, appr, mi, true%s);  ended = true;", opts)
        "after = blas_count (0);  lines = OVRA_DRAWNOW_CALLS;"
        ## The silent run to the second line, made after the interrupt.
        sprintf("ovra_mex (A, y, xa, ea, true (M, K), 0.01, l2, %d, -1, appr, mi, false%s);", shown, opts)
        sprintf(["fprintf (fid, 'case %d: moving %%d lines %%d ended %%d x %%d e %%d blas %%d\\n', " ...
                 "! bits (xb, xa) && ! bits (eb, ea), numel (lines), ended, bits (x, xa), " ...
                 "bits (e, ea), all ([lines, after] == count));"], c)}];
    endfor
    script = [script; {"fclose (fid);"; "exit (0);"}];
    write_text (fullfile (dir, "script.m"), script);
    command = sprintf (["OPENBLAS_NUM_THREADS=1 '%s' --no-gui --norc --quiet " ...
                        "--no-window-system --no-history --interactive " ...
                        "< '%s' > '%s' 2>&1"],
                       fullfile (OCTAVE_HOME (), "bin", "octave-cli"),
                       fullfile (dir, "script.m"), fullfile (dir, "out"));
    if (exist ("ovra_bench_mex") != 3 || ovra_bench_mex ("threads", 0) == 0)
      printf (["test_ctrl_c_progress: OpenBLAS cannot be told its thread count here; " ...
               "no case runs by column blocks\n"]);
    endif
    status = system (command);
    check (status == 0, sprintf ("octave-cli exited with %d", status));
    got = {};
    if (exist (result, "file"))
      got = strsplit (strtrim (fileread (result)), "\n");
    endif
    output = fileread (fullfile (dir, "out"));
    for c = 1:rows (cases)
      [M, N, K, appr, threads, blas, method] = cases{c,:};
      if (isempty (method))
        method = "twelve inputs";
      endif
      where = sprintf ("%dx%dx%d %s, %s, OVRA_NUM_THREADS %s, OpenBLAS %d", M, N, K, appr,
                       method, threads, blas);
      want = sprintf ("case %d: moving 1 lines 2 ended 0 x 1 e 1 blas 1", c);
      line = "";
      if (c <= numel (got))
        line = got{c};
      endif
      check (strcmp (line, want),
             sprintf ("%s: after Ctrl-C in the second line: '%s'\n%s", where, line, output));
    endfor
  unwind_protect_cleanup
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect
  finish_tests ();
endfunction
