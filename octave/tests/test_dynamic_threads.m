## The dynamic choice of the calls' threads in the real Octave with OpenBLAS:
## an Octave that may run on one processor only (taskset -c 0) gives each
## call one thread, whatever the load, while OpenBLAS has 3 of its own. A
## call with settings reports that count in STATS(7), ovra in info.threads,
## and the progress lines show it; OpenBLAS has its 3 threads back after
## each call, also after a Ctrl-C in a progress line, and is held at the
## call's count while it runs. With OVRA_DYNAMIC=0 a call takes OpenBLAS's
## count. The cases run in one interactive octave-cli, as a user's Ctrl-C
## reaches an interactive Octave.

function test_dynamic_threads ()
  start_tests ();
  if (exist ("ovra_bench_mex") != 3 || ovra_bench_mex ("threads", 0) == 0)
    printf ("ovra test skipped: OpenBLAS cannot be told its thread count here\n");
    return;
  endif
  [status, ~] = system ("taskset -c 0 true");
  if (status != 0)
    printf ("ovra test skipped: taskset cannot bind a process to processor 0\n");
    return;
  endif
  plugin_dir = fileparts (file_in_loadpath (["ovra_mex." mexext()]));
  dir = tempname ();
  mkdir (dir);
  unwind_protect
    ## Each progress line records OpenBLAS's count; the first sends SIGINT.
    write_text (fullfile (dir, "drawnow.m"), {
      "function drawnow (varargin)"
      "  global OVRA_DRAWNOW_CALLS"
      "  OVRA_DRAWNOW_CALLS(end+1) = ovra_bench_mex ('threads', 0);"
      "  kill (getpid (), 2);"
      "  pause (2);"
      "endfunction"});
    result = fullfile (dir, "result");
    ## 500x4x300: large enough for the worker threads.
    script = {
      "warning ('off', 'Octave:shadowed-function');"
      sprintf("addpath ('%s');", quoted (plugin_dir))
      sprintf("addpath ('%s');", quoted (dir))
      "global OVRA_DRAWNOW_CALLS"
      sprintf("fid = fopen ('%s', 'w');", quoted (result))
      "ovra_bench_mex ('threads', 3);"
      "randn ('state', 1);  M = 500;  N = 4;  K = 300;"
      "A = randn (M, N);  y = randn (M, K);  mi = 1 / (norm (A)^2 + 1);  l2 = 5 * ones (1, K);"
      "opts = struct ('method', 'accelerated', 'reltol', 0);"
      "x = zeros (N, K);  e = zeros (M, K);"
      "[~, s] = ovra_mex (A, y, x, e, true (M, K), 0.01, l2, 50, -1, 'mterm', mi, false, opts);"
      "fprintf (fid, 'stats %d blas %d\\n', s(7), ovra_bench_mex ('threads', 0));"
      "[~, ~, info] = ovra (A, y, 'Lambda1', 0.01, 'Count', 5, 'MaxIter', 50);"
      "fprintf (fid, 'info %d blas %d\\n', info.threads, ovra_bench_mex ('threads', 0));"
      "x = zeros (N, K);  e = zeros (M, K);  OVRA_DRAWNOW_CALLS = [];  ended = false;"
      ## The interrupted call and what follows it on one input line, so that
      ## the interrupt ends the line; the next lines then run.
      "ovra_mex (A, y, x, e, true (M, K), 0.01, l2, 1000, -1, 'mterm', mi, true, opts);  ended = true;"
      "fprintf (fid, 'lines %s ended %d blas %d\\n', mat2str (OVRA_DRAWNOW_CALLS), ended, ovra_bench_mex ('threads', 0));"
      "setenv ('OVRA_DYNAMIC', '0');"
      "[~, s] = ovra_mex (A, y, x, e, true (M, K), 0.01, l2, 50, -1, 'mterm', mi, false, opts);"
      "fprintf (fid, 'fixed %d blas %d\\n', s(7), ovra_bench_mex ('threads', 0));"
      "fclose (fid);"
      "exit (0);"};
    write_text (fullfile (dir, "script.m"), script);
    ## The child chooses: none of the settings that fix the counts.
    command = sprintf (["env -u OVRA_DYNAMIC -u OVRA_NUM_THREADS -u OPENBLAS_NUM_THREADS " ...
                        "-u GOTO_NUM_THREADS -u OMP_NUM_THREADS " ...
                        "taskset -c 0 '%s' --no-gui --norc --quiet " ...
                        "--no-window-system --no-history --interactive " ...
                        "< '%s' > '%s' 2>&1"],
                       fullfile (OCTAVE_HOME (), "bin", "octave-cli"),
                       fullfile (dir, "script.m"), fullfile (dir, "out"));
    status = system (command);
    check (status == 0, sprintf ("octave-cli exited with %d", status));
    got = "";
    if (exist (result, "file"))
      got = strtrim (fileread (result));
    endif
    output = fileread (fullfile (dir, "out"));
    want = strjoin ({"stats 1 blas 3", "info 1 blas 3", "lines 1 ended 0 blas 3", ...
                     "fixed 3 blas 3"}, "\n");
    check (strcmp (got, want), sprintf ("on one processor, OpenBLAS at 3:\n%s\nwanted\n%s\n%s",
                                        got, want, output));
    check (! isempty (strfind (output, ", threads = 1 (")),
           sprintf ("the progress line shows the count:\n%s", output));
  unwind_protect_cleanup
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect
  finish_tests ();
endfunction
