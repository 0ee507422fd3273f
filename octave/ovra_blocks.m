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
%                   and ovra_mex's.
%   One thread for both in every worker keeps the bits of a block the same
%   for any engine and number of workers: ovra_mex's threads decide how it
%   cuts its products, and a BLAS such as OpenBLAS rounds differently for
%   different thread counts and column counts.
%   A travels to each worker once per call. A failed block comes back as its
%   OUT; a worker that ends without a result ends the call with the
%   identifier ovra:workerFailed.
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
% (started earlier, by ovra or anyone) are restarted.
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
try
  seen = parcellfun(workers, @(i) cellfun(@getenv, names, 'UniformOutput', false), ...
                    num2cell(1:workers), 'UniformOutput', false);
  if ~all(cellfun(@(s) isequal(s, wanted), seen))
    parcellfun_set_nproc(0);
  end
  out = parcellfun(workers, @(block) ovra_blocks('block', job, block), blocks, 'UniformOutput', false);
catch err
  % A child that ends without a result may leave the others waiting.
  parcellfun_set_nproc(0);
  restore(names, before);
  error('ovra:workerFailed', ...
        'ovra: a parallel worker ended without a result (%s); the workers were restarted.', ...
        strtrim(err.message));
end
restore(names, before);
out = reshape(out, size(blocks));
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
