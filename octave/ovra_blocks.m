function out = ovra_blocks(task, job, blocks, varargin)
% OVRA_BLOCKS  Column blocks of ovra, one after another or on parallel workers.
%
%   OVRA_BLOCKS is the part of ovra that parallel workers call; it lies in a
%   file of its own so that they can find it (Octave's parcellfun children
%   and MATLAB's parfor workers run only functions on the path). Call ovra
%   with 'BlockSize' and 'Parallel' instead: see "Blocks and parallel runs"
%   in help ovra.
%
%   OUT = OVRA_BLOCKS('block', JOB, BLOCK) runs one block through ovra_mex.
%   JOB holds what every block shares: A, lambda1, maxiter, approache, step,
%   verbose and the further inputs of ovra_mex (a cell, possibly empty);
%   BLOCK the block's own columns: y (excluded entries not yet cleared), x,
%   e, ind (false(0,0) for every entry), lambda2 and its share tol of Tol,
%   and, where Lambda1 is one value per column, its columns of it (lambda1).
%   OUT holds x, e and the stats row of ovra_mex, or in 'failure' the
%   identifier and message of the error that ended the block (an empty
%   identifier stays empty). A field threads of JOB sets OVRA_NUM_THREADS
%   for the call.
%
%   OUTS = OVRA_BLOCKS(ENGINE, JOB, BLOCKS, WORKERS) runs the cell array
%   of blocks BLOCKS and returns a cell array of OUT, in the same order:
%     'sequence'    one after another in this process;
%     'parfor'      MATLAB's parfor on up to WORKERS workers (0: in this
%                   process), each block on one thread, the BLAS's
%                   (maxNumCompThreads) and ovra_mex's (OVRA_NUM_THREADS); in
%                   Octave parfor is a plain loop;
%     'parcellfun'  Octave's parcellfun on WORKERS child processes of the
%                   parallel package, each block on one thread, the BLAS's
%                   and ovra_mex's. This process waits in pause, so that
%                   Ctrl-C (to Octave alone or to the children too) ends
%                   the call as an interrupt and ends the children.
%   One thread for both in every worker keeps the bits of a block the same
%   for any engine and number of workers: ovra_mex's threads decide how it
%   cuts its products, and a BLAS such as OpenBLAS rounds differently for
%   different thread counts and column counts.
%   A travels to each worker once per call. A failed block comes back as its
%   OUT; a worker that ends without a result ends the call with the
%   identifier ovra:workerFailed.
%
%   OUT = OVRA_BLOCKS('child', JOB, BLOCK, NOTES, I) is 'block' as the
%   parcellfun children run it: it then leaves the note I in the folder
%   NOTES, or on Ctrl-C the note 'interrupted'.
%
% See also ovra, ovra_mex.
%
% ovra_blocks version 1.2.0, BSD 3-Clause licence.

% Written in the language that GNU Octave and MATLAB share.
switch task
  case 'block'
    out = one_block(job, blocks);
  case 'sequence'
    out = cell(size(blocks));
    for b = 1:numel(blocks)
      out{b} = one_block(job, blocks{b});
    end
  case 'parfor'
    out = on_parfor(job, blocks, varargin{1});
  case 'parcellfun'
    out = on_parcellfun(job, blocks, varargin{1});
  case 'child'
    out = in_child(job, blocks, varargin{:});
  otherwise
    error('ovra:badValue', 'ovra_blocks: unknown task ''%s''.', task);
end
end

% One block through ovra_mex; an error is returned, not raised, so that it
% reaches the caller from a worker whole.
function out = one_block(job, block)
out = struct('x', [], 'e', [], 'stats', [], 'failure', []);
% ovra_mex reads OVRA_NUM_THREADS on every call.
if isfield(job, 'threads')
  before = getenv('OVRA_NUM_THREADS');
  setenv('OVRA_NUM_THREADS', sprintf('%d', job.threads));
end
try
  y = block.y;
  if ~isempty(block.ind)
    y(~block.ind) = 0;
  end
  x = block.x;
  e = block.e;
  % ovra_mex writes into x and e: give them data of their own.
  x(1) = x(1);
  e(1) = e(1);
  more = job.more;
  if isfield(block, 'lambda1')
    % Lambda1 per column: the block's own columns of it.
    more{1}.lambda1 = block.lambda1;
  end
  [x, stats] = ovra_mex(job.A, y, x, e, block.ind, job.lambda1, block.lambda2, job.maxiter, ...
                        block.tol, job.approache, job.step, job.verbose, more{:});
  out.x = x;
  out.e = e;
  out.stats = stats;
catch err
  out.failure = struct('identifier', err.identifier, 'message', err.message);
end
if isfield(job, 'threads')
  setenv('OVRA_NUM_THREADS', before);
end
end

% The blocks on MATLAB's parfor: blocks and results are sliced, job is
% broadcast. Each block runs on one thread, so that its bits do not depend
% on the worker, the pool or its size.
function out = on_parfor(job, blocks, workers)
out = cell(size(blocks));
parfor (b = 1:numel(blocks), workers)
  out{b} = with_threads(job, blocks{b});
end
end

% One block with the BLAS and ovra_mex at one thread (MATLAB; in Octave,
% where parfor is a plain loop, as the process has them); the BLAS's count
% given back after.
function out = with_threads(job, block)
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  out = one_block(job, block);
  return;
end
threads = maxNumCompThreads(1);
job.threads = 1;
out = one_block(job, block);
maxNumCompThreads(threads);
end

