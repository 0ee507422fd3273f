function x = ovra_mex(varargin)
% OVRA_MEX  Sparse coding of signals with sparse outliers and missing entries.
%
%   X = OVRA_MEX(A, Y, X, E, IND, LAMBDA1, LAMBDA2, MAXITER, TOL, APPROACHE,
%                MI, VERBOSE)
%   [X, STATS] = OVRA_MEX(...)
%   [X, STATS] = OVRA_MEX(..., VERBOSE, OPTS)
%
%   splits the signals Y (M-by-K, one per column) into A*X, a sparse
%   combination of the N columns of the dictionary A (M-by-N), plus a sparse
%   error E (M-by-K), fitting only the entries of Y that the mask IND marks.
%   It runs proximal-gradient iterations on the data term
%
%       fval = 1/2 * || IND .* (Y - A*X - E) ||_F^2
%
%   Each iteration takes one gradient step of size MI on X and on E from the
%   same masked residual R = IND .* (Y - A*X - E), then
%     X <- soft threshold of X + MI*A'*R by LAMBDA1*MI, that is
%          sign(v) .* max(abs(v) - LAMBDA1*MI, 0) for every entry v;
%     E <- the rule for E (below), column by column, applied to E + MI*R.
%   The penalties on X and E are not part of fval.
%
%   X and E hold the starting values and are OVERWRITTEN IN PLACE with the
%   result (see "In place" below). The first output is the array X itself.
%   The function ovra calls this plug-in with options by name, defaults and
%   checks, and never changes its inputs: see help ovra.
%
% Inputs (all twelve are required, in this order)
%   A          M-by-N real double, full, not empty: the dictionary.
%   Y          M-by-K real double, full, not empty: the signals.
%   X          N-by-K real double, full, not empty: starting coefficients,
%              e.g. zeros(N, K); receives the result.
%   E          M-by-K real double, full, not empty: starting error, e.g.
%              zeros(M, K); receives the result.
%   IND        M-by-K logical mask: true entries take part in the fit, false
%              ones (missing data) are ignored. An EMPTY LOGICAL array, such
%              as false(0, 0), means that every entry takes part. A plain []
%              is a double array and is refused.
%   LAMBDA1    double scalar: weight of the soft threshold on X.
%   LAMBDA2    real double array, full, with at least K values: value k
%              belongs to column k of E (values after the K-th are not
%              read). Its meaning depends on APPROACHE, see "Rules for E".
%   MAXITER    double scalar: the largest number of iterations, truncated
%              toward zero (2.9 runs 2 iterations). Zero, a negative value,
%              NaN, +-Inf and values of 2^31 or more run no iteration at
%              all: X and E keep their starting values.
%   TOL        double scalar: the run ends after the first iteration whose
%              fval lies below TOL (strictly). The starting values are not
%              tested, so at least one iteration runs when MAXITER >= 1.
%   APPROACHE  character array selecting the rule for E: exactly 'mterm'
%              keeps the largest entries; any other text (for example
%              'hard', 'MTERM' or 'mterm ') selects the hard threshold. An
%              empty text '' means 'mterm'. Only the first 49 characters are
%              read, as text up to the first NUL character (char(0)); a
%              column or matrix of characters is read in storage order, so
%              ['m';'t';'e';'r';'m'] is 'mterm', and so is
%              ['mterm' char(0) 'x'].
%   MI         double scalar: step size of both gradient steps. A step of at
%              most 1/(norm(A)^2 + 1) keeps the joint step on X and E stable
%              (see "Choosing the parameters").
%   VERBOSE    logical scalar: true prints a progress line every 100
%              iterations, such as
%                "  Iter. 100 / 1000, fval = 12.3 (0.1 s)"
%              with the iteration index (counted from 0), MAXITER, fval and
%              the processor seconds since the previous line, summed over
%              every thread of the process (the BLAS's and the solver's
%              own), so with 4 threads busy they are about 4 times the
%              wall-clock time. No line is printed for index 0, so MAXITER
%              100 prints none, and no line says that a run ended on TOL
%              (STATS does).
%
% Outputs
%   X          the input array X itself, holding the result. Asking for it
%              is optional: X and E receive the result either way.
%   STATS      1-by-2 double, made only when asked for: STATS(1) is the
%              number of iterations run (0 when MAXITER runs none) and
%              STATS(2) the data term fval of the X and E returned, to full
%              precision. The run ended on TOL exactly when STATS(1) >= 1
%              and TOL > STATS(2); otherwise it ran MAXITER iterations.
%
% Settings (OPTS, an optional thirteenth input; beyond the twelve above)
%   OPTS is a 1-by-1 struct; every field is optional, and a field it does
%   not know is refused. A thirteenth input that is not a 1-by-1 struct is
%   refused with "ovra requires exactly twelve inputs.".
%     method  'plain' (the default) or 'accelerated', exactly.
%     reltol  real double scalar >= 0 (default 0: no stop on convergence).
%     gaptol  real double scalar >= 0 (default 0: no stop on the
%             certificate; it is still formed at the end and reported).
%             With nonnegative, weights or lambda1 below the gap is that
%             of the model (the dual point scaled by its constraints, an
%             atom of weight 0, or every atom where lambda1 is 0,
%             projected out of it), with sumtoone the
%             Frank-Wolfe gap of each column.
%     nonnegative  logical scalar; true: X >= 0, each entry of the step
%             v = X + MI*A'*R shrunk to max(0, v - LAMBDA1*MI).
%     sumtoone  logical scalar; true: each column of the step is projected
%             onto the simplex (entries >= 0, sum 1); a column already on
%             it keeps its bits. Without weights LAMBDA1 has no effect
%             and F has no term in X; with them the step projects
%             v - LAMBDA1*MI*weights and F takes LAMBDA1*sum(weights .* X).
%     weights N-by-1 double, finite values >= 0: row n of X shrunk by
%             LAMBDA1*MI*weights(n), not at all where it is 0; F takes
%             LAMBDA1*sum(weights .* abs(X(:,k))) for each column.
%     lambda1 1-by-K double, finite values >= 0: column k shrunk by
%             lambda1(k)*MI (times the weights), in place of LAMBDA1 (which
%             must still be a double scalar), in F too.
%   With OPTS the run is judged by the objective
%       F = fval + LAMBDA1*sum(abs(X(:)))
%           (+ sum over k of LAMBDA2(k)*nnz(E(:,k)) under the hard
%            threshold; a LAMBDA2(k) that is not positive counts as 0, as
%            the rule then clears nothing; under 'mterm' E adds nothing)
%   and STATS is 1-by-12:
%       [iterations, fval, F, restarts, relchange, stop, threads,
%        gap, worstgap, fixedpoint, moves, changed]
%   iterations  gradient steps run, the refused ones (below) included;
%   fval, F     of the X and E returned;
%   restarts    momentum steps refused (0 for 'plain');
%   relchange   abs(F_before - F_after)/abs(F_before) of the last iteration
%               (of its step, refused or not; 0 when both are 0, NaN when
%               no iteration ran);
%   stop        0 MAXITER reached, 1 fval below TOL, 2 converged: the
%               first accepted iteration whose relchange is below reltol,
%               3 diverged, 4 certified: the certificate below held to
%               gaptol at a check;
%   threads     the thread count of the call (see Threads);
%   gap ... changed  the certificate of the X and E returned (NaN, NaN,
%               NaN, 0, 0 after a divergence). With E held fixed the
%               problem in X is a masked Lasso, column by column, with an
%               exact duality gap: with r = IND.*(Y - A*X - E), g = A'*r
%               and s = min(1, LAMBDA1/max(abs(g))) per column, the dual
%               point s*r gives gap_k = 1/2*(1 - s)^2*norm(r)^2 +
%               sum(max(0, LAMBDA1*abs(x) - s*x.*g)), 0 only where X is
%               optimal for E. Where the run has A'*A (N <= 1024) a
%               column also takes the dual point on its support T,
%               theta = r - A_T*w with A_T'*theta = LAMBDA1*sign(x_T) over
%               the included rows, scaled the same way, and gap_k is the
%               lower of the two: it closes as the square of the distance
%               to the solution once X has its support, where that of s*r
%               closes as the distance. A column has it where its solve
%               is at most 16*M*N multiply-adds and |T| at most 512, at a
%               check whose points cost at most about 2% of the iterations
%               since they were last formed (or next to nothing). gap is
%               sum(gap_k)/F over every column, worstgap the largest
%               gap_k/F_k; fixedpoint is max(abs(E' - E))/max(abs(E(:))),
%               E' the rule applied to E + MI*r (0 at a fixed point, Inf
%               where E = 0 and the rule moves it); moves is 1 where E' has
%               another support than E, changed 1 where E's support differs
%               from that of the previous check (1 when there was none).
%               With gaptol > 0 the certificate is checked every 20
%               accepted iterations (one more product A'*r under
%               'accelerated'; under 'plain' the next step reuses it), and
%               the run stops once gap <= gaptol, fixedpoint <= gaptol and
%               moves is 0; X and E are then that checked point.
%               The certificate takes (P*M + 7*K + K*ceil(M/64))*8 bytes
%               beside the work memory below, P the threads that form it
%               (at most K); with nonnegative, weights or lambda1 N*8 bytes
%               more, and N*N*8 more where N <= 128; without them, and
%               with N <= 1024, also (N*N + P*(t^2 + 3*t + N + M))*8
%               bytes, t = min(M, N, 512, (96*M*N)^(1/3)).
%   The run stops as diverged when F of a step that would be accepted is
%   NaN or infinite, or above 1000 times the least F seen, the starting
%   point's included; X and E then hold the point of that least F (the
%   start itself where no step came below it), and fval and F in STATS are
%   its own; iterations and relchange are those of the run to its stop. A
%   start whose F is not finite (a NaN LAMBDA1, say) stops before the first
%   iteration with X and E unchanged. A step MI too large (above
%   2/(norm(A)^2 + 1)) is the usual cause: take a smaller MI.
%   'plain' runs the iteration above: with reltol 0 and no divergence, X,
%   E, iterations and fval are bit for bit those of the twelve-input call.
%   'accelerated' adds momentum on X and E together (the FISTA sequence
%   t(1) = 1, t(j+1) = (1 + sqrt(1 + 4*t(j)^2))/2): each step starts from
%   the accepted point plus (t(j) - 1)/t(j+1) times its move from the point
%   accepted before it, with the same MI, the same shrinkage of X and the
%   same rule on E. A momentum step that would raise F is refused, the
%   momentum starts again (t = 1), and the next step is a plain one from
%   the accepted point. An accelerated iteration costs about as much as a
%   plain one (the same two products); a refused step costs an iteration.
%   With VERBOSE a progress line follows every 100 iterations and the last
%   one; "Iter. n" is the state after n iterations: F, the relative change
%   of the n-th iteration and the nonzeros of the accepted X and E:
%     "  Iter. 100 / 1000, F = 1.234568e+01, change = 3.2e-05,
%      nnz(x) = 120, nnz(e) = 16, threads = 8 (0.1 s)"   (one line)
%   with the thread count in force (see Threads) and the wall-clock seconds
%   since the previous line (or the start), not the processor seconds of
%   the lines without OPTS.
%   Ctrl-C leaves the last accepted point in X and E. Work memory: with
%   OPTS a call takes about (4*M*K + 3*N*K + 3*K)*8 bytes, against
%   (M*K + N*K)*8 with twelve inputs (beside, for both, what the threads
%   take; see "Threads").
%
% Rules for E, column k, after each step
%   APPROACHE 'mterm' (keep the largest): keeps the fix(LAMBDA2(k)) entries
%     of largest magnitude and sets the others to 0. Ties at the cut go to
%     the lower rows; a NaN entry keeps its place in the order, and no entry
%     after it can move ahead of it. -1 < LAMBDA2(k) < 1 (a count of 0)
%     clears the column; a count of M or more, a negative count, NaN and
%     +-Inf leave the column unchanged.
%   any other APPROACHE (hard threshold): sets to 0 every entry whose
%     magnitude is below sqrt(2*MI*LAMBDA2(k)); an entry equal to the
%     threshold stays. When 2*MI*LAMBDA2(k) is zero, negative or NaN the
%     column is left unchanged: for MI > 0 that is LAMBDA2(k) <= 0 or NaN;
%     for MI < 0 it is LAMBDA2(k) >= 0 or NaN, while a negative LAMBDA2(k)
%     thresholds the column at sqrt(2*MI*LAMBDA2(k)) (-Inf clears every
%     entry but NaN); MI = 0 leaves every column unchanged.
%
% In place
%   The plug-in writes the result into the data of X and E as passed. In
%   Octave a plain copy (B = X) shares its data with X until one of them is
%   changed, so EVERY variable that shares the data of X or E when the call
%   is made sees the new values too. To keep the starting values, make a
%   copy with data of its own before the call:
%       X0 = X;  X0(1) = X0(1);     % X0 no longer shares data with X
%   In MATLAB, too, a plain copy shares its data until one of the two is
%   changed, and the same line X0(1) = X0(1) is such a change: MATLAB first
%   gives X0 a copy of the data of its own. An array made by zeros(N, K)
%   right before the call has data of its own in both hosts. The function
%   ovra does all of this for you.
%   X and E may share no data with each other or with another input (the
%   same variable passed as X and E, or as X and Y, say): such a call is
%   refused. A refused call changes nothing. Pass X and E as ordinary full
%   matrices, such as zeros(N, K): Octave hands a range (0:K-1) or a
%   diagonal matrix (eye(N)) to the plug-in as a temporary full copy, so
%   the variable keeps its value and only the output receives the result
%   (for E the result is lost). Inside a function or script, never start
%   X or E from a literal such as x = 0 or x = [0; 0]: Octave keeps the
%   literal in the code and X shares its data, so the call would change the
%   literal for every later run of that code. Make them with zeros(N, K).
%   Index expressions share data as well: Q(:,1:K), X(:,:), reshape(V,N,K),
%   double(X), full(X), +X, and the transpose of a vector (V.' and V' for
%   a row or column V) share their data with the parent, so the parent
%   receives the result too. A permutation matrix (eye(M)(:,p)) passed as
%   E reaches the plug-in as a copy, so that result is lost.
%
% Stored facts go stale
%   Octave keeps facts it has worked out about a value, such as its matrix
%   type for \ (see matrix_type) or its form as an index, and the in-place
%   write does not refresh them. So E\B before the call and again after it
%   solves with the old type (a triangular E is still taken as
%   triangular), and an X that was used as an index, or made by find,
%   still indexes with its old values after the call; plain copies
%   (X2 = X) share these facts. Start X and E from fresh zeros(...), and
%   before such uses take a copy with data of its own:
%       X2 = X;  X2(1) = X2(1);     % X2 has fresh facts and the new values
%
% NaN and a zero step
%   An entry of X that is NaN after the step becomes 0, because the soft
%   threshold takes the sign of NaN as 0. So a NaN in MI, or in a row of A
%   that IND includes, gives an X of zeros, and a NaN in X zeros its column
%   of X, while fval (see VERBOSE) is NaN and E keeps NaN wherever its rule
%   keeps the entry (the hard threshold never clears a NaN). A NaN in an
%   entry of Y that IND includes makes the residual of its column NaN:
%   that column of X becomes 0, silently, and fval is NaN. Mark missing
%   entries false in IND instead (ovra does so for every NaN of Y). With
%   MI = 0 the BLAS skips both steps, so E stays as it was even where the
%   residual holds NaN.
%
% Choosing the parameters
%   MI. The data term is a function of X and E together; its gradient in
%     (X, E) is -[A'*R; R], with Lipschitz constant at most
%     norm([A, eye(M)])^2 = norm(A)^2 + 1 (IND only lowers it). With
%     MI <= 1/(norm(A)^2 + 1) every iteration lowers fval +
%     LAMBDA1*sum(abs(X(:))) (plus, under the hard threshold, LAMBDA2(k)
%     times the number of nonzeros of column k of E); in the example
%     below 2.5 times that step makes fval grow past 1e20 within 200
%     iterations.
%   LAMBDA1. With Y0 = Y and Y0(~IND) = 0, let
%       lmax = max(max(abs(A' * Y0)))
%     From X = 0 and E = 0 the first iteration leaves X at 0 when
%     LAMBDA1 >= lmax and moves it for any smaller LAMBDA1. Later
%     iterations keep X at 0 while max(max(abs(A'*(IND.*(Y0 - E))))) stays
%     below LAMBDA1 as E takes up the outliers; that usually falls, but
%     outliers that cancel in A'*Y can make it rise. Start with LAMBDA1 at
%     0.001 to 0.1 times lmax: larger values give a sparser X and more
%     shrinkage, smaller ones a closer fit.
%   LAMBDA2, hard threshold. The threshold t = sqrt(2*MI*LAMBDA2(k)) acts
%     on E + MI*R, not on the residual: an entry that is 0 in E joins it
%     once MI*abs(R) reaches t, that is once abs(Y - A*X) reaches t/MI,
%     and an entry in E fits its entry of Y exactly and stays while
%     abs(E) >= t. For a threshold r on the residual take t = MI*r, that
%     is LAMBDA2(k) = MI*r^2/2. In the example below, run for 5000
%     iterations, t = 5 (LAMBDA2 = 12.5/MI) admits only residuals above
%     29 and finds none of the outliers of 10 (relative error of X 6.5),
%     while t = 5*MI finds all of them (relative error 0.034).
%   LAMBDA2, 'mterm'. When the number of outliers per signal is known,
%     LAMBDA2(k) = that count keeps exactly as many entries in column k of
%     E. The entries kept fit Y exactly: a count a little too large costs
%     those entries of data, a count too small leaves outliers in the fit.
%   TOL. An absolute bound on fval. The true X and E leave a data term of
%     about 1/2*sigma^2*n for noise of size sigma on n included entries;
%     the solution of the problem lies below that for small LAMBDA1 and
%     above it for large LAMBDA1. fval falls fast in the first iterations,
%     while X is still far from sparse, so a TOL near 1/2*sigma^2*n can end
%     a run early (in the example below with 0.01*randn(M, K) added to Y,
%     LAMBDA1 = 0.001 and either rule, within 90 iterations and with a
%     relative error of X above 2) or never. Keep TOL = 0 and set MAXITER, or choose TOL well below what
%     the data allow, and read STATS.
%
% Ctrl-C
%   Ctrl-C stops a run between two iterations, with VERBOSE false too: X
%   and E hold the result of the last finished iteration (also when the
%   interrupt comes during a progress line), the work memory is given
%   back, and the call ends as an interrupted command does, so Octave
%   returns to its prompt and unwind_protect cleanup blocks run.
%   A MAXITER of 1e9 with a TOL that is never reached thus runs until
%   Ctrl-C. In MATLAB the call ends with the error "ovra was interrupted;
%   x and e hold the last finished iteration."
%
% Threads
%   The two products run on the BLAS's threads; the element-wise work
%   between them runs on worker threads that each call starts and joins
%   before it returns, once X and E hold at least 131072 entries together.
%   X, E and STATS are bit for bit the same for any number of these
%   threads. A call takes at most OVRA_NUM_THREADS threads when it is set
%   to a whole number from 1 to 4096 (setenv('OVRA_NUM_THREADS', '1')
%   gives a single thread; other values are passed over), else as many as
%   the host's BLAS uses (OpenBLAS's count in Octave, maxNumCompThreads in
%   MATLAB), else one per processor. Where neither OVRA_NUM_THREADS nor a
%   count for OpenBLAS (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS,
%   OMP_NUM_THREADS) is set and OVRA_DYNAMIC is not 0, a large call takes
%   no more than the machine can give when it starts: the processors the
%   process may run on, less the runnable threads of other processes (from
%   /proc/loadavg), at least 1, and at most a container's CPU quota
%   (ceil(quota/period) of its cgroup's cpu.max); the host's BLAS is held at that count for
%   the call (OpenBLAS in Octave, maxNumCompThreads in MATLAB) and given
%   its own count back on every way out, Ctrl-C included; a long call
%   chooses the count again every 2 seconds, for the BLAS and for its own
%   threads. Where the BLAS cannot be held (another
%   BLAS in Octave) it keeps its own count, and where the load cannot be
%   read (Windows) the count above applies. STATS(7) with OPTS and the
%   progress lines with OPTS ("threads = 8") show the count;
%   [n, saved] = ovra_mex('threads') holds the BLAS so and
%   ovra_mex('threads', saved) gives it back (ovra does this around its
%   own products). With many columns a call runs by column blocks, each
%   thread with its own products, holding the BLAS at one thread meanwhile;
%   its bits are then the same for any thread count and any load. Elsewhere
%   OpenBLAS's products round by its thread count, so the last bits of X
%   and E may depend on the load, as they depend on OPENBLAS_NUM_THREADS
%   (under the reference BLAS they do not); for runs that repeat bit for
%   bit, set OVRA_NUM_THREADS and OPENBLAS_NUM_THREADS (the latter before
%   Octave starts), or OVRA_DYNAMIC=0. A threaded call may take one more
%   buffer the size of E where memory is at hand; under a memory limit
%   (ulimit -v) it takes fewer threads and finishes wherever a call on one
%   thread does.
%
% Messages (Octave reports them as "ovra_mex: <message>")
%   The first that applies, in this order, ends the call:
%   ovra requires exactly twelve inputs.
%   ovra returns at most two outputs.
%   ovra requires that NAME be a double matrix.     (A, y, x, e, lambda2)
%   ovra requires that ind be a logical matrix.
%   ovra requires that NAME be a double scalar.     (lambda1, maxiter, tol,
%                                                    mi)
%   ovra requires that approache be a string.
%   ovra requires that verbose be a logical scalar.
%       The inputs are checked in the order A, y, x, e, ind, lambda1,
%       lambda2, maxiter, tol, mi, approache, verbose. A double matrix must
%       be real and two-dimensional; a scalar must be 1-by-1, so an empty
%       scalar input is refused.
%   ovra requires that NAME be a full matrix.       (sparse A, y, x, e or
%                                                    ind)
%   lambda2 has to be provided.                     (empty LAMBDA2)
%   ovra requires that lambda2 be a full matrix.    (sparse LAMBDA2)
%   A and y must be specified.                      (empty A or Y)
%   A and y have incompatible sizes.                (rows of Y ~= M)
%   x and A have incompatible sizes.                (rows of X ~= N)
%   x and y have incompatible sizes.                (columns of X ~= K)
%   y and e have incompatible sizes.                (E not M-by-K)
%   ind and y have incompatible sizes.              (IND neither empty nor
%                                                    M-by-K)
%   ovra requires that x be provided.               (empty X)
%   ovra requires that e be provided.               (empty E)
%   ovra requires that lambda2 hold at least one value per column of y.
%   ovra cannot take dimensions this large.         (sizes beyond what the
%                                                    BLAS or the solver can
%                                                    count)
%   ovra requires that x and e share no memory with other inputs.
%   With OPTS, checked after the twelve inputs' own checks and before the
%   shapes, field by field in the order of the struct:
%   ovra does not know the option opts.NAME.        (NAME: its first 63
%                                                    characters)
%   ovra requires that opts.method be 'plain' or 'accelerated'.
%   ovra requires that opts.reltol be a non-negative double scalar.
%   ovra requires that opts.gaptol be a non-negative double scalar.
%   ovra requires that opts.nonnegative be a logical scalar.
%   ovra requires that opts.sumtoone be a logical scalar.
%   ovra requires that opts.weights be a double vector of finite values >= 0.
%   ovra requires that opts.lambda1 be a double row of finite values >= 0.
%   and, after the shapes of the twelve inputs:
%   opts.weights and A have incompatible sizes.     (WEIGHTS not N-by-1)
%   opts.lambda1 and y have incompatible sizes.     (LAMBDA1 not 1-by-K)
%
% Example
%   randn('state', 1);  rand('state', 1);
%   M = 40;  N = 60;  K = 8;
%   A = randn(M, N) / sqrt(M);
%   Xtrue = full(sprandn(N, K, 0.1));
%   Etrue = zeros(M, K);                        % two outliers per signal
%   for k = 1:K, Etrue(randperm(M, 2), k) = 10; end
%   Y = A*Xtrue + Etrue;
%   IND = rand(M, K) > 0.2;                     % 20% of the entries missing
%   X = zeros(N, K);  E = zeros(M, K);
%   ovra_mex(A, Y, X, E, IND, 0.01, 2*ones(1, K), 2000, 1e-10, 'mterm', ...
%            1/(norm(A)^2 + 1), false);
%   % X and E now hold the result; E keeps two entries per column.
%
% See also ovra, ovra_demo.
%
% ovra_mex version 1.2.0, BSD 3-Clause licence.

% This file holds the help text only; calls go to the compiled plug-in,
% which takes precedence over it when it lies in the same directory or in
% one ahead of it on the path.
error('ovra_mex: the compiled plug-in ovra_mex.%s is not ahead of this help file on the path; add its directory with addpath.', mexext());
end

% Self-tests ('test ovra_mex'); the full host tests lie in octave/tests.

%!test
%! ## Two iterations worked by hand: A = I, y = [3; 4], lambda1 = 1, mi = 1/2,
%! ## keep 1 entry of e. Step 1: x = soft([1.5; 2], 0.5) = [1; 1.5],
%! ## e = keep1([1.5; 2]) = [0; 2], residual [2; 0.5]. Step 2:
%! ## x = soft([2; 1.75], 0.5) = [1.5; 1.25], e = keep1([1; 2.25]) = [0; 2.25].
%! x = zeros (2, 1);  e = zeros (2, 1);
%! ovra_mex (eye (2), [3; 4], x, e, false (0, 0), 1, 1, 2, 0, "mterm", 0.5, false);
%! assert (x, [1.5; 1.25]);
%! assert (e, [0; 2.25]);

%!test
%! ## The result goes into x and e as passed, and x is the output: every
%! ## variable sharing their data sees it.
%! x = zeros (2, 1);  e = zeros (2, 1);  x_shared = x;  e_shared = e;
%! out = ovra_mex (eye (2), [3; 4], x, e, false (0, 0), 1, [4, 4], 1, 0, "hard",
%!                 0.5, false);
%! assert ([x, e, out, x_shared, e_shared], [1, 0, 1, 1, 0; 1.5, 2, 1.5, 1.5, 2]);

%!test
%! ## A refused call changes nothing: x passed as e too (the last check of
%! ## all), or a y of the wrong height.
%! x = zeros (2, 1) + [1; 2];  e = zeros (2, 1) + [3; 4];
%! fail ("ovra_mex (eye (2), [3; 4], x, x, false (0, 0), 1, 1, 2, 0, 'mterm', 0.5, false)",
%!       "ovra requires that x and e share no memory with other inputs.");
%! fail ("ovra_mex (eye (2), [3; 4; 5], x, e, false (0, 0), 1, 1, 2, 0, 'mterm', 0.5, false)",
%!       "A and y have incompatible sizes.");
%! assert (x, [1; 2]);
%! assert (e, [3; 4]);

%!error <ovra requires exactly twelve inputs.> ovra_mex (eye (2), [3; 4])

%!demo
%! ## Two outliers in a signal of ten, found by keeping the 2 largest errors.
%! A = [eye(5); eye(5)];  y = A * [1; 0; 0; 2; 0];  y([3, 8]) += [5; -4];
%! x = zeros (5, 1);  e = zeros (10, 1);
%! ovra_mex (A, y, x, e, false (0, 0), 0.01, 2, 500, 1e-12, "mterm",
%!           1 / (norm (A)^2 + 1), false);
%! disp ([y, A*x, e])
