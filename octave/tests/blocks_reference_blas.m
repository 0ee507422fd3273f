## -*- texinfo -*-
## @deftypefn {} {} blocks_reference_blas ()
## Under the reference BLAS, which rounds each column alike for any number
## of columns, ovra in blocks (in sequence and in two parcellfun children)
## gives the bits of one call, for both rules and a mask.  The test runs it
## in an Octave whose libblas.so.3 and liblapack.so.3 are the reference
## ones (LD_LIBRARY_PATH); it fails when another BLAS is loaded.
## @end deftypefn

function blocks_reference_blas ()
  start_tests ();
  maps = fileread ("/proc/self/maps");
  blas = unique (regexp (maps, '\S*lib(open)?blas\S*', "match"));
  check (! isempty (blas) && isempty (strfind (maps, "openblas")),
         sprintf ("the reference BLAS is the one loaded: %s", strjoin (blas, ", ")));
  randn ("state", 73);  rand ("state", 73);
  M = 60; N = 40; K = 150;
  A = randn (M, N);
  y = A * full (sprandn (N, K, 0.2)) + 5 * full (sprandn (M, K, 0.05));
  y(rand (M, K) < 0.05) = NaN;
  runs = {
    "Count",            {"Count", 3, "Method", "plain", "RelTol", 0}
    "Threshold, mask",  {"Threshold", 0.2, "Mask", rand(M, K) > 0.3 & ! isnan(y), "Method", "plain", "RelTol", 0}
  };
  for r = 1:rows (runs)
    [desc, opts] = runs{r,:};
    common = {"Lambda1", 0.05, "MaxIter", 60, opts{:}};
    [x1, e1, i1] = ovra (A, y, common{:});
    [xb, eb, ib] = ovra (A, y, common{:}, "BlockSize", 32);
    [xc, ec] = ovra (A, y, common{:}, "BlockSize", 32, "Parallel", 2);
    check (i1.blocksize == K && numel (ib.blocks) == 5, sprintf ("%s: one block, then five", desc));
    check (same_bits (xb, x1) && same_bits (eb, e1),
           sprintf ("%s: blocks in sequence give the bits of one call", desc));
    check (same_bits (xc, x1) && same_bits (ec, e1),
           sprintf ("%s: blocks in two children give the bits of one call", desc));
  endfor
  parcellfun_set_nproc (0);
  finish_tests ();
endfunction
