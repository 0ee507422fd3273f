## -*- texinfo -*-
## @deftypefn {} {@var{code} =} help_code (@var{name}, @var{header}, @var{indent})
## The lines of the section @var{header} of @samp{help @var{name}} that are
## indented by at least @var{indent} spaces, as one piece of code: the code
## of an example as the help text gives it. @var{header} may also open a
## paragraph within a section (such as "ResidualCut." under "Choosing the
## parameters"); the paragraph then ends where the next one starts.
## @end deftypefn

function code = help_code (name, header, indent)
  lines = strsplit (get_help_text (name), "\n");
  level = 1;
  first = find (strcmp (lines, [" " header]), 1);
  if (isempty (first))
    level = 3;
    first = find (strncmp (lines, ["   " header " "], numel (header) + 4), 1);
  endif
  if (isempty (first))
    error ("help %s has no section or paragraph %s", name, header);
  endif
  code = {};
  for i = first+1:numel (lines)
    if (! isempty (regexp (lines{i}, ['^ {1,' num2str(level) '}\S'], "once")))
      break;
    endif
    if (strncmp (lines{i}, repmat (" ", 1, indent), indent))
      code{end+1} = lines{i};
    endif
  endfor
  code = strjoin (code, "\n");
endfunction
