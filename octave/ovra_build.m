function args = ovra_build(varargin)
% OVRA_BUILD  Compiles the ovra_mex plug-in with this host's own mex command.
%
%   OVRA_BUILD compiles ovra_mex from the sources that lie beside the folder
%   of this file (../core and ../mex) and writes ovra_mex.<mexext()> into the
%   folder of ovra_build.m, beside the help file ovra_mex.m, so that
%   'help ovra_mex' and the calls both work once that folder is on the path.
%   It prints the mex command it ran and where the plug-in went.
%
%   OVRA_BUILD(OUTDIR) writes the plug-in into the folder OUTDIR instead.
%
%   ARGS = OVRA_BUILD(..., '-n') runs nothing: it prints the command and
%   returns the arguments it would hand to mex, as a cell array.
%
%   ARGS = OVRA_BUILD(..., '-n', HOST) does the same for another host: HOST
%   is a struct with the fields
%     host      'octave' or 'matlab';
%     arch      (MATLAB) computer('arch') there: 'glnxa64' or 'win64';
%     compiler  (MATLAB) the ShortName of its selected C++ compiler, as
%               mex.getCompilerConfigurations('C++', 'Selected') tells:
%               'g++' (Linux) or 'mingw64-g++' (Windows).
%
%   What it builds:
%     GNU Octave on Linux: mex (mkoctfile --mex) with Octave's own BLAS,
%       32-bit BLAS integers, only mexFunction exported.
%     MATLAB on 64-bit Linux with GCC, and on 64-bit Windows with MinGW-w64:
%       the large-array API (-R2017b; -largeArrayDims before R2017b), the
%       plug-in's own declarations of the host interface (the sized
%       operations by their _730 names, on both platforms), 64-bit BLAS
%       integers, MATLAB's BLAS (-lmwblas) under the names of the platform,
%       and the C++ runtime linked into the plug-in. On Linux, the C library
%       functions whose default version is newer than glibc 2.12 are bound
%       to an older one (mex/glibc_compat.cpp). Choose the compiler with
%       'mex -setup C++'; it must know C++17 (GCC 7 or later).
%   The flags, defines and libraries come from mex/plugin_builds.txt, the
%   list that the CMake build reads too. Any other host, platform or
%   compiler gets an error that names these.
%
%   Example
%     ovra_build                % writes ovra_mex.<mexext()> beside this file
%     addpath(fileparts(which('ovra_build')))
%     help ovra_mex
%
%   See also ovra_mex, ovra_demo.

[outdir, dry_run, host] = parse_inputs(varargin);
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if isempty(outdir)
  outdir = here;
elseif isempty(regexp(outdir, '^([/\\]|[A-Za-z]:)', 'once'))
  outdir = fullfile(pwd(), outdir);
end
if isempty(host)
  host = this_host();
end

% The sources: every .cpp file of the solver core and of the host binding.
core = fullfile(root, 'core');
mexdir = fullfile(root, 'mex');
list = fullfile(mexdir, 'plugin_builds.txt');
sources = [cpp_files(core), cpp_files(mexdir)];
if isempty(sources) || exist(list, 'file') ~= 2
  error('ovra_build: the sources are not where ovra_build.m expects them (%s and %s).', ...
        core, mexdir);
end
if ~dry_run && exist(outdir, 'dir') ~= 7
  error('ovra_build: the output folder %s does not exist.', outdir);
end

