## -*- texinfo -*-
## @deftypefn {} {@var{code} =} help_code (@var{name}, @var{header}, @var{indent})
## The lines of the section @var{header} of @samp{help @var{name}} that are
## indented by at least @var{indent} spaces, as one piece of code: the code
## of an example as the help text gives it.
## @end deftypefn

function code = help_code (name, header, indent)
  lines = strsplit (get_help_text (name), "\n");
  first = find (strcmp (lines, [" " header]), 1);
  if (isempty (first))
    error ("help %s has no section %s", name, header);
  endif
  code = {};
  for i = first+1:numel (lines)
    if (! isempty (regexp (lines{i}, '^ \S', "once")))
      break;
    endif
    if (strncmp (lines{i}, repmat (" ", 1, indent), indent))
      code{end+1} = lines{i};
    endif
  endfor
  code = strjoin (code, "\n");
endfunction
