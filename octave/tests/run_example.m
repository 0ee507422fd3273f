## -*- texinfo -*-
## @deftypefn {} {@var{out} =} run_example (@var{code})
## Runs @var{code} in a workspace of its own and returns its variables as the
## fields of @var{out}, and what it printed as @code{@var{out}.text}.
## @end deftypefn

function out = run_example (code)
  text = evalc (code);
  clear code;
  vars = who ();
  out = struct ();
  for v = vars'
    out.(v{1}) = eval (v{1});
  endfor
endfunction
