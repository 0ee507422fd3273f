## The in-place contract: the caller's x and e receive the result, output 1
## is the x array itself, every variable that shares their data sees the
## change, and a failed call changes nothing.

function test_inplace ()
  start_tests ();
  randn ("state", 11);
  M = 6; N = 5; K = 3;
  A = randn (M, N);  y = randn (M, K);
  x_start = randn (N, K);  e_start = randn (M, K);
  ind = rand (M, K) > 0.2;
  args = @(x, e) {A, y, x, e, ind, 0.05, [1, 2, 3], 7, 0, "mterm", 0.1, false};
  [x_want, e_want] = ovra_reference (A, y, x_start, e_start, ind, 0.05,
                                     [1, 2, 3], 7, 0, "mterm", 0.1);
  close_to = @(a, b) norm (a - b, "fro") <= 1e-12 * max (1, norm (b, "fro"));

  ## Output 1 and the caller's x and e hold the result.
  x = unshared (x_start);  e = unshared (e_start);
  c = args (x, e);
  out = ovra_mex (c{:});
  check (close_to (x, x_want) && close_to (e, e_want),
         "x and e hold the result after the call");
  check (same_bits (out, x), "output 1 equals x");
  check (! same_bits (x, x_start) && ! same_bits (e, e_start),
         "the result differs from the starting values");

  ## Output 1 is an ordinary value afterwards: changing it leaves x alone.
  x_now = unshared (x);
  out(1) = 99;
  check (same_bits (x, x_now), "changing output 1 afterwards leaves x alone");

  ## Without an output the caller's arrays change all the same.
  x = unshared (x_start);  e = unshared (e_start);
  c = args (x, e);
  ovra_mex (c{:});
  check (close_to (x, x_want) && close_to (e, e_want),
         "x and e change when no output is asked for");

  ## A variable that shares the data of x or e sees the change; an unshared
  ## copy does not.
  x = unshared (x_start);  e = unshared (e_start);
  x_alias = x;  e_alias = e;
  x_copy = unshared (x);  e_copy = unshared (e);
  ovra_mex (A, y, x, e, ind, 0.05, [1, 2, 3], 7, 0, "mterm", 0.1, false);
  check (same_bits (x_alias, x) && same_bits (e_alias, e),
         "variables sharing the data of x and e see the result");
  check (same_bits (x_copy, x_start) && same_bits (e_copy, e_start),
         "unshared copies keep the starting values");

  ## Cell elements passed as x and e are written in place too.
  store = {unshared(x_start), unshared(e_start)};
  ovra_mex (A, y, store{1}, store{2}, ind, 0.05, [1, 2, 3], 7, 0, "mterm",
            0.1, false);
  check (close_to (store{1}, x_want) && close_to (store{2}, e_want),
         "cell elements passed as x and e hold the result");

  ## A 1x1 x (N = K = 1) is written in place as well.
  a1 = randn (M, 1);  y1 = randn (M, 1);  e1 = zeros (M, 1);
  x1 = zeros (1, 1);
  [x1_want, e1_want] = ovra_reference (a1, y1, 0, zeros (M, 1), true (M, 1),
                                       0.01, 2, 20, 0, "mterm", 0.1);
  out1 = ovra_mex (a1, y1, x1, e1, true (M, 1), 0.01, 2, 20, 0, "mterm", 0.1,
                   false);
  check (close_to (x1, x1_want) && close_to (e1, e1_want) && out1 == x1,
         "a 1x1 x is written in place");

  ## Expressions that share data with their parent, passed as x: the parent
  ## receives the result too (the list in 'help ovra_mex'); the transpose of
  ## a matrix is a copy.
  xp = x_start;
  shares = {
    "X(:,:)",         xp,                    @(p) p(:,:),          @(p) p
    "Q(:,1:K)",       [xp, randn(N, 2)],     @(p) p(:,1:K),        @(p) p(:,1:K)
    "reshape(V,N,K)", xp(:),                 @(p) reshape(p, N, K), @(p) reshape(p, N, K)
    "double(X)",      xp,                    @(p) double(p),       @(p) p
    "full(X)",        xp,                    @(p) full(p),         @(p) p
    "+X",             xp,                    @(p) +p,              @(p) p
  };
  for c = 1:rows (shares)
    [desc, parent, child, part] = shares{c,:};
    parent = unshared (parent);
    before = unshared (parent);
    x = child (parent);  e = unshared (e_start);
    ovra_mex (A, y, x, e, ind, 0.05, [1, 2, 3], 7, 0, "mterm", 0.1, false);
    check (same_bits (part (parent), x) && ! same_bits (parent, before),
           sprintf ("%s passed as x: the parent receives the result", desc));
  endfor
  ## One signal: the transposes V.' and V' of a row V share its data.
  y1 = y(:,1);  e1 = zeros (M, 1);  ind1 = ind(:,1);
  for t = {@(v) v.', "V.'"; @(v) v', "V'"}'
    row = unshared (x_start(:,1).');
    x = t{1} (row);
    ovra_mex (A, y1, x, unshared (e1), ind1, 0.05, 1, 7, 0, "mterm", 0.1, false);
    check (same_bits (row, x.') && ! same_bits (row, x_start(:,1).'),
           sprintf ("%s of a row passed as x: the row receives the result", t{2}));
  endfor
  square = unshared (randn (N, N));
  before = unshared (square);
  x = square.';
  ovra_mex (A, repmat (y1, 1, N), x, zeros (M, N), true (M, N), 0.05, ones (1, N), 7, 0,
            "mterm", 0.1, false);
  check (same_bits (square, before) && ! same_bits (x, before.'),
         "the transpose of a matrix is a copy");

  ## A failed call, rejected only after every value was taken, changes
  ## neither x nor e nor their aliases.
  x = unshared (x_start);  e = unshared (e_start);
  x_alias = x;
  try
    ovra_mex (A, y, x, e, ind, 0.05, [1, 2], 7, 0, "mterm", 0.1, false);
  catch
  end_try_catch
  check (same_bits (x, x_start) && same_bits (e, e_start)
         && same_bits (x_alias, x_start),
         "a failed call leaves x and e alone");

  finish_tests ();
endfunction