cxxflags = [setting(list, 'outside', 'cxxflags'), setting(list, 'all', 'cxxflags')];
includes = {['-I' core], ['-I' mexdir]};
switch host.host
  case 'octave'
    % mkoctfile reads the compile flags from the environment, and hands its
    % link arguments to the shell unquoted: it runs in the source folder, on
    % paths relative to it, so that a space in the folder's path does no harm.
    flags_env = strjoin(cxxflags, ' ');
    blas = strsplit(strtrim(octave_config('BLAS_LIBS')));
    blas = blas(~cellfun('isempty', blas));
    target = relative(root, fullfile(outdir, ['ovra_mex.' host.mexext]));
    if any(target == ' ')
      error('ovra_build: mkoctfile cannot write into a folder whose path holds a space (%s).', ...
            target);
    end
    mex_args = [prefixed('-D', setting(list, 'octave', 'defines')), ...
                {'-Icore', '-Imex'}, relative(root, sources), ...
                setting(list, 'octave', 'ldflags'), ...
                {'-Wl,--version-script=mex/mexa64.map', ...
                 ['-L' strtrim(octave_config('OCTLIBDIR'))]}, ...
                prefixed('-l', setting(list, 'octave', 'libs')), blas, {'-o', target}];
    shown = sprintf('in %s: CXXFLAGS=''%s'' mex %s', root, flags_env, strjoin(mex_args, ' '));
  case 'matlab'
    mex_args = [{host.api}, prefixed('-D', setting(list, host.arch, 'defines')), includes, ...
                {['CXXFLAGS=$CXXFLAGS ' strjoin(cxxflags, ' ')], ...
                 ['LDFLAGS=$LDFLAGS ' strjoin(setting(list, host.arch, 'ldflags'), ' ')]}, ...
                sources, prefixed('-l', setting(list, host.arch, 'libs')), ...
                {'-outdir', outdir, '-output', 'ovra_mex'}];
    shown = ['mex ' strjoin(quoted(mex_args), ' ')];
end
fprintf('ovra_build: %s\n', shown);
if nargout > 0
  args = mex_args;
end
if dry_run
  return;
end

% A plug-in loaded from an earlier build is let go before its file is replaced.
clear('ovra_mex');
target = fullfile(outdir, ['ovra_mex.' host.mexext]);
if strcmp(host.host, 'octave')
  old_flags = getenv('CXXFLAGS');
  old_dir = cd(root);
  setenv('CXXFLAGS', flags_env);
  try
    mex(mex_args{:});
  catch err
    setenv('CXXFLAGS', old_flags);
    cd(old_dir);
    error('ovra_build: mex failed: %s', err.message);
  end
  setenv('CXXFLAGS', old_flags);
  cd(old_dir);
else
  try
    mex(mex_args{:});
  catch err
    error('ovra_build: mex failed: %s', err.message);
  end
end
rehash();
if exist(target, 'file') ~= 2 && exist(target, 'file') ~= 3
  error('ovra_build: mex reported no error, but %s is missing.', target);
end
fprintf('ovra_build: wrote %s\n', target);
end

% The output folder, the '-n' flag and the host description, in any order.
function [outdir, dry_run, host] = parse_inputs(in)
outdir = '';
dry_run = false;
host = [];
for i = 1:numel(in)
  a = in{i};
  if ischar(a) && strcmp(a, '-n')
    dry_run = true;
  elseif isstruct(a)
    host = other_host(a);
  elseif ischar(a) && ~isempty(a) && isempty(outdir)
    outdir = a;
  else
    error('ovra_build: inputs are an output folder, ''-n'' and a host struct; see help ovra_build.');
  end
end
if ~isempty(host) && ~dry_run
  error('ovra_build: a host struct describes another host: use it with ''-n''.');
end
end

% The host this runs in: Octave or MATLAB, its platform and (MATLAB) compiler.
function host = this_host()
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  host = struct('host', 'octave', 'arch', computer(), 'compiler', '');
  if ~isunix() || ismac()
    unsupported(sprintf('GNU Octave on %s', computer()));
  end
  host.mexext = mexext();
  return;
end
host = struct('host', 'matlab', 'arch', computer('arch'), 'compiler', '');
if ~any(strcmp(host.arch, {'glnxa64', 'win64'}))
  unsupported(sprintf('MATLAB on %s', host.arch));
