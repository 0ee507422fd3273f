## Every message of the plug-in, with its exact text, which one wins when
## several inputs are wrong, and that a failed call leaves x and e alone.

function test_messages ()
  start_tests ();
  randn ("state", 1);
  ## A valid call: M = 4, N = 3, K = 2.
  ok = {randn(4, 3), randn(4, 2), randn(3, 2), randn(4, 2), true(4, 2), 0.1, ...
        [1, 1], 5, 0, "mterm", 0.1, false};
  ## A valid call with N == M, so that x and e could be one array.
  sq = {randn(4, 4), randn(4, 2), randn(4, 2), randn(4, 2), true(4, 2), 0.1, ...
        [1, 1], 5, 0, "mterm", 0.1, false};
  x_sq = sq{3};

  dm = @(name) sprintf ("ovra requires that %s be a double matrix.", name);
  ds = @(name) sprintf ("ovra requires that %s be a double scalar.", name);
  fm = @(name) sprintf ("ovra requires that %s be a full matrix.", name);
  logical_matrix = "ovra requires that ind be a logical matrix.";
  string = "ovra requires that approache be a string.";
  logical_scalar = "ovra requires that verbose be a logical scalar.";
  three_d = zeros (2, 2, 2);
  no_lambda2 = "lambda2 has to be provided.";
  need_A_y = "A and y must be specified.";
  A_y = "A and y have incompatible sizes.";
  x_A = "x and A have incompatible sizes.";
  x_y = "x and y have incompatible sizes.";
  y_e = "y and e have incompatible sizes.";
  ind_y = "ind and y have incompatible sizes.";
  need_x = "ovra requires that x be provided.";
  need_e = "ovra requires that e be provided.";
  short_lambda2 = "ovra requires that lambda2 hold at least one value per column of y.";
  shared = "ovra requires that x and e share no memory with other inputs.";

  cases = {
    ## The validators.
    "A single",                    with(ok, 1, single(ok{1})),         dm("A")
    "A complex",                   with(ok, 1, ok{1} + 1i),            dm("A")
    "A three-dimensional",         with(ok, 1, three_d),               dm("A")
    "A int32",                     with(ok, 1, int32(ok{1})),          dm("A")
    "A logical",                   with(ok, 1, true(4, 3)),            dm("A")
    "A cell",                      with(ok, 1, {1}),                   dm("A")
    "y single",                    with(ok, 2, single(ok{2})),         dm("y")
    "y complex",                   with(ok, 2, ok{2} * 1i),            dm("y")
    "x complex",                   with(ok, 3, complex(ok{3})),        dm("x")
    "x three-dimensional",         with(ok, 3, three_d),               dm("x")
    "e char",                      with(ok, 4, "abcd"),                dm("e")
    "e single",                    with(ok, 4, single(ok{4})),         dm("e")
    "ind double",                  with(ok, 5, double(ok{5})),         logical_matrix
    "ind empty double",            with(ok, 5, []),                    logical_matrix
    "ind three-dimensional",       with(ok, 5, true(2, 2, 2)),         logical_matrix
    "lambda1 empty",               with(ok, 6, []),                    ds("lambda1")
    "lambda1 1x2",                 with(ok, 6, [1, 2]),                ds("lambda1")
    "lambda1 logical",             with(ok, 6, true),                  ds("lambda1")
    "lambda1 complex",             with(ok, 6, 1i),                    ds("lambda1")
    "lambda2 single",              with(ok, 7, single([1, 1])),        dm("lambda2")
    "lambda2 three-dimensional",   with(ok, 7, ones(1, 2, 2)),         dm("lambda2")
    "maxiter empty",               with(ok, 8, []),                    ds("maxiter")
    "maxiter int32",               with(ok, 8, int32(5)),              ds("maxiter")
    "tol empty",                   with(ok, 9, []),                    ds("tol")
    "tol single",                  with(ok, 9, single(0)),             ds("tol")
    "mi empty",                    with(ok, 11, []),                   ds("mi")
    "mi 2x1",                      with(ok, 11, [0.1; 0.1]),           ds("mi")
    "approache empty double",      with(ok, 10, []),                   string
    "approache cell",              with(ok, 10, {"mterm"}),            string
    "verbose empty",               with(ok, 12, false(0, 0)),          logical_scalar
    "verbose double",              with(ok, 12, 0),                    logical_scalar
    "verbose 1x2",                 with(ok, 12, [true, true]),         logical_scalar
    "verbose text",                with(ok, 12, "true"),               logical_scalar

    ## The first input in the order of validation names the message.
    "every input wrong",           with(ok, 1:12, repmat({{}}, 1, 12)), dm("A")
    "e and ind wrong",             with(ok, [4, 5], {1i, 1}),          dm("e")
    "ind and lambda1 wrong",       with(ok, [5, 6], {1, []}),          logical_matrix
    "lambda1 and lambda2 wrong",   with(ok, [6, 7], {[], 1i}),         ds("lambda1")
    "lambda2 and maxiter wrong",   with(ok, [7, 8], {1i, []}),         dm("lambda2")
    "maxiter and tol wrong",       with(ok, [8, 9], {[], []}),         ds("maxiter")
    "tol and mi wrong",            with(ok, [9, 11], {[], []}),        ds("tol")
    "mi and approache wrong",      with(ok, [10, 11], {1, []}),        ds("mi")
    "approache and verbose wrong", with(ok, [10, 12], {1, 1}),         string
    "verbose wrong, lambda2 empty", with(ok, [7, 12], {[], 1}),        logical_scalar
    "verbose wrong, A empty",      with(ok, [1, 12], {[], 1}),         logical_scalar

    ## lambda2 must be present; this is asked before A and y.
    "lambda2 empty",               with(ok, 7, []),                    no_lambda2
    "lambda2 empty, A empty",      with(ok, [1, 7], {[], []}),         no_lambda2
    "lambda2 empty, y too long",   with(ok, [2, 7], {ones(5, 2), []}), no_lambda2
    "lambda2 empty sparse",        with(ok, 7, sparse(1, 0)),          no_lambda2

    ## Sparse inputs, in the order of the positions.
    "A sparse",                    with(ok, 1, sparse(ok{1})),         fm("A")
    "y sparse",                    with(ok, 2, sparse(ok{2})),         fm("y")
    "x sparse",                    with(ok, 3, sparse(ok{3})),         fm("x")
    "e sparse",                    with(ok, 4, sparse(ok{4})),         fm("e")
    "ind sparse",                  with(ok, 5, sparse(ok{5})),         fm("ind")
    "lambda2 sparse",              with(ok, 7, sparse([1, 1])),        fm("lambda2")
    "x and A sparse",              with(ok, [1, 3], {sparse(ok{1}), sparse(ok{3})}), fm("A")
    "x sparse, lambda2 empty",     with(ok, [3, 7], {sparse(ok{3}), []}), fm("x")
    "lambda2 empty, A sparse",     with(ok, [1, 7], {sparse(ok{1}), []}), fm("A")
    "A sparse, y too long",        with(ok, [1, 2], {sparse(ok{1}), ones(5, 2)}), fm("A")
    "A sparse empty",              with(ok, 1, sparse(4, 0)),          need_A_y

    ## A and y are required and must agree.
    "A empty",                     with(ok, 1, []),                    need_A_y
    "A 4x0",                       with(ok, 1, zeros(4, 0)),           need_A_y
    "y empty",                     with(ok, 2, []),                    need_A_y
    "y 4x0",                       with(ok, 2, zeros(4, 0)),           need_A_y
    "A empty, y too long",         with(ok, [1, 2], {[], ones(5, 2)}), need_A_y
    "y 5x2",                       with(ok, 2, ones(5, 2)),            A_y
    "y 3x2",                       with(ok, 2, ones(3, 2)),            A_y
    "y too long, x wrong",         with(ok, [2, 3], {ones(5, 2), ones(2, 2)}), A_y

    ## x, e and ind are compared with the dimensions when present.
    "x 2x2",                       with(ok, 3, ones(2, 2)),            x_A
    "x 2x3",                       with(ok, 3, ones(2, 3)),            x_A
    "x 3x3",                       with(ok, 3, ones(3, 3)),            x_y
    "x 3x1",                       with(ok, 3, ones(3, 1)),            x_y
    "x wrong, e wrong",            with(ok, [3, 4], {ones(3, 3), ones(5, 2)}), x_y
    "e 4x3",                       with(ok, 4, ones(4, 3)),            y_e
    "e 5x2",                       with(ok, 4, ones(5, 2)),            y_e
    "e 2x4",                       with(ok, 4, ones(2, 4)),            y_e
    "e wrong, ind wrong",          with(ok, [4, 5], {ones(4, 3), true(5, 2)}), y_e
    "ind 4x3",                     with(ok, 5, true(4, 3)),            ind_y
    "ind 5x2",                     with(ok, 5, true(5, 2)),            ind_y
    "ind 2x4",                     with(ok, 5, true(2, 4)),            ind_y

    ## x and e must be present; their shape checks come first.
    "x empty",                     with(ok, 3, []),                    need_x
    "x 3x0",                       with(ok, 3, zeros(3, 0)),           need_x
    "e empty",                     with(ok, 4, []),                    need_e
    "x empty, e empty",            with(ok, [3, 4], {[], []}),         need_x
    "x empty, e wrong",            with(ok, [3, 4], {[], ones(4, 3)}), y_e
    "e empty, ind wrong",          with(ok, [4, 5], {[], true(4, 3)}), ind_y
    "x empty, lambda2 short",      with(ok, [3, 7], {[], 1}),          need_x

    ## lambda2 needs a value for every column of y.
    "lambda2 one value for two columns", with(ok, 7, 1),               short_lambda2

    ## x and e are written in place, so they may share no data.
    "e is x",                      with(sq, 4, x_sq),                  shared
    "y is x",                      with(sq, 2, x_sq),                  shared
    "lambda2 is x",                with(sq, 7, x_sq),                  shared
    "y is e",                      with(sq, 2, sq{4}),                 shared
    "e is x, lambda2 short",       with(sq, [4, 7], {x_sq, 1}),        short_lambda2
  };

  ## A square A used as x: M = N = K = 3.
  A3 = randn (3, 3);
  cases(end+1,:) = {"A is x", {A3, randn(3, 3), A3, randn(3, 3), true(3, 3), ...
                    0.1, [1, 1, 1], 5, 0, "mterm", 0.1, false}, ...
                    shared};
  ## e that is also A: N = K = 2.
  A2 = randn (4, 2);
  cases(end+1,:) = {"A is e", {A2, randn(4, 2), randn(2, 2), A2, true(4, 2), ...
                    0.1, [1, 1], 5, 0, "mterm", 0.1, false}, ...
                    shared};
  ## A 1x1 x that is also the step size.
  x1 = 0.25;
  cases(end+1,:) = {"mi is x", {randn(4, 1), randn(4, 1), x1, randn(4, 1), ...
                    true(4, 1), 0.1, 1, 5, 0, "mterm", x1, false}, ...
                    shared};

  for c = 1:rows (cases)
    [desc, args, message] = cases{c,:};
    expect_unchanged (args, message, desc);
  endfor

  ## Input and output counts come before everything.
  twelve = "ovra requires exactly twelve inputs.";
  two_out = "ovra returns at most two outputs.";
  expect_error (@() ovra_mex (), twelve, "no inputs");
  expect_error (@() ovra_mex (ok{1:11}), twelve, "eleven inputs");
  expect_error (@() ovra_mex (ok{:}, false), twelve, "thirteen inputs");
  expect_error (@() ovra_mex ([], [], [], [], [], [], [], [], [], [], []), ...
                twelve, "eleven wrong inputs");
  expect_error (@() three_outputs (ok), two_out, "three outputs");
  expect_error (@() three_outputs (with (ok, 1, 1i)), two_out,
                "three outputs and a wrong input");
  expect_error (@() three_outputs (ok(1:11)), twelve,
                "three outputs and eleven inputs");

  finish_tests ();
endfunction

## c with the values vals placed at positions pos (vals a cell when several).
function c = with (c, pos, vals)
  if (numel (pos) == 1)
    c{pos} = vals;
  else
    c(pos) = vals;
  endif
endfunction

function three_outputs (args)
  [a, b, c] = ovra_mex (args{:});
endfunction
