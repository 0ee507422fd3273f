## Ctrl-C that surfaces inside a progress line: a drawnow of our own, first
## on the path, sends SIGINT to its own Octave at the second line (iteration
## 200). The call then ends there, and x and e must both hold iteration 200,
## the same bits as a silent run of 201 iterations: on one thread, on threads
## that step e in the column pass, and on threads that step it with x, for
## both rules. Runs in an interactive octave-cli of its own, as a user's
## Ctrl-C reaches an interactive Octave.

function test_ctrl_c_progress ()
  start_tests ();
  plugin_dir = fileparts (file_in_loadpath (["ovra_mex." mexext()]));
  dir = tempname ();
  mkdir (dir);
  unwind_protect
    write_text (fullfile (dir, "drawnow.m"), {
      "function drawnow (varargin)"
      "  global OVRA_DRAWNOW_CALLS"
      "  OVRA_DRAWNOW_CALLS(end+1) = 1;"
      "  if (numel (OVRA_DRAWNOW_CALLS) == 2)"
      "    kill (getpid (), 2);"
      "    pause (2);"
      "  endif"
      "endfunction"});
    ## M, N, K, approache, OVRA_NUM_THREADS: one thread; three threads with
    ## four columns each or more (e stepped in the residual pass); three
    ## threads with fewer.
    cases = {100, 10, 1200, "mterm", "1"
             100, 10, 1200, "mterm", "3"
             100, 10, 1200, "hard",  "3"
             20000, 4, 8,   "mterm", "3"};
    for c = 1:rows (cases)
      [M, N, K, appr, threads] = cases{c,:};
      result = fullfile (dir, "result");
      script = fullfile (dir, "script.m");
      write_text (script, {
        "warning ('off', 'Octave:shadowed-function');"
        sprintf("addpath ('%s');", strrep (plugin_dir, "'", "''"))
        sprintf("randn ('state', 5);  M = %d;  N = %d;  K = %d;  appr = '%s';", M, N, K, appr)
        "A = randn (M, N);  y = randn (M, K);  y(1:17:end) = 40;  mi = 1 / (norm (A)^2 + 1);"
        "if (strcmp (appr, 'mterm')) l2 = 5 * ones (1, K); else l2 = (0.1 / mi) * ones (1, K); end"
        "x = zeros (N, K);  x(1) = 0;  e = zeros (M, K);  e(1) = 0;"
        "xw = zeros (N, K);  xw(1) = 0;  ew = zeros (M, K);  ew(1) = 0;"
        "ovra_mex (A, y, xw, ew, true (M, K), 0.01, l2, 201, -1, appr, mi, false);"
        sprintf("addpath ('%s');  ended = false;", strrep (dir, "'", "''"))
        "ovra_mex (A, y, x, e, true (M, K), 0.01, l2, 1000, -1, appr, mi, true);  ended = true;"
        "global OVRA_DRAWNOW_CALLS"
        sprintf("fid = fopen ('%s', 'w');", strrep (result, "'", "''"))
        "fprintf (fid, 'lines %d ended %d x %d e %d\\n', numel (OVRA_DRAWNOW_CALLS), ended, isequal (x, xw), isequal (e, ew));"
        "fclose (fid);"
        "exit (0);"});
      command = sprintf (["OPENBLAS_NUM_THREADS=1 OVRA_NUM_THREADS=%s '%s' --no-gui --norc --quiet " ...
                          "--no-window-system --no-history --interactive " ...
                          "< '%s' > '%s' 2>&1"],
                         threads, fullfile (OCTAVE_HOME (), "bin", "octave-cli"),
                         script, fullfile (dir, "out"));
      status = system (command);
      where = sprintf ("%dx%dx%d %s, OVRA_NUM_THREADS %s", M, N, K, appr, threads);
      got = "";
      if (exist (result, "file"))
        got = strtrim (fileread (result));
        delete (result);
      endif
      check (status == 0, sprintf ("%s: octave-cli exited with %d", where, status));
      check (strcmp (got, "lines 2 ended 0 x 1 e 1"),
             sprintf ("%s: after Ctrl-C in the second line: '%s'\n%s", where, got,
                      fileread (fullfile (dir, "out"))));
    endfor
  unwind_protect_cleanup
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect
  finish_tests ();
endfunction

function write_text (file, lines)
  fid = fopen (file, "w");
  fprintf (fid, "%s\n", lines{:});
  fclose (fid);
endfunction
