## The host's threads after a fork: OpenBLAS lets its threads go before a
## fork (parcellfun of the parallel package) and starts them again in the
## next thread that needs them. A call whose workers step long columns must
## not be that thread: afterwards no thread bears the workers' name, each
## may run on every processor the process may use, and each blocks only
## signals that Octave's own threads block. Skipped where the parallel
## package is not installed.

function test_fork_blas_threads ()
  start_tests ();
  if (isempty (pkg ("list", "parallel")))
    printf ("ovra test skipped: the parallel package (octave-parallel) is not installed\n");
    return;
  endif
  pkg load parallel
  old = getenv ("OVRA_NUM_THREADS");
  unwind_protect
    B = rand (400);
    C = B * B;
    before = thread_states ();
    parcellfun (2, @(k) k, {1, 2}, "VerboseLevel", 0);
    ## Columns long enough for OpenBLAS to share each daxpy among its
    ## threads, fewer than it has threads (so that it is not held at one),
    ## and more than one, so that workers step some of them.
    K = 3;
    for round = 1:2
      setenv ("OVRA_NUM_THREADS", "");
      randn ("state", round);
      A = randn (50000, 1);  y = randn (50000, K);
      x = zeros (1, K);  x(1) = 0;  e = zeros (50000, K);  e(1) = 0;
      ovra_mex (A, y, x, e, true (50000, K), 0.01, 5 * ones (1, K), 3, -1,
                "mterm", 0.5 / norm (A)^2, false);
      after = thread_states ();
      where = sprintf ("after fork and call %d", round);
      check (! any (strcmp ({after.name}, "ovra worker")),
             sprintf ("%s: no thread is named 'ovra worker'", where));
      narrowed = ! strcmp ({after.cpus}, before(1).cpus);
      check (! any (narrowed),
             sprintf ("%s: %d threads keep to fewer processors (%s)", where,
                      nnz (narrowed), strjoin (unique ({after(narrowed).cpus}), ", ")));
      foreign = ! ismember ({after.blocked}, {before.blocked});
      check (! any (foreign),
             sprintf ("%s: %d threads block other signals (%s)", where,
                      nnz (foreign), strjoin (unique ({after(foreign).blocked}), ", ")));
      parcellfun (2, @(k) k, {1, 2}, "VerboseLevel", 0);
    endfor
  unwind_protect_cleanup
    setenv ("OVRA_NUM_THREADS", old);
  end_unwind_protect
  finish_tests ();
endfunction

## Name, processors and blocked signals of each thread of this process, read
## without starting a process (a fork would make OpenBLAS let its threads go).
function states = thread_states ()
  states = struct ("name", {}, "cpus", {}, "blocked", {});
  tasks = dir ("/proc/self/task");
  for t = 1:numel (tasks)
    if (tasks(t).name(1) == ".")
      continue;
    endif
    at = ["/proc/self/task/" tasks(t).name];
    status = fileread ([at "/status"]);
    states(end+1) = struct (
      "name", strtrim (fileread ([at "/comm"])),
      "cpus", regexp (status, 'Cpus_allowed_list:\s*(\S+)', "tokens", "once"){1},
      "blocked", regexp (status, 'SigBlk:\s*(\S+)', "tokens", "once"){1});
  endfor
endfunction
