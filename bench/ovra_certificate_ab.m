## -*- texinfo -*-
## @deftypefn {} {} ovra_certificate_ab (@var{bases}, @var{out})
## Time to the answer of ovra with its defaults (bench/certificate_ab.sh
## drives it): the work tree's @code{ovra} against @code{ovra_<sha>} for
## each short commit name of @var{bases}, in this one Octave process, called
## in turn on each problem of the certificate's study (@code{ovra_problem};
## keep-m with a count, the threshold as 'ResidualCut', and 'Count', 0 where
## the problem is convex), the best of CERT_AB_REPS runs (default 3); with
## 20,000 plain iterations of the work tree's ovra_mex once (10 runs of
## 2,000).  On the convex problems the suboptimality of each answer against
## the least F known (the exact solver's, bench/certificate.md, or a lower F
## seen here), relative to F as the gap is.  Prints the table and writes it
## to @var{out}.
## @end deftypefn

function ovra_certificate_ab (bases, out)
  problems = strsplit (env_setting ("CERT_AB_PROBLEMS", "gauss-64x32x64,gauss-256x32x256,gauss-512x1024x64,faces,sensor,hyper"), ",");
  reps = str2double (env_setting ("CERT_AB_REPS", "3"));
  ## The least F of the convex problems: python3-cvxopt (bench/exact_lasso.py)
  ## to the 12 digits it gives, the digits beyond from runs whose refitted
  ## columns are certified to a gap of at most 3.3e-16 (sensor: cvxopt's).
  exact = struct ("gauss_64x32x64", 4900.04527046775, "gauss_256x32x256", 121278.585849322,
                  "faces", 56.9461575250936, "sensor", 83.5804200593, "hyper", 1011.29538454058);
  ## The work tree with its defaults, or with each GapTol of CERT_AB_GAPTOLS.
  gaptols = str2double (strsplit (env_setting ("CERT_AB_GAPTOLS", ""), ","));
  if (all (isnan (gaptols)))
    calls = {@ovra};
    labels = {"work tree"};
  else
    calls = arrayfun (@(g) @(varargin) ovra (varargin{:}, "GapTol", g), gaptols, "uniformoutput", false);
    labels = arrayfun (@(g) sprintf ("work tree, GapTol %g", g), gaptols, "uniformoutput", false);
  endif
  mine = numel (calls);
  ## The earlier commits with their defaults, or with CERT_AB_BASE_GAPTOL.
  based = str2double (env_setting ("CERT_AB_BASE_GAPTOL", ""));
  for b = 1:numel (bases)
    f = str2func (["ovra_" bases{b}]);
    if (isnan (based))
      calls{end+1} = f;
      labels{end+1} = bases{b};
    else
      calls{end+1} = @(varargin) f (varargin{:}, "GapTol", based);
      labels{end+1} = sprintf ("%s, GapTol %g", bases{b}, based);
    endif
  endfor
  rows_t = {};
  warning ("off", "ovra:notConverged");
  for i = 1:numel (problems)
    p = ovra_problem (problems{i});
    rules = {{"Count", p.count}, {"ResidualCut", p.cut}};
    key = strrep (p.name, "-", "_");
    if (isfield (exact, key))
      rules{end+1} = {"Count", 0};
    endif
    for j = 1:numel (rules)
      r = struct ("name", p.name, "rule", sprintf ("%s %g", rules{j}{:}));
      r.s = Inf (1, numel (calls));
      for rep = 1:reps
        order = circshift (1:numel (calls), rep - 1);
        for c = order
          t0 = tic ();
          [x, e, info] = calls{c} (p.A, p.Y, "Lambda1", p.lambda1, rules{j}{:});
          r.s(c) = min (r.s(c), toc (t0));
          r.iterations(c) = info.iterations;
          r.stopped{c} = info.stopped;
          r.F(c) = info.objective;
          if (c <= mine)
            r.gap(c) = info.gap;
          endif
        endfor
      endfor
      r.plain20k = plain_seconds (p, rules{j});
      r.convex = strcmp (rules{j}{1}, "Count") && rules{j}{2} == 0;
      r.suboptimality = NaN (1, numel (calls));
      if (r.convex)
        least = min ([exact.(key), r.F]);
        ## Relative to F, as the gap is: (F - least)/F <= gap always.
        r.suboptimality = (r.F - least) ./ r.F;
      endif
      printf ("%-18s %-18s", r.name, r.rule);
      for c = 1:numel (calls)
        printf (" | %s %d %.3f s %s", labels{c}, r.iterations(c), r.s(c), r.stopped{c});
      endfor
      printf (" | gap%s | ratios%s | 20k plain %.2f s\n", sprintf (" %.1e", r.gap),
              sprintf (" %.2f", r.s(1:mine)' ./ r.s(mine+1:end)), r.plain20k);
      fflush (stdout);
      rows_t{end+1} = r;
    endfor
  endfor
  fid = fopen (out, "w");
  write_table (fid, rows_t, labels, mine);
  fclose (fid);
  write_table (stdout, rows_t, labels, mine);
endfunction

## Seconds of 20,000 plain iterations of the work tree's ovra_mex on the
## problem as ovra sets it up (10 runs of 2,000).
function s = plain_seconds (p, rule)
  if (strcmp (env_setting ("CERT_AB_PLAIN", "1"), "0"))
    s = NaN;
    return;
  endif
  [~, ~, info] = ovra (p.A, p.Y, "Lambda1", p.lambda1, rule{:}, "MaxIter", 0);
  ind = ! isnan (p.Y);
  y = p.Y;  y(! ind) = 0;
  [N, K] = deal (columns (p.A), columns (p.Y));
  approache = "hard";
  if (strcmp (rule{1}, "Count"))
    approache = "mterm";
  endif
  x = zeros (N, K);  e = zeros (rows (p.A), K);
  x(1) = x(1);  e(1) = e(1);
  t0 = tic ();
  ovra_mex (p.A / info.scale, y, x, e, ind, p.lambda1 / info.scale, info.lambda2 .* ones (1, K),
            2000, 0, approache, info.step, false);
  s = 10 * toc (t0);
endfunction

function write_table (fid, rows_t, labels, mine)
  n = numel (labels);
  fprintf (fid, "| problem | rule |");
  for c = 1:n
    fprintf (fid, " %s: iterations, s, stopped |", labels{c});
  endfor
  for a = 1:mine
    fprintf (fid, " %s: gap |", labels{a});
    for c = mine+1:n
      fprintf (fid, " %s: s ÷ %s |", labels{a}, labels{c});
    endfor
    for c = mine+1:n
      fprintf (fid, " %s: F ÷ %s's, less 1 ('Count') |", labels{a}, labels{c});
    endfor
  endfor
  fprintf (fid, " 20,000 plain (s) | convex: suboptimality (%s) |\n", strjoin (labels, ", "));
  fprintf (fid, "|%s\n", repmat ("---|", 1, 2 + n + mine * (2 * (n - mine) + 1) + 2));
  for i = 1:numel (rows_t)
    r = rows_t{i};
    fprintf (fid, "| %s | %s |", r.name, r.rule);
    for c = 1:n
      fprintf (fid, " %d, %.3f, %s |", r.iterations(c), r.s(c), r.stopped{c});
    endfor
    for a = 1:mine
      fprintf (fid, " %.1e |", r.gap(a));
      for c = mine+1:n
        fprintf (fid, " %.2f |", r.s(a) / r.s(c));
      endfor
      ## F of the keep-m rule is the same function in every version (the
      ## threshold's e term changed with its step).
      for c = mine+1:n
        if (strncmp (r.rule, "Count", 5))
          fprintf (fid, " %+.1e |", r.F(a) / r.F(c) - 1);
        else
          fprintf (fid, " |");
        endif
      endfor
    endfor
    sub = "";
    if (r.convex)
      sub = strjoin (arrayfun (@(v) sprintf ("%.1e", v), r.suboptimality, "uniformoutput", false), ", ");
    endif
    fprintf (fid, " %.2f | %s |\n", r.plain20k, sub);
  endfor
  fprintf (fid, "\n");
  convex = cellfun (@(r) r.convex, rows_t);
  for a = 1:mine
    for c = mine+1:n
      q = cellfun (@(r) r.s(a) / r.s(c), rows_t);
      fprintf (fid, "- %s ÷ %s: geometric mean %.2f, largest %.2f, %d of %d within 1.25\n",
               labels{a}, labels{c}, exp (mean (log (q))), max (q), nnz (q <= 1.25), numel (q));
    endfor
    plain = cellfun (@(r) r.s(a) / r.plain20k, rows_t);
    fprintf (fid, "- %s ÷ 20,000 plain iterations: geometric mean %.4f\n", labels{a},
             exp (mean (log (plain))));
    if (any (convex))
      sub = cellfun (@(r) r.suboptimality(a), rows_t(convex));
      gaps = cellfun (@(r) r.gap(a), rows_t(convex));
      fprintf (fid, "- %s, convex: suboptimality largest %.1e, at most the gap on %d of %d\n",
               labels{a}, max (sub), nnz (sub <= gaps), numel (sub));
    endif
  endfor
  fprintf (fid, "\n");
endfunction
