## -*- texinfo -*-
## @deftypefn {} {@var{v} =} env_setting (@var{name}, @var{default})
## The environment variable @var{name} of a benchmark's settings, or
## @var{default} where it is unset or empty.
## @end deftypefn

function v = env_setting (name, default)
  v = getenv (name);
  if (isempty (v))
    v = default;
  endif
endfunction