end
cc = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(cc)
  error(['ovra_build: MATLAB has no C++ compiler selected for mex; run ' ...
         '''mex -setup C++'' and choose %s.'], supported_compiler(host.arch));
end
host.compiler = cc(1).ShortName;
host = matlab_host(host, [cc(1).ShortName ' ' cc(1).Name]);
% The -R2017b flag is known from MATLAB R2017b (9.3) on.
if verLessThan('matlab', '9.3')
  host.api = '-largeArrayDims';
end
end

% A host described by the caller, checked as the real one would be.
function host = other_host(h)
if ~isfield(h, 'host') || ~any(strcmp(h.host, {'octave', 'matlab'}))
  error('ovra_build: a host struct has the field host, ''octave'' or ''matlab''.');
end
if strcmp(h.host, 'octave')
  host = struct('host', 'octave', 'arch', '', 'compiler', '', 'mexext', 'mex');
  return;
end
if ~isfield(h, 'arch') || ~isfield(h, 'compiler')
  error('ovra_build: a MATLAB host struct has the fields arch and compiler.');
end
host = struct('host', 'matlab', 'arch', h.arch, 'compiler', h.compiler);
if ~any(strcmp(host.arch, {'glnxa64', 'win64'}))
  unsupported(sprintf('MATLAB on %s', host.arch));
end
host = matlab_host(host, h.compiler);
end

% MATLAB's plug-in name and API flag, once its compiler is known to fit.
function host = matlab_host(host, compiler_names)
if strcmp(host.arch, 'glnxa64')
  host.mexext = 'mexa64';
  fits = ~isempty(regexpi(compiler_names, 'g\+\+|gcc|gnu', 'once')) && ...
         isempty(regexpi(compiler_names, 'clang|intel', 'once'));
else
  host.mexext = 'mexw64';
  fits = ~isempty(regexpi(compiler_names, 'mingw', 'once'));
end
if ~fits
  error(['ovra_build: MATLAB''s selected C++ compiler (%s) is not supported on %s; ' ...
         'ovra_build needs %s: choose it with ''mex -setup C++''.'], ...
        strtrim(compiler_names), host.arch, supported_compiler(host.arch));
end
host.api = '-R2017b';
end

function name = supported_compiler(arch)
if strcmp(arch, 'glnxa64')
  name = 'GCC (g++)';
else
  name = 'MinGW-w64 (mingw64-g++)';
end
end

function unsupported(what)
error(['ovra_build: %s is not supported. ovra_build supports GNU Octave on Linux, ' ...
       'and MATLAB on 64-bit Linux (glnxa64) with GCC and on 64-bit Windows ' ...
       '(win64) with MinGW-w64.'], what);
end

% The values of the line "<build> <name> = ..." of the list, as a cell array.
function values = setting(list, build, name)
text = fileread(list);
tok = regexp(text, ['^' build ' +' name ' *= *([^\r\n]*)'], 'tokens', 'once', 'lineanchors');
if isempty(tok)
  error('ovra_build: %s has no line "%s %s = ...".', list, build, name);
end
values = strsplit(strtrim(tok{1}));
values = values(~cellfun('isempty', values));
end

function files = cpp_files(folder)
found = dir(fullfile(folder, '*.cpp'));
files = sort(cellfun(@(n) fullfile(folder, n), {found.name}, 'UniformOutput', false));
end

% Paths inside the folder root, relative to it; others as they are.
function out = relative(root, paths)
out = paths;
if ischar(paths)
  out = relative(root, {paths});
  out = out{1};
  return;
end
start = [root filesep()];
for i = 1:numel(paths)
  if strncmp(paths{i}, start, numel(start))
    out{i} = paths{i}(numel(start) + 1:end);
  end
end
end

function out = prefixed(prefix, names)
out = cellfun(@(n) [prefix n], names, 'UniformOutput', false);
end

% Arguments as they would be typed on mex's command line.
function out = quoted(args)
out = args;
for i = 1:numel(args)
  if any(args{i} == ' ')
    out{i} = ['"' args{i} '"'];
  end
end
end

% One of mkoctfile's configuration values (Octave only).
function value = octave_config(name)
value = mkoctfile('-p', name);
end