% The blocks on parcellfun's child processes. The children read the BLAS's
% settings once, when they start: those that do not have one thread
% (started earlier, by ovra or anyone) are restarted. However the call ends,
% a Ctrl-C (which try/catch does not see) included, the environment is given
% back, and unless it finished the children are ended (the package starts
% new ones at its next call).
function out = on_parcellfun(job, blocks, workers)
workers = max(1, min([workers, numel(blocks), nproc('current')]));
job.threads = 1;
names = {'OPENBLAS_NUM_THREADS', 'OMP_NUM_THREADS', 'MKL_NUM_THREADS'};
wanted = {'1', '1', '1'};
before = cell(size(names));
for i = 1:numel(names)
  before{i} = getenv(names{i});
  setenv(names{i}, wanted{i});
end
% The children note there that a result is on its way; the folder is gone
% once the call has finished.
notes = tempname();
mkdir(notes);
leave = onCleanup(@() leave_children(notes, names, before));
pids = [];
try
  probe = @(i) {cellfun(@getenv, names, 'UniformOutput', false), getpid()};
  seen = parcellfun(workers, probe, num2cell(1:workers), 'UniformOutput', false);
  if ~all(cellfun(@(s) isequal(s{1}, wanted), seen))
    parcellfun_set_nproc(0);
    seen = parcellfun(workers, probe, num2cell(1:workers), 'UniformOutput', false);
  end
  pids = cellfun(@(s) s{2}, seen);
  out = in_children(workers, @(i, block) ovra_blocks('child', job, block, notes, i), blocks, notes, pids);
catch err
  if interrupted(notes, pids)
    % A child's Ctrl-C, or this process's taken by the package's read for
    % a failed read: Octave gets it back and ends the call as on any Ctrl-C.
    kill(getpid(), 2);
    pause(10);
  end
  error('ovra:workerFailed', ...
        'ovra: a parallel worker ended without a result (%s); the workers were restarted.', ...
        strtrim(err.message));
end
remove_notes(notes);
out = reshape(out, size(blocks));
end

% The tasks fun(i, args{i}) on the children, as parcellfun runs them, but
% waiting in pause, which Ctrl-C ends, until a child has noted that a result
% is on its way: parcellfun waits in a read that Octave cannot interrupt.
function out = in_children(workers, fun, args, notes, pids)
feval('__parcellfun_set_nproc_used__', workers);
feval('__parcellfun_initialize_job__', fun, pwd(), path(), 1);
n = numel(args);
out = cell(1, n);
sent = 0;
for received = 1:n
  while sent < n && feval('__parcellfun_send_next_args__', sent + 1, {sent + 1, args{sent + 1}})
    sent = sent + 1;
  end
  wait_for_note(notes, pids);
  [i, result] = feval('__parcellfun_get_next_result__');
  note = fullfile(notes, sprintf('%d', i));
  if exist(note, 'file') == 2
    delete(note);
  end
  out{i} = result{1};
end
end

% Returns once a result is noted or a child has ended (the package then
% reports it); the pauses grow from 0.2 ms to 2 ms. A child's note of a
% Ctrl-C ends the wait with an error.
function wait_for_note(notes, pids)
pausing = 0.0002;
while numel(readdir(notes)) <= 2
  reap(notes, pids);
  pause(pausing);
  pausing = min(2 * pausing, 0.002);
end
if noted(notes, 'interrupted')
  error('ovra:workerFailed', 'a worker was interrupted');
end
end

% Reaps the children pids that have ended, each with the note 'left' (it
% exited by itself, as a child does whose own Ctrl-C broke its reading or
% writing) or 'killed' (a signal ended it).
function reap(notes, pids)
for p = pids(:)'
  [q, status] = waitpid(p, WNOHANG());
  if q > 0
    how = 'left';
    if WIFSIGNALED(status)
      how = 'killed';
    end
    fclose(fopen(fullfile(notes, how), 'w'));
  end
end
end

function yes = noted(notes, name)
yes = exist(fullfile(notes, name), 'file') == 2;
end

% Whether a failed call of the package came of a Ctrl-C: a child noted one
% or left by itself, or every child is still there a second later (a child
% that ends has shut its pipes a moment before it can be reaped), so that
% the package took this process's own Ctrl-C for a failed read or write.
function yes = interrupted(notes, pids)
yes = noted(notes, 'interrupted');
if yes || isempty(pids)
  return;
end
waited = tic();
while toc(waited) < 1
  reap(notes, pids);
  if noted(notes, 'killed') || noted(notes, 'left')
    yes = ~noted(notes, 'killed');
    return;
  end
  pause(0.01);
end
yes = true;
end

% One block in a parcellfun child, noted when done so that the parent reads
% its result. A Ctrl-C in the child is noted too; the child then waits for
% the parent, which ends the call as an interrupt and the children with it,
% and ends itself after 30 s.
function out = in_child(job, block, notes, i)
done = fullfile(notes, sprintf('%d', i));
left = onCleanup(@() child_left(notes, done));
out = one_block(job, block);
fclose(fopen(done, 'w'));
end

function child_left(notes, done)
if exist(done, 'file') ~= 2
  fclose(fopen(fullfile(notes, 'interrupted'), 'w'));
  pause(30);
  kill(getpid(), 9);
end
end

% The end of a parallel call: unless it finished (the notes gone), the
% children are ended; the environment is given back.
function leave_children(notes, names, before)
if exist(notes, 'dir') == 7
  parcellfun_set_nproc(0);
  remove_notes(notes);
end
restore(names, before);
end

% The folder of the notes and what it holds.
function remove_notes(notes)
files = readdir(notes);
for f = 1:numel(files)
  if ~any(strcmp(files{f}, {'.', '..'}))
    delete(fullfile(notes, files{f}));
  end
end
rmdir(notes);
end

% Gives the variables their values from before; an empty one is unset.
function restore(names, values)
for i = 1:numel(names)
  if isempty(values{i})
    unsetenv(names{i});
  else
    setenv(names{i}, values{i});
  end
end
end
