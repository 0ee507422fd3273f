## -*- texinfo -*-
## @deftypefn {} {} write_text (@var{file}, @var{lines})
## Writes the cell array of text @var{lines} into @var{file}, one a line.
## @end deftypefn

function write_text (file, lines)
  fid = fopen (file, "w");
  fprintf (fid, "%s\n", lines{:});
  fclose (fid);
endfunction
