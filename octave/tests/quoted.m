## -*- texinfo -*-
## @deftypefn {} {@var{text} =} quoted (@var{name})
## A folder name as the text of an Octave string in single quotes, for the
## scripts that a test writes for another Octave.
## @end deftypefn

function text = quoted (name)
  text = strrep (name, "'", "''");
endfunction
