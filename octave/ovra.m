function [x, e, info] = ovra(A, y, varargin)
% OVRA  Sparse coding of signals with sparse outliers and missing entries.
%
%   [X, E, INFO] = OVRA(A, Y, 'Lambda1', L1, 'Count', C, ...)
%   [X, E, INFO] = OVRA(A, Y, 'Lambda1', L1, 'Threshold', T, ...)
%   [X, E, INFO] = OVRA(A, Y, 'Lambda1', L1, 'ResidualCut', C, ...)
%
%   splits the signals Y (M-by-K, one per column) into A*X, a sparse
%   combination of the N columns of the dictionary A (M-by-N), plus a sparse
%   error E (M-by-K) that takes up the outliers, fitting only the entries
%   of Y that the mask includes. It runs the proximal-gradient iterations
%   of ovra_mex on the data term
%
%       fval = 1/2 * || IND .* (Y - A*X - E) ||_F^2
%
%   and lowers the objective
%
%       F = fval + Lambda1*sum(abs(X(:)))
%             (+ sum over k of lambda2(k)*nnz(E(:,k)) under 'Threshold'
%              or 'ResidualCut')
%
%   Each iteration takes one gradient step of size MI (the 'Step') on X
%   and on E from the same masked residual R = IND .* (Y - A*X - E), then
%   soft-thresholds X + MI*A'*R by Lambda1*MI and applies the rule for E
%   (below) to each column of E + MI*R; without a 'Step' it does so on
%   the problem scaled by the norm of A (see 'Step'), whatever the
%   units of A. By default the steps are taken
%   from an extrapolated point (the accelerated method, see 'Method'), and
%   the run ends once its point is certified (see 'GapTol').
%
%   X and E are new arrays: OVRA never changes its inputs (A, Y, the
%   starting values, or any variable sharing data with them).
%
% Options (names are case-insensitive, in any order; a later value of the
% same name replaces an earlier one)
%   'Lambda1'    required: weight of the sparsity of X, a number >= 0, or
%                one value per column of Y (1-by-K), column k then shrunk
%                by Lambda1(k)*MI. Not needed with 'SumToOne', where alone
%                it has no effect (with Weights it scales a cost per atom).
%                See "Choosing the parameters".
%   'NonNegative' true/false or 1/0: X >= 0; the shrinkage of v =
%                X + MI*A'*R becomes max(0, v - Lambda1*MI), entry by
%                entry (F as before: on X >= 0, sum(abs(X)) is sum(X)).
%                Default false.
%   'SumToOne'   true/false or 1/0: each column of X lies on the simplex
%                (entries >= 0 that sum to one), the fully constrained
%                model of unmixing, where X holds abundances: each step
%                projects X + MI*A'*R onto it, column by column, and a
%                column already on it stays as it is, bit for bit.
%                Lambda1 alone has no effect there (every column's
%                sum(abs(X)) is 1), and F is fval (plus the term of E).
%                With Weights, Lambda1*Weights is a cost per atom: each
%                step projects X + MI*A'*R - Lambda1*MI*Weights, and F
%                takes Lambda1*sum(Weights .* X) per column. One of the two
%                alone warns (ovra:lambda1Ignored) and is ignored. The
%                problem is solved as given, unscaled. Default false.
%   'Weights'    N-by-1, finite real numbers >= 0: penalty factors, one per
%                column of A (atom). Row n of X is shrunk by
%                Lambda1*MI*Weights(n), and F takes
%                Lambda1*sum(Weights .* abs(X)) per column: 0 leaves the
%                atom unpenalised (a background or offset term), larger
%                values discourage it. Default: all ones.
%   'Count'      the keep-m rule on E: keeps this many entries of each
%                column of E + MI*R, those of largest magnitude, and clears
%                the others. A scalar or one value per column of Y (1-by-K),
%                whole numbers >= 0. 'Count', 0 is the masked Lasso
%                (E stays 0). Without a 'Step', X0 or E0, and under the
%                accelerated method, the run starts staged (see 'Start'). A count that reaches the included entries
%                of a column warns (ovra:countAboveRows): E then takes all
%                of them; it is not refused, since one count often serves
%                columns whose masks differ.
%   'Threshold'  the hard-threshold rule on E: after each step, entries
%                of E + MI*R whose magnitude is below this value are
%                cleared. So an entry joins E once its residual
%                abs(Y - A*X) reaches Threshold/MI; then it fits Y exactly
%                and stays while abs(E) reaches Threshold. A scalar or 1-by-K,
%                real numbers >= 0 (Inf clears all of E). It is passed on
%                as lambda2 = Threshold.^2 / (2*MI), so that an entry of
%                magnitude Threshold stays.
%   'ResidualCut' the same rule with a cut C on the residual: each entry
%                of E costs C^2/2 in F (lambda2 = C^2/2), so that for a
%                given X the E that lowers F most holds exactly the
%                entries whose residual abs(Y - A*X) is C or more, whatever
%                the step. OVRA passes 'Threshold' = sqrt(MI)*C: an entry
%                joins E once its residual reaches C/sqrt(MI) and stays
%                while abs(E) reaches sqrt(MI)*C (with the default MI of
%                0.45, 1.49*C and 0.67*C). From a zero start the first
%                residual is Y itself, so a cut near the noise lets E take
%                the signal: start from a masked Lasso (see "Choosing
%                the parameters"). A scalar or 1-by-K, real numbers >= 0.
%                Give exactly one of 'Count', 'Threshold', 'ResidualCut'.
%   'Mask'       M-by-K, logical or 0/1 numeric: true entries take part in
%                the fit. [] includes every entry. Default: the entries
%                where Y is not NaN (NaN marks a missing entry).
%   'Step'       MI, a number > 0, for the problem as given. Default: the
%                problem is solved with A scaled (A/s, Lambda1/s, X*s,
%                with s = n/sqrt(2) and n an estimate of norm(A) that errs
%                on the safe side) at MI = 0.45, and X returned in the
%                caller's units: X steps by 0.9/n^2 and E by 0.45, where
%                every plain step lowers F (see "Choosing the
%                parameters"); c*A with Lambda1*c then gives X/c and the
%                same E. F, INFO.objective and the rule's threshold on
%                E + MI*R are those of that scaled problem. With 'Step'
%                nothing is scaled. With 'SumToOne' (each column of X sums
%                to one, whatever the units of A) the problem is solved as
%                given, at MI = 1/(2*n^2).
%   'Method'     'accelerated' (the default) or 'plain'. The accelerated
%                method takes each step from x + b*(x - x_prev) and
%                e + b*(e - e_prev) (momentum on X and E together, with
%                the weights b of FISTA); a step that would raise F is
%                refused, the momentum reset, and a plain step taken from
%                the last point instead, so F never rises. An iteration
%                costs about as much as a plain one. 'plain' is the fixed
%                step iteration of ovra 1.1.0.
%   'MaxIter'    the largest number of iterations, a whole number from 0
%                to 2^31-1. Default 20000, a cap that a converging run
%                does not reach.
%   'GapTol'     the run ends once its point is certified: X is optimal
%                for its E to a relative duality gap of at most GapTol, and
%                E is at a fixed point of its rule. The gap is that of the
%                whole problem, summed over every column, relative to F of
%                the whole problem (all columns together, INFO.objective);
%                E's test asks that the rule applied at the point move E by
%                at most GapTol times max(abs(E(:))) and keep its support.
%                A real number >= 0 (0 turns the stop off). Default 1e-6.
%                The certificate is checked every 20 iterations and at the
%                end. What the gap means for an answer: with a relative gap
%                of 1e-6 no X gives this E an F below (1 - 1e-6)*F; with
%                F = 4900 the answer's F is within 0.0049 of the least F
%                for its E. With 'Count', 0 (E stays 0) that is the least F
%                of the problem; under a rule on E another E can give a
%                lower F (the certificate says that this E is a fixed
%                point, not the best one). The gap is formed from the dual
%                point on X's support where that can be had (N <= 1024 and
%                supports of moderate size), and is then close to the true
%                distance once X has its support; there the run also
%                refits each column on X's support (X solved with its
%                signs, E taking the residual on its own support) and ends
%                with the refitted columns once their certificate holds
%                (each then the solution for its E to rounding; the
%                refit is where the masked Lasso is the model of X, with
%                no Weights, NonNegative or SumToOne). The default 1e-6
%                guarantees 1e-6, and a larger GapTol lets F lie that far
%                above the least F. Where the supports are large (hundreds
%                of atoms a column) the gap lies well above the true
%                distance. The gap bounds F, not X: where the problem is
%                ill-conditioned X can lie further from the best X (5e-3
%                relative at a gap of 7e-7 on the benchmark's sensor
%                problem). INFO.gap,
%                INFO.worstgap (the largest gap of one column over that
%                column's F) and INFO.fixedpoint tell what was reached; a
%                run that ends on MaxIter or RelTol without the
%                certificate warns (ovra:notConverged). Under
%                'NonNegative', 'Weights' and a Lambda1 row the gap is
%                that of the model (the dual point scaled by the model's
%                constraints; an atom of weight 0, or every atom where
%                Lambda1 is 0, is projected out of it),
%                under 'SumToOne' the Frank-Wolfe gap of each column.
%   'RelTol'     a secondary stop: the run ends after the first iteration
%                whose relative change of F, abs(F_prev - F)/abs(F_prev),
%                lies below RelTol. It promises only that F has stopped
%                moving, and warns when the certificate does not hold
%                there. A real number >= 0; default 0 (off).
%   'Tol'        the run ends after the first iteration whose fval lies
%                below Tol (a real number, not NaN). Default 0: no test.
%   'X0', 'E0'   starting values (N-by-K and M-by-K, finite), for warm
%                starts. Default: zeros.
%   'Verbose'    true/false or 1/0: print a progress line every 100
%                iterations, with F, its relative change and the nonzeros
%                of X and E (see help ovra_mex). Default false.
%   'BlockSize'  the columns solved together: the columns of Y go in
%                blocks of this many (the last takes the rest), each block
%                solved by a run of its own and written into its columns of
%                X and E, one block at a time. A whole number >= 1, or Inf
%                for one block. Default: one block while X and E hold at
%                most 2^26 entries together, else blocks near 2^24 entries
%                (see "Blocks and parallel runs").
%   'Start'      'zero' (from X0 and E0), 'lasso' or 'staged'. 'lasso':
%                first the masked Lasso ('Count', 0, from X0, with the
%                same Lambda1, Method, RelTol and MaxIter), then the rule
%                from its X with E = 0 (E0 is not used). 'staged' (with
%                'Count' only): E first keeps twice the count under four
%                times Lambda1, then twice the count under Lambda1, each run to
%                a GapTol of 0.1 (where x is still too sparse to take up
%                an outlier that E has not), and the count asked from
%                there drops the smallest entries of E; without a 'Step'
%                these runs give E the step 0.7 and X 0.6/n^2. Default:
%                'staged' for a 'Count' above 0 under the accelerated
%                method without a 'Step', X0, E0 or a model of X
%                ('NonNegative', 'SumToOne', 'Weights', a Lambda1 row),
%                else 'zero'. Each run takes up to MaxIter iterations;
%                INFO.iterations counts them all.
%   'Parallel'   false (the default), true or a number of workers: the
%                blocks run on parallel workers, MATLAB's parfor or, in
%                Octave, parcellfun of the parallel package. true takes the
%                open pool (MATLAB) or a worker per processor (Octave).
%
% Outputs
%   X     N-by-K coefficients.
%   E     M-by-K error: the outliers, zero outside the entries its rule
%         keeps.
%   INFO  a struct with the fields
%           iterations  the number of iterations run;
%           fval        the data term of the returned X and E, to full
%                       precision;
%           objective   F of the returned X and E;
%           stopped     how the run ended: 'converged' (the point is
%                       certified to GapTol), 'reltol', 'tol', 'maxiter',
%                       or 'diverged';
%           gap         the relative duality gap of the returned X given E
%                       (NaN after a divergence);
%           worstgap    the largest gap of one column over its F;
%           fixedpoint  E's fixed-point test: the rule's largest move of E
%                       at the point over max(abs(E(:)));
%           supportmoves  whether the rule changes E's support there;
%           supportchanged  whether E's support changed since the
%                       previous check of the certificate;
%           certified   whether the certificate holds to GapTol;
%           restarts    the momentum steps refused (0 under 'plain');
%           relchange   the relative change of F in the last iteration
%                       (NaN when none ran);
%           method      'accelerated' or 'plain';
%           step        MI as used (0.45 without a 'Step');
%           scale       s, the factor by which A was divided (see
%                       'Step'; 1 with a 'Step');
%           lambda2     the values passed to ovra_mex: one value where
%                       every column has it, else 1-by-K;
%           start       'zero', 'lasso' or 'staged';
%           blocksize   the columns per block, as used;
%           blocks      a struct array, one element per block: columns
%                       ([first, last]), iterations, fval, objective,
%                       stopped, restarts, relchange, gap, worstgap,
%                       fixedpoint, supportchanged and certified of that
%                       block's run;
%           threads     the thread count the call used (the largest of
%                       its blocks'; see "Threads" in help ovra_mex);
%           seconds     wall-clock time of the whole call.
%         With several blocks, iterations, fval, objective and restarts
%         are the sums over the blocks, relchange the largest, and stopped
%         the first of 'diverged', 'maxiter', 'reltol', 'tol' and
%         'converged' that a block gives; gap is the blocks' gaps weighted
%         by their F, worstgap the largest, fixedpoint the largest move
%         over max(abs(E(:))), supportchanged any block's, certified every
%         block's.
%   A run whose F becomes NaN or Inf, or grows to 1000 times the least F
%   seen (a step too large), stops: X and E are the point of the least F
%   seen, the start included, INFO.stopped is 'diverged', and a warning
%   with the identifier ovra:diverged says to give a smaller 'Step'. When
%   E holds more than half of the included entries, a warning
%   ovra:largeError names the rule and its value.
%
%   The iteration of ovra 1.1.0, bit for bit: 'Method', 'plain',
%   'MaxIter', 1000, 'RelTol', 0, 'GapTol', 0.
%
% Example: robust recovery with a mask
%   Signals with missing entries, marked NaN, and a few large outliers.
%     randn('state', 1);  rand('state', 1);
%     M = 40;  N = 60;  K = 8;
%     A = randn(M, N) / sqrt(M);
%     Xtrue = full(sprandn(N, K, 0.1));
%     Etrue = zeros(M, K);                  % two outliers of 10 per signal
%     for k = 1:K, Etrue(randperm(M, 2), k) = 10; end
%     Y = A*Xtrue + Etrue;
%     Y(rand(M, K) < 0.2) = NaN;            % 20% of the entries missing
%     [X, E, info] = ovra(A, Y, 'Lambda1', 0.01, 'ResidualCut', 2);
%     norm(X - Xtrue, 'fro') / norm(Xtrue, 'fro')      % 0.034 in Octave
%   The NaN entries are left out of the fit (the default mask); E holds
%   the observed entries whose residual Y - A*X is 2 or more: here
%   exactly the 11 outliers that were observed. The run converges (info.stopped
%   is 'converged') in a few hundred iterations. When the missing entries
%   are marked by a logical array OBS (true = observed) instead, pass
%   'Mask', OBS.
%
% Example: outliers with a known count
%   With the same data, when each signal holds at most 2 outliers:
%     [X, E, info] = ovra(A, Y, 'Lambda1', 0.01, 'Count', 2);
%   E keeps 2 entries per column (relative error of X 0.040, all 11
%   outliers found); info.iterations and info.stopped tell how the run
%   ended. The plain iteration ('Method', 'plain') needs about 5000
%   iterations for these results: 1000 leave relative errors of X of 0.57
%   (the first job, with 'Step', 1/(norm(A)^2 + 1)) and 0.25.
%
% Example: fully constrained unmixing with broken bands
%   A 16-by-16 cube of 60 bands mixes four smooth spectra with abundances
%   that sum to one in each pixel; three detector bands are broken (they
%   read 5) in a fifth of the pixels. 'Count', 3 lets E take up three
%   entries of each pixel, so the broken bands do not pull the abundances.
%     rand('state', 2);  randn('state', 2);
%     B = 60;  H = 16;  W = 16;  K = H*W;          % bands, height, width
%     wl = linspace(0.4, 2.5, B)';                 % wavelengths (um)
%     A = 0.2 + 0.6*exp(-((wl - [0.6, 1.1, 1.6, 2.1])/0.35).^2);  % B-by-4
%     [u, v] = meshgrid(linspace(0, 1, W), linspace(0, 1, H));
%     S = cat(3, exp(-((u-0.2).^2 + (v-0.2).^2)/0.05), ...
%                exp(-((u-0.8).^2 + (v-0.3).^2)/0.05), ...
%                exp(-((u-0.5).^2 + (v-0.8).^2)/0.05), 0.3*ones(H, W));
%     S = S ./ sum(S, 3);                          % each pixel sums to one
%     Xtrue = reshape(S, K, 4)';                   % 4-by-K abundances
%     Y = A*Xtrue + 0.005*randn(B, K);
%     broken = [12, 13, 40];  hit = rand(1, K) < 0.2;
%     Y(broken, hit) = 5;                          % broken bands read 5
%     [X, E, info] = ovra(A, Y, 'SumToOne', true, 'Count', 3);
%     max(abs(X(:) - Xtrue(:)))                    % 0.0086
%     max(abs(sum(X, 1) - 1))                      % 4.4e-16
%     nnz(E(broken, hit)) / (3*nnz(hit))           % 1: every broken entry
%   The abundances come within 0.0086 of the truth and sum to one to
%   rounding in every pixel; E holds every broken entry; the run converges
%   in 138 iterations. Least squares, A \ Y, is off by 0.68 (the broken
%   bands pull it). imagesc(reshape(X(j, :), H, W)) shows the map of
%   endmember j.
%
% Choosing the parameters
%   Step. The data term is a function of X and E together; its gradient in
%     (X, E) is -[A'*R; R], with Lipschitz constant at most
%     norm(A)^2 + 1 (the mask only lowers it). With a step of at most
%     1/(norm(A)^2 + 1) every iteration lowers F; in the example 2.5
%     times that step diverges (info.stopped = 'diverged', ovra:diverged).
%     E moves by MI*R in an iteration, so with a 'Step' set by a large
%     norm(A) a wrongly kept entry of E leaves only slowly: without a
%     'Step', OVRA solves the problem with A scaled, so that X steps by
%     a share a/n^2 and E by a share b, and the answer does not depend on
%     the units of A (n is norm(A), or an estimate of it that errs on the
%     safe side; the same A always gives the same n; it costs about 100
%     products, which a 'Step' skips). The shrinkage of X is convex and
%     the rule on E is not, so a plain step lowers F whenever
%     a <= 2*(1 - b), whatever the rule: the shares 1/2 and 1/2 of the
%     step 1/(norm(A)^2 + 1) leave a factor 2 unused on X. The defaults
%     a = 0.9, b = 0.45 took 0.79 times the iterations of a = b = 1/2
%     (geometric mean over the benchmark's twelve problems, RelTol 1e-9;
%     at most 1.20 times on one of them); a smaller b was slower where E
%     has to move (0.8 and 0.2: 1.01; 1.6 and 0.2: 1.80), and beyond the
%     bound 1 and 1 did not converge on one of them.
%   Lambda1. With Y0 = Y and Y0(~IND) = 0 (so that NaN drops out), let
%       lmax = max(max(abs(A' * Y0)))
%     From X = 0 and E = 0 the first iteration leaves X at 0 when
%     Lambda1 >= lmax and moves it for any smaller Lambda1. Later
%     iterations keep X at 0 while max(max(abs(A'*(IND.*(Y0 - E))))) stays
%     below Lambda1 as E takes up the outliers; that usually falls, but
%     outliers that cancel in A'*Y can make it rise. When Lambda1 is
%     missing, the message gives lmax for the data. With noise of size
%     sigma, a rule to check:
%       Lambda1 = sigma*sqrt(2*log(N))*max(sqrt(sum(A.^2, 1)))/2
%     (half the size that A'*noise reaches); on jobs with known truth
%     (octave/tests/outlier_job.m) it gave the least error of X or near
%     it, where a fixed share of lmax did not: the best share was 1e-4 for
%     raw features (norm(A)^2 near M) and 0.003 to 0.01 for columns of
%     norm 1. Twice that value gave up to 1.7 times the error of X, four
%     times up to 3 times (bench/ovra_advice_bench.m).
%   ResidualCut. On those jobs (outliers of 5 to 20 and 50 to 200 noise
%     levels), a cut of a few noise levels finds the outliers once X is
%     fitted without them; from a zero start it fails (E takes the signal;
%     ovra:largeError). This loop (l1 the Lambda1 above) finds the
%     outliers and the noise together: the masked Lasso on the entries
%     not taken, the noise s from the 90th percentile of its residual
%     there (1.645 is a Gaussian's; unlike the median it follows the
%     heavier tails that coherent and overcomplete dictionaries leave),
%     and every entry whose residual reaches 3.5*s taken, until the
%     entries taken stay the same:
%       seen = ~isnan(Y);  out = false(size(Y));
%       X = ovra(A, Y, 'Lambda1', l1, 'Count', 0);
%       for pass = 1:20
%         R = Y - A*X;  a = sort(abs(R(seen & ~out)));
%         s = a(ceil(0.9*numel(a))) / 1.645;
%         taken = seen & abs(R) >= 3.5*s;
%         if isequal(taken, out), break; end
%         out = taken;
%         X = ovra(A, Y, 'Lambda1', l1, 'Count', 0, 'Mask', seen & ~out, 'X0', X);
%       end
%       E0 = zeros(size(Y));  E0(out) = R(out);
%       [X, E, info] = ovra(A, Y, 'Lambda1', l1, 'ResidualCut', 3.5*s, 'X0', X, 'E0', E0);
%     The last call starts where E holds exactly the entries whose
%     residual is 3.5*s or more and X is the masked Lasso on the others,
%     and keeps that E. Precision and recall of the outliers, means of
%     ten draws (bench/ovra_advice_bench.m), for outliers of 5 to 20 and
%     of 50 to 200: 0.99/0.95 and 0.99/1.00 (Gaussian A, N > M), 0.99/1.00
%     (raw features), 0.95/0.99 and 0.95/1.00 (1% outliers), 0.97/0.98 and
%     0.96/1.00 (coherent), 0.97/0.98 and 0.97/1.00 (overcomplete cosine);
%     the least 0.948 (Gaussian recall near 5 noise levels, where X still
%     takes up part of an outlier; precision with 1% outliers); on the
%     worst draws precision 0.84 and recall 0.91. The error of X is within
%     3% of that with the true 'Count', or lower (0.036 against 0.073 on
%     Gaussian A at 5 to 20). A cut of 3.45*s or 3.55*s takes one of them
%     below 0.95, and so does the median (0.92 precision on cosine) in
%     place of the percentile. The loop ended after 2 to 13 passes (all
%     before 20), in 1.1 to 1.8 times the seconds of the one-pass rule of
%     earlier versions ('ResidualCut', 2.5*s with 'Start', 'lasso', s =
%     1.4826*median(abs(R)) of one Lasso's residual). That rule had
%     precision 0.80 and 0.14 on cosine and recall 0.90 on Gaussian A,
%     with five times the error of X there for outliers of 50 to 200:
%     with the outliers in the fit the Lasso takes them up (on the cosine
%     dictionary its residual is below the noise) or spreads them (its
%     residual up to 2.5 times the noise), and no one factor of its s
%     serves every job. The cut of earlier versions ('Threshold', MI*C
%     now: entries join at C and stay down to MI*C) had precision 0.60 to
%     0.98 at C = 3*s of that rule, where 'ResidualCut', 3*s had 1.00, and
%     a higher recall. Such a cut C is about 'ResidualCut', C/sqrt(2) now,
%     which joins entries at the same residual.
%   Start. With 'Count' and the true count on those jobs (ten draws of
%     each), from zero X takes up an outlier through atoms that fit it
%     while E keeps a clean entry, and the rule keeps that support: a
%     local minimum of higher F. The staged start found every outlier of
%     50 to 200 noise levels on every draw of the five kinds of
%     dictionary, where a zero start found 0.92 of them (Gaussian) and
%     0.91 (overcomplete cosine, 0.81 on one draw). For outliers of 5 to
%     20 noise levels it found 0.74 (Gaussian, 0.81 from zero), 0.93
%     (cosine, 0.86), 0.90 (coherent, 0.92) and 0.99 to 1.00 on the
%     others (as from zero). All its runs together took 0.3 to 1.5 times
%     the iterations of a run from zero (bench/ovra_advice_bench.m).
%     A 'ResidualCut' near the noise needs a Lasso start ('lasso', or the
%     loop above).
%   Threshold. The rule acts on E + MI*R, not on the residual: an entry
%     that is 0 in E joins it once MI*abs(R) reaches T, that is once its
%     residual abs(Y - A*X) reaches T/MI, and an entry in E fits its entry
%     of Y exactly and stays while abs(E) >= T. For a cut r on the
%     residual give 'ResidualCut', r (that is T = sqrt(MI)*r). In the
%     example with 'Step', 1/(norm(A)^2 + 1) = 0.17, a Threshold of 5
%     admits only residuals above 29 and finds none of the outliers of 10
%     (relative error of X above 5), while 5*MI finds all of them (0.034).
%   Count. When the number of outliers per signal is known, 'Count' keeps
%     exactly that many entries of E per column (ties go to the lower
%     rows). The entries kept fit Y exactly, so a count a little too
%     large costs those entries of data, and a count too small leaves
%     outliers in the fit of X.
%   GapTol, RelTol and Method. The accelerated method lowers F much faster
%     than the plain one: on the problems of the benchmark
%     (bench/README.md) it comes within 1e-6 of the best F known in tens
%     to a few thousand iterations (4,000 on the hyperspectral-like
%     threshold problem), where 20,000 plain iterations may still be
%     1e-3 or more above it. The default GapTol of 1e-6 ends it once the
%     certificate holds (see bench/certificate_ab.md for its seconds
%     against the former default, RelTol 1e-9, which ended up to 3e-6
%     above the least F without saying so), and under 'plain' 20,000
%     iterations rarely reach it (the warning then says so). Under a rule
%     on E, which is not convex, the certified point may
%     be another local minimum (2e-3 above the best F on one random
%     problem, where the plain method found the lower one). RelTol stops
%     when F has stopped moving, which can be on a plateau: on the
%     face-like problem of the benchmark, with 'ResidualCut', 1e-8 ended
%     5e-4 above the best F. A warm start (X0, E0) starts without
%     momentum.
%   Tol. An absolute bound on fval. The true X and E leave a data term of
%     about 1/2*sigma^2*n for noise of size sigma on n included entries;
%     the solution of the problem lies below that for small Lambda1 (the
%     fit takes up part of the noise) and above it for large Lambda1 (the
%     shrinkage of X). fval falls fast in the first iterations, while X is
%     still far from sparse, so a Tol near 1/2*sigma^2*n can end a run
%     early (in the example with 0.01*randn(M, K) added to Y, Lambda1 =
%     0.001 and either rule, within 90 iterations and with a relative
%     error of X above 2) or never. Keep Tol = 0 and let GapTol end the
%     run, or choose Tol well below what the data allow, and read
%     info.stopped.
%   Verbose. The seconds of a progress line are wall-clock time since the
%     previous line (or the start), as is info.seconds for the whole call.
%   NaN. OVRA refuses NaN and Inf in A, X0 and E0, and in the entries of
%     Y that the mask includes; the default mask leaves out every NaN of
%     Y, and the copy of Y passed to ovra_mex holds 0 wherever the mask
%     leaves an entry out. (ovra_mex takes NaN silently: a NaN that
%     reaches X after the step becomes 0; see help ovra_mex.)
%   Sharing. No variable of the caller changes, whatever shares data with
%     it (plain copies, X0(:,:), reshape, a literal in a function).
%     Calling ovra_mex directly writes into the arrays passed.
%
% Blocks and parallel runs
%   Each column of Y is a problem of its own given A; only Tol, GapTol,
%   RelTol and the accelerated method's restarts, which look at F of all
%   columns together, join them.
%   Blocks make a large call fit in memory and let it run on several
%   processes or machines. Memory: X and E, plus one block's copies and work
%   memory at a time (in parallel, one wave of blocks: twice as many as
%   workers), where one call takes two to three times X and E more. The
%   default 'BlockSize' depends on the sizes alone, never on the workers or
%   the machine: one block while (M + N)*K <= 2^26 (X and E within 512 MiB),
%   so that such calls run as one call of ovra_mex; above, the fewest
%   blocks of equal size with at most max(1, floor(2^24/(M + N))) columns
%   each (about 128 MiB of X and E a block; 33554 columns at M + N = 500),
%   large enough that what each call costs beyond its iterations is small.
%   Stop rules. MaxIter holds for each block. Tol: each block ends on its
%     own share of Tol, in proportion to the entries the mask includes in
%     it, and one call ends when the fval of all columns together lies
%     below Tol, so a blocked run with Tol is not the same as one call.
%     GapTol, RelTol and the restarts of the accelerated method go by the
%     F of each block (each block certifies its own columns), so a blocked
%     run of that method is not the same as one call either ('Method',
%     'plain' with 'RelTol', 0 and 'GapTol', 0 is). INFO.blocks tells how
%     each block ended.
%   Bits. A block gives the same bits whether it runs in sequence, in
%     parallel, on any number of workers or in any order, for the same
%     'BlockSize', as long as it runs on the same threads: the parallel
%     workers run each block on one thread (the BLAS's and ovra_mex's), and
%     with a BLAS whose rounding depends on its thread count (OpenBLAS, MKL)
%     a run in sequence gives their bits when it has one thread too
%     (OPENBLAS_NUM_THREADS=1 or OVRA_NUM_THREADS=1 with maxNumCompThreads(1)
%     in MATLAB). Against one
%     call: under a BLAS that rounds each column alike for any number of
%     columns (the reference BLAS), blocks give the bits of one call; under
%     OpenBLAS or MKL they may differ from it in the last bits, as results
%     do between BLAS thread counts.
%   Octave. 'Parallel' runs the blocks with parcellfun of the parallel
%     package (Debian: apt-get install octave-parallel; elsewhere
%     pkg install -forge parallel); OVRA loads it. Each child process gives
%     its BLAS one thread (OPENBLAS_NUM_THREADS, OMP_NUM_THREADS and
%     MKL_NUM_THREADS set to 1) and ovra_mex one (OVRA_NUM_THREADS=1, for
%     each block), so 'Parallel', true runs one child per processor and a
%     smaller number of workers leaves processors idle. Children read the BLAS's settings
%     once, when they start: those running with others (started before, by
%     anyone) are restarted. The children stay for later calls;
%     parcellfun_set_nproc(0) ends them. A travels to each child once per
%     wave of blocks. Ctrl-C ends a parallel call as it ends any call (a
%     try/catch does not take it for an error), whether it reaches Octave
%     alone or its children too; the children are then ended, and the next
%     call starts new ones.
%   MATLAB. 'Parallel' runs the blocks in a parfor loop (Parallel Computing
%     Toolbox), the blocks as sliced cell arrays and A broadcast once to each
%     worker. Each block runs on one thread (maxNumCompThreads(1),
%     OVRA_NUM_THREADS=1), so that workers do not oversubscribe the cores
%     and the bits do not depend on the pool. Without the toolbox or a
%     pool the loop runs in this MATLAB, one block after another on one
%     thread, with the same bits (use 'Parallel', false there for speed).
%     On a cluster: open a pool on it first, with the cluster profile your
%     administrator gives (MATLAB Job Scheduler or a scheduler of the
%     toolbox, with their own security), and make ovra_blocks.m and the
%     plug-in reachable by the workers, then call with 'Parallel', true:
%       pool = parpool('MyCluster', 64);
%       addAttachedFiles(pool, {'ovra_blocks.m', which('ovra_mex')});
%       [X, E, info] = ovra(A, Y, 'Lambda1', l1, 'Count', 2, 'Parallel', true);
%     (or put the folder of ovra on a file system that the workers share and
%     addpath it there, e.g. with parfevalOnAll(pool, @addpath, 0, folder)).
%   Failures. A block that fails ends the call with "ovra: block B of NB
%     (columns I to J) failed: " and the block's own message and identifier
%     (ovra:blockFailed when it has none); a worker that ends without a
%     result (killed, out of memory) ends it with ovra:workerFailed. X and
%     E are then not returned, and the inputs are as they were.
%
% Messages
%   Every refusal ends the call with a one-line message that starts with
%   "ovra: " and names what was wrong, and an identifier for catch blocks
%   (err.identifier):
%     ovra:notEnoughInputs  A or Y missing
%     ovra:badInput         A or Y not a real numeric matrix with entries
%     ovra:badSize          sizes that do not fit (the sizes are given),
%                           also a Count, Threshold or ResidualCut of
%                           neither 1 nor K values (or a Lambda1 row),
%                           Weights not N-by-1
%     ovra:unknownOption    an option name that is unknown or not text
%     ovra:missingValue     an option name without a value
%     ovra:ruleChoice       more than one of 'Count', 'Threshold' and
%                           'ResidualCut', or none
%     ovra:missingLambda1   no 'Lambda1'
%     ovra:badValue         an option value of the wrong kind or range
%                           (non-finite Lambda1 or Step, a Count that is
%                           not a whole number, negative, NaN or infinite
%                           Weights, ...), or A or Y too large in scale
%                           (the sums of squares would overflow)
%     ovra:nonFinite        NaN or Inf in A, X0, E0, or in Y where the
%                           mask includes the entry
%     ovra:noParallel       'Parallel' in Octave without the parallel
%                           package (the message says how to install it)
%   'SumToOne' with Lambda1 or Weights alone gives the warning
%   ovra:lambda1Ignored.
%   and a run in blocks that fails ends with the block's own identifier,
%   ovra:blockFailed or ovra:workerFailed (see "Blocks and parallel runs").
%   For example
%     try
%       x = ovra(A, Y, 'Lambda1', 0.1);
%     catch err
%       if strcmp(err.identifier, 'ovra:ruleChoice'), ... end
%     end
%
%   OVRA runs in GNU Octave and MATLAB alike and calls the compiled
%   plug-in ovra_mex; help ovra_mex has the solver's full contract.
%   Threads: a large problem takes no more threads than the machine can
%   give when the call starts (its processors, less the runnable threads
%   of other processes), with the host's BLAS held at that count for the
%   call (OpenBLAS in Octave, maxNumCompThreads in MATLAB) and given its
%   own count back after; info.threads and the progress lines give the
%   count. OVRA_NUM_THREADS, a count for OpenBLAS (OPENBLAS_NUM_THREADS,
%   OMP_NUM_THREADS) or OVRA_DYNAMIC=0 turns this off. The solver's own
%   count never changes the result, but OpenBLAS's products round by
%   their thread count, so the last bits of X and E may depend on the
%   load (up to about 1e-14 relative in X under OpenBLAS or MKL); for
%   runs that repeat bit for bit set OVRA_NUM_THREADS and
%   OPENBLAS_NUM_THREADS, or OVRA_DYNAMIC=0 (see "Threads" in help
%   ovra_mex; where the BLAS cannot be held it keeps its own count).
%
% See also ovra_mex, ovra_demo.
%
% ovra version 1.2.0, BSD 3-Clause licence.

% Written in the language that GNU Octave and MATLAB share.
started = tic();
if nargin < 2
  fail('ovra:notEnoughInputs', ...
       'ovra: A and y are required: ovra(A, y, ''Lambda1'', l1, ''Count'', m) or ''Threshold'', t.');
end
A = data_matrix(A, 'A');
y = data_matrix(y, 'y');
[M, N] = size(A);
K = size(y, 2);
if size(y, 1) ~= M
  fail('ovra:badSize', sprintf('ovra: A is %s and y is %s; y must have as many rows as A (%d).', ...
       size_text(A), size_text(y), M));
end
opt = options(varargin);

% The values, each checked as soon as it is read.
lambda1 = [];
if isfield(opt, 'lambda1')
  lambda1 = lambda1_value(opt.lambda1, K);
end
[nonnegative, sumtoone, weights] = model_values(opt, N);
step = [];
if isfield(opt, 'step')
  step = number(opt.step, 'Step', true);
end
maxiter = 20000;
if isfield(opt, 'maxiter')
  maxiter = opt.maxiter;
  if ~real_scalar(maxiter) || ~(maxiter >= 0 && maxiter <= 2147483647 && maxiter == fix(maxiter))
    fail('ovra:badValue', sprintf('ovra: ''MaxIter'' must be a whole number from 0 to 2147483647; it is %s.', ...
         describe(maxiter)));
  end
  maxiter = double(maxiter);
end
tol = 0;
if isfield(opt, 'tol')
  tol = opt.tol;
  if ~real_scalar(tol) || isnan(tol)
    fail('ovra:badValue', sprintf('ovra: ''Tol'' must be a real number (not NaN); it is %s.', describe(tol)));
  end
  tol = double(tol);
end
method = 'accelerated';
if isfield(opt, 'method')
  method = opt.method;
  if isa(method, 'string') && numel(method) == 1
    method = char(method);
  end
  if ~ischar(method) || size(method, 1) ~= 1 || ~any(strcmpi(method, {'accelerated', 'plain'}))
    fail('ovra:badValue', sprintf('ovra: ''Method'' must be ''accelerated'' or ''plain''; it is %s.', ...
         describe(method)));
  end
  method = lower(method);
end
reltol = tolerance_option(opt, 'reltol', 'RelTol', 0);
gaptol = tolerance_option(opt, 'gaptol', 'GapTol', 1e-6);
verbose = false;
if isfield(opt, 'verbose')
  verbose = opt.verbose;
  if ~real_scalar(verbose) || ~(verbose == 0 || verbose == 1)
    fail('ovra:badValue', sprintf('ovra: ''Verbose'' must be true, false, 1 or 0; it is %s.', describe(verbose)));
  end
  verbose = logical(verbose);
end
% The columns of a block, and the parallel workers (0: blocks run here).
if isfield(opt, 'blocksize')
  blocksize = opt.blocksize;
  if ~real_scalar(blocksize) || ~(blocksize >= 1 && blocksize == fix(blocksize))
    fail('ovra:badValue', sprintf('ovra: ''BlockSize'' must be a whole number >= 1 (or Inf); it is %s.', ...
         describe(blocksize)));
  end
  blocksize = min(double(blocksize), K);
else
  blocksize = default_blocksize(M, N, K);
end
workers = 0;
if isfield(opt, 'parallel')
  workers = parallel_workers(opt.parallel);
end
start = '';
if isfield(opt, 'start')
  start = one_of(opt.start, 'Start', {'zero', 'lasso', 'staged'});
end
% Fresh arrays of their own: ovra_mex writes its result into them.
if isfield(opt, 'x0')
  x = start_value(opt.x0, 'X0', N, K, 'N-by-K (columns of A by columns of y)');
else
  x = zeros(N, K);
end
if isfield(opt, 'e0')
  e = start_value(opt.e0, 'E0', M, K, 'M-by-K (the size of y)');
else
  e = zeros(M, K);
end
has_count = isfield(opt, 'count');
has_threshold = isfield(opt, 'threshold');
has_cut = isfield(opt, 'residualcut');
if has_count
  count = per_column(opt.count, 'Count', K);
  if ~all(isfinite(count) & count >= 0 & count == fix(count))
    fail('ovra:badValue', sprintf('ovra: ''Count'' must hold whole numbers >= 0; it holds %s.', ...
         describe(count(find(~(isfinite(count) & count >= 0 & count == fix(count)), 1)))));
  end
end
if has_threshold
  threshold = per_column(opt.threshold, 'Threshold', K);
  if ~all(threshold >= 0)
    fail('ovra:badValue', sprintf('ovra: ''Threshold'' must hold real numbers >= 0; it holds %s.', ...
         describe(threshold(find(~(threshold >= 0), 1)))));
  end
end
if has_cut
  cut = per_column(opt.residualcut, 'ResidualCut', K);
  if ~all(cut >= 0)
    fail('ovra:badValue', sprintf('ovra: ''ResidualCut'' must hold real numbers >= 0; it holds %s.', ...
         describe(cut(find(~(cut >= 0), 1)))));
  end
end
if has_count + has_threshold + has_cut > 1
  fail('ovra:ruleChoice', ...
       'ovra: give either ''Count'' or ''Threshold'' (or ''ResidualCut'') for the rule on e, only one of them.');
end
if ~has_count && ~has_threshold && ~has_cut
  fail('ovra:ruleChoice', ...
       ['ovra: give the rule on e: ''Count'', m (keep the m largest entries of each column), ''Threshold'', t ' ...
        '(clear entries below t) or ''ResidualCut'', c (take entries whose residual reaches c).']);
end

% The mask: entries of y that take part in the fit.
if isfield(opt, 'mask') && (isnumeric(opt.mask) || islogical(opt.mask)) && isequal(size(opt.mask), [0, 0])
  ind = true(M, K);
elseif isfield(opt, 'mask')
  ind = mask_value(opt.mask, M, K);
else
  ind = ~isnan(y);
end
where = find(ind & ~isfinite(y), 1);
if ~isempty(where)
  if isfield(opt, 'mask')
    hint = 'leave it out with the Mask (by default the mask leaves out every NaN of y).';
  else
    hint = 'y must be finite wherever the mask includes it (the default mask leaves out only NaN).';
  end
  fail('ovra:nonFinite', sprintf('ovra: %s is %s and the mask includes it; %s', ...
       position('y', size(y), where), describe(y(where)), hint));
end
where = find(~isfinite(A), 1);
if ~isempty(where)
  fail('ovra:nonFinite', sprintf('ovra: %s is %s; A must hold finite numbers.', ...
       position('A', size(A), where), describe(A(where))));
end
% The objective must stay finite: from the start, where fval is half the
% sum of squares of y in the fit, every run that does not diverge lowers it.
% A factor of 4 to spare keeps the solver's sums of squares from overflow.
scale = fit_norm(y, ind);
if scale > sqrt(realmax) / 2
  fail('ovra:badValue', sprintf(['ovra: y is too large in scale: the norm of its entries in the fit is about ' ...
       '%.3g, whose square overflows; scale y down (by 1e-100, say), and Lambda1, Threshold or ResidualCut, ' ...
       'X0 and E0 with it (Tol by its square).'], scale));
end
% The solver never reads an excluded entry; its copy holds 0 there. Blocks
% clear their own columns, so that y is not copied whole.
blocked = blocksize < K || workers > 0;
if (~blocked || isempty(lambda1)) && ~all(ind(:))
  y(~ind) = 0;
end
lambda1_given = ~isempty(lambda1);
if isempty(lambda1) && sumtoone
  lambda1 = 0;
end
if isempty(lambda1)
  lmax = max(abs(reshape(A' * y, [], 1)));
  fail('ovra:missingLambda1', sprintf(['ovra: ''Lambda1'' is required; x stays zero from the first iteration ' ...
       'for Lambda1 >= max(abs(A''*(ind.*y))) = %.6g here, so start with about 0.001 to 0.1 times that.'], lmax));
end

% The products here and in ovra_mex run on as many BLAS threads as the
% machine can give now; the BLAS gets its own count back however the call
% ends.
if M * N * K >= 2^18
  [~, blas_saved] = ovra_mex('threads');
  blas_back = onCleanup(@() ovra_mex('threads', blas_saved));
end
% Without a 'Step', the problem solved is the one with A scaled by s (A/s,
% Lambda1/s, x*s): the same F as a function of the point, whatever the
% units of A. x then steps by x_share/norm(A)^2 and e by e_share, where
% each plain step lowers F while x_share <= 2*(1 - e_share) (x's shrinkage
% is convex, e's rule is not).
x_share = 0.9;
e_share = 0.45;
scale = 1;
% From zero, on the problem scaled and under the accelerated method, a
% count starts staged, unless x has another model.
modelled = nonnegative || sumtoone || ~isempty(weights) || numel(lambda1) > 1;
if isempty(start)
  start = 'zero';
  if isempty(step) && strcmp(method, 'accelerated') && has_count && any(count > 0) && ~modelled && ...
     ~isfield(opt, 'x0') && ~isfield(opt, 'e0')
    start = 'staged';
  end
end
if isempty(step)
  [s, whole] = norm_from_below(A);
  if whole
    s = s * (1 + 1e-12);
  else
    s = s * 1.01;
  end
  if ~isfinite(s)
    fail('ovra:badValue', sprintf(['ovra: A is too large in scale: norm(A) overflows; ' ...
         'scale A and y down (by 1e-100, say) or give ''Step''.']));
  end
  step = 1;
  if s > 0 && sumtoone
    % Each column of x sums to one whatever the units of A, so the problem
    % is solved as given, at the step of x and e alike at norm 1.
    step = 0.5 / s^2;
  elseif s > 0
    scale = s * sqrt(e_share / x_share);
    A = A / scale;
    lambda1 = lambda1 / scale;
    x = x * scale;
    step = e_share;
  end
end
% A count that reaches the included entries of a column gives e all of them.
if has_count
  rows_in = sum(ind, 1);
  over = find(count >= rows_in & count > 0, 1);
  if ~isempty(over)
    warning('ovra:countAboveRows', ['ovra: ''Count'' is %d for column %d of y, which has %d included ' ...
            'entries: e takes all of them and x fits nothing there.'], count(over), over, rows_in(over));
  end
end
% The two-stage start: the masked Lasso ('Count', 0) on the problem as
% solved, then the rule from its x.
start_iterations = 0;
if strcmp(start, 'lasso')
  stage = {'Lambda1', lambda1, 'Count', 0, 'Step', step, 'Method', method, 'RelTol', reltol, ...
           'MaxIter', maxiter, 'X0', x, 'Mask', ind, 'BlockSize', blocksize, 'Parallel', workers, ...
           'Verbose', verbose, 'NonNegative', nonnegative, 'SumToOne', sumtoone};
  if ~isempty(weights)
    stage = [stage, {'Weights', weights}];
  end
  [x, ~, first] = ovra(A, y, stage{:});
  start_iterations = first.iterations;
  e = zeros(M, K);
end
% The staged start of a count: e first keeps twice the count under four
% times Lambda1, where x is too sparse to take up an outlier that e has not, then
% twice the count under Lambda1, each to a loose certificate; the count
% asked then drops the smallest entries of e. On the scaled problem the
% stages give e the larger step (0.7, x 0.6, where plain steps still lower
% F), which finds outliers near the noise more often.
if strcmp(start, 'staged') && has_count
  wide = max(count, min(2 * count, rows_in - 1));
  [r, stage_step] = deal(1, step);
  if scale ~= 1
    [r, stage_step] = deal(sqrt(e_share / x_share / (0.7 / 0.6)), 0.7);
  end
  quiet = [warning('off', 'ovra:notConverged'), warning('off', 'ovra:countAboveRows'), ...
           warning('off', 'ovra:largeError')];
  restore = onCleanup(@() warning(quiet));
  x = x / r;
  A_stage = r * A;
  mask = ind;
  if all(ind(:))
    mask = false(0, 0);
  end
  for factor = [4, 1]
    if blocked
      stage = {'Lambda1', factor * r * lambda1, 'Count', wide, 'Step', stage_step, 'Method', method, ...
               'GapTol', 0.1, 'RelTol', reltol, 'MaxIter', maxiter, 'X0', x, 'E0', e, 'Mask', ind, ...
               'BlockSize', blocksize, 'Parallel', workers, 'Verbose', verbose};
      [x, e, first] = ovra(A_stage, y, stage{:});
      start_iterations = start_iterations + first.iterations;
    else
      % One call: its x and e are this call's own arrays, written in place.
      [x, stats] = ovra_mex(A_stage, y, x, e, mask, factor * r * lambda1, wide, maxiter, 0, 'mterm', ...
                            stage_step, verbose, struct('method', method, 'reltol', reltol, 'gaptol', 0.1));
      start_iterations = start_iterations + stats(1);
    end
  end
  clear A_stage;
  x = x * r;
  clear restore;
end
if has_count
  lambda2 = count;
  approache = 'mterm';
else
  % The cut c weighs each entry of e by c^2/2 in F, so that for a given x
  % the e that lowers F most holds exactly the residuals of c or more.
  if has_cut
    threshold = sqrt(step) * cut;
  end
  lambda2 = weights_for(threshold, step);
  approache = 'hard';
end
included = nnz(ind);
if all(ind(:))
  ind = false(0, 0);
end

edges = [0:blocksize:K-1, K];
% Every refusal has passed: the warning of options that have no effect. On
% the simplex Lambda1 weighs x only through Weights (a linear cost).
if sumtoone && lambda1_given ~= ~isempty(weights)
  if lambda1_given
    what = ['''Lambda1'' has no effect with ''SumToOne'' without ''Weights'' (every column of X ' ...
            'sums to one, so sum(abs(X)) does not change)'];
  else
    what = '''Weights'' have no effect with ''SumToOne'' without ''Lambda1'' (the cost is Lambda1*Weights''*X)';
  end
  warning('ovra:lambda1Ignored', 'ovra: %s; ignored.', what);
end
settings = struct('method', method, 'reltol', reltol, 'gaptol', gaptol);
% The modelling options, only where given: without them the call is as it was.
if nonnegative
  settings.nonnegative = true;
end
if sumtoone
  settings.sumtoone = true;
end
if ~isempty(weights)
  settings.weights = weights;
end
row = numel(lambda1) > 1;
if row
  settings.lambda1 = lambda1;
  lambda1 = 0;
end
if ~blocked
  [x, stats] = ovra_mex(A, y, x, e, ind, lambda1, lambda2, maxiter, tol, approache, step, verbose, settings);
else
  % Block b holds the columns edges(b)+1 to edges(b+1); a wave of blocks
  % goes to the engine at a time and is written into x and e on return.
  nb = numel(edges) - 1;
  tols = tol_shares(tol, ind, edges, M);
  [engine, workers, wave] = engine_for(workers, nb);
  job = struct('A', A, 'lambda1', lambda1, 'maxiter', maxiter, 'approache', approache, ...
               'step', step, 'verbose', verbose && workers == 0, 'more', {{settings}});
  stats = [];
  for first = 1:wave:nb
    batch = first:min(first + wave - 1, nb);
    blocks = cell(1, numel(batch));
    for i = 1:numel(batch)
      cols = edges(batch(i))+1:edges(batch(i)+1);
      part = ind;
      if ~isempty(ind)
        part = ind(:, cols);
      end
      blocks{i} = struct('y', y(:, cols), 'x', x(:, cols), 'e', e(:, cols), 'ind', part, ...
                         'lambda2', lambda2(cols), 'tol', tols(batch(i)));
      if row
        blocks{i}.lambda1 = settings.lambda1(cols);
      end
    end
    if verbose && workers == 0
      fprintf('  Block %d of %d, columns %d to %d\n', first, nb, edges(first)+1, edges(first+1));
    end
    outs = ovra_blocks(engine, job, blocks, workers);
    blocks = [];
    for i = 1:numel(batch)
      b = batch(i);
      if ~isempty(outs{i}.failure)
        block_failed(b, nb, edges, outs{i}.failure);
      end
      cols = edges(b)+1:edges(b+1);
      x(:, cols) = outs{i}.x;
      e(:, cols) = outs{i}.e;
      stats(b, :) = outs{i}.stats;
      outs{i} = [];
    end
    if verbose && workers > 0
      fprintf('  Blocks %d to %d of %d done (%.1f s)\n', batch(1), batch(end), nb, toc(started));
    end
  end
end
if scale ~= 1
  x = x / scale;
end
[blocks, stopped, cert] = block_outcomes(stats, edges, e, gaptol);
if strcmp(stopped, 'diverged')
  warning('ovra:diverged', ['ovra: the run diverged (its objective grew without bound) after %d iterations; ' ...
          'x and e are the point of the least objective seen, the start included. Give a smaller ''Step'' (%.3g was used).'], ...
          sum(stats(:, 1)), step);
end
if nnz(e) > included / 2 && ~strcmp(stopped, 'diverged')
  if has_count
    rule = sprintf('''Count'' %s', per_column_text(count));
  elseif has_cut
    rule = sprintf('''ResidualCut'' %s', per_column_text(cut));
  else
    rule = sprintf('''Threshold'' %s', per_column_text(threshold));
  end
  warning('ovra:largeError', ['ovra: e holds %d of the %d included entries, more than half, under %s: ' ...
          'a cut below the residuals of the clean entries lets e take the signal; raise it, or start ' ...
          'from a masked Lasso (''Start'', ''lasso'').'], nnz(e), included, rule);
end
shown = lambda2;
if ~isempty(lambda2) && all(lambda2 == lambda2(1))
  shown = lambda2(1);
end
info = struct('iterations', start_iterations + sum(stats(:, 1)), 'fval', sum(stats(:, 2)), 'objective', sum(stats(:, 3)), ...
              'stopped', stopped, 'restarts', sum(stats(:, 4)), 'relchange', max(stats(:, 5)), ...
              'method', method, 'step', step, 'scale', scale, 'lambda2', shown, 'start', start, ...
              'blocksize', blocksize, ...
              'blocks', blocks, 'threads', max(stats(:, 7)), 'seconds', toc(started));
for f = fieldnames(cert)'
  info.(f{1}) = cert.(f{1});
end
if any(strcmp(stopped, {'maxiter', 'reltol'}))
  not_converged(stopped, info, gaptol);
end
end


% A tolerance option: a real number >= 0, or the default where it is not
% given.
function v = tolerance_option(opt, field, name, default)
v = default;
if isfield(opt, field)
  v = opt.(field);
  if ~real_scalar(v) || ~(v >= 0)
    fail('ovra:badValue', sprintf('ovra: ''%s'' must be a real number >= 0; it is %s.', name, describe(v)));
  end
  v = double(v);
end
end

% The warning of a run that ended on MaxIter or RelTol without the
% certificate, with what it reached and what to try.
function not_converged(stopped, info, gaptol)
way = 'MaxIter';
if strcmp(stopped, 'reltol')
  way = 'RelTol';
end
moving = '';
if info.supportmoves
  moving = '; e''s support still moves';
end
warning('ovra:notConverged', ['ovra: the run ended on %s after %d iterations without a certificate ' ...
        'of convergence: the relative duality gap of x is %.1e (GapTol %.1e) and e''s fixed-point test ' ...
        '%.1e%s. x and e are the last point, not certified; try a larger ''MaxIter'', ' ...
        '''Method'', ''accelerated'' (if it was plain), or, where the model allows, a larger ' ...
        '''Lambda1'' (a sparser x is certified sooner).'], way, info.iterations, info.gap, gaptol, ...
        info.fixedpoint, moving);
end

% The 2-norm of the entries of y that the mask includes, without overflow,
% some columns at a time so that y is not copied whole.
function s = fit_norm(y, ind)
[M, K] = size(y);
if all(ind(:))
  s = norm(y(:));
  return;
end
s = 0;
width = max(1, floor(2^20 / M));
for first = 1:width:K
  cols = first:min(first + width - 1, K);
  part = y(:, cols);
  part(~ind(:, cols)) = 0;
  s = hypot(s, norm(part(:)));
end
end

% Columns per block by default, from the sizes alone: one block while x and
% e hold at most 2^26 entries together (512 MiB), else the fewest blocks of
% equal size with at most 2^24 entries (128 MiB) of x and e each.
function b = default_blocksize(M, N, K)
if (M + N) * K <= 2^26
  b = K;
else
  b = ceil(K / ceil(K / max(1, floor(2^24 / (M + N)))));
end
end

% The number of workers that 'Parallel' asks for: 0 (false), Inf (true, as
% many as there are) or a whole number. In Octave the parallel package must
% be there; it is loaded when it is installed.
function workers = parallel_workers(v)
if ~real_scalar(v) || ~(v >= 0 && v == fix(v))
  fail('ovra:badValue', sprintf('ovra: ''Parallel'' must be true, false or a number of workers; it is %s.', ...
       describe(v)));
end
workers = double(v);
if islogical(v) && v
  workers = Inf;
end
if workers > 0 && exist('OCTAVE_VERSION', 'builtin') ~= 0 && exist('parcellfun') ~= 2
  if isempty(pkg('list', 'parallel'))
    fail('ovra:noParallel', ['ovra: ''Parallel'' runs on the parallel package in Octave, and it is not ' ...
         'installed: install it (on Debian: apt-get install octave-parallel; elsewhere: ' ...
         'pkg install -forge parallel) or leave out ''Parallel''.']);
  end
  pkg('load', 'parallel');
end
end

% The engine for workers, how many it runs on and how many blocks go to it
% at a time: in sequence one; else twice as many as workers, so that each
% has a second block while the slowest finishes.
function [engine, workers, wave] = engine_for(workers, nb)
if workers == 0
  engine = 'sequence';
  wave = 1;
  return;
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  engine = 'parcellfun';
  workers = min(workers, nproc('current'));
else
  engine = 'parfor';
  if workers == Inf
    % The pool that is open, or the one that MATLAB opens by its
    % preferences; without one (or without the toolbox) parfor runs here.
    pool = [];
    if exist('gcp') ~= 0
      pool = gcp();
    end
    workers = 0;
    if ~isempty(pool)
      workers = pool.NumWorkers;
    end
  end
end
wave = min(nb, max(1, 2 * workers));
end

% Each block's share of Tol, in proportion to the entries the mask includes
% in it (a block without any gets 0).
function shares = tol_shares(tol, ind, edges, M)
nb = numel(edges) - 1;
counts = zeros(1, nb);
for b = 1:nb
  if isempty(ind)
    counts(b) = M * (edges(b+1) - edges(b));
  else
    counts(b) = nnz(ind(:, edges(b)+1:edges(b+1)));
  end
end
shares = tol * (counts / sum(counts));
shares(counts == 0) = 0;
end

% How each block ended (a struct array) and how the run did: the one way
% when all blocks ended alike, else the first of 'diverged', 'maxiter',
% 'reltol', 'tol' and 'converged' that one of them gives. A block is
% 'converged' exactly where its point is certified to gaptol; cert joins
% the blocks' certificates (E, the result, scales their fixed-point tests).
function [blocks, stopped, cert] = block_outcomes(stats, edges, e, gaptol)
stops = {'maxiter', 'tol', 'reltol', 'diverged', 'converged'};
certified = stats(:, 8)' <= gaptol & stats(:, 10)' <= gaptol & stats(:, 11)' == 0;
ways = stops(stats(:, 6)' + 1);
ways(certified) = {'converged'};
nb = numel(edges) - 1;
emax = zeros(1, nb);
for b = 1:nb
  emax(b) = max([0; abs(reshape(e(:, edges(b)+1:edges(b+1)), [], 1))]);
end
blocks = struct('columns', num2cell([edges(1:end-1)' + 1, edges(2:end)'], 2)', ...
                'iterations', num2cell(stats(:, 1)'), 'fval', num2cell(stats(:, 2)'), ...
                'objective', num2cell(stats(:, 3)'), 'stopped', ways, ...
                'restarts', num2cell(stats(:, 4)'), 'relchange', num2cell(stats(:, 5)'), ...
                'gap', num2cell(stats(:, 8)'), 'worstgap', num2cell(stats(:, 9)'), ...
                'fixedpoint', num2cell(stats(:, 10)'), ...
                'supportchanged', num2cell(stats(:, 12)' ~= 0), 'certified', num2cell(certified));
F = stats(:, 3)';
moves = stats(:, 10)' .* emax;
cert = struct('gap', ratio(sum(stats(:, 8)' .* F), sum(F)), 'worstgap', max([0, stats(:, 9)']), ...
              'fixedpoint', ratio(max([0, moves]), max([0, emax])), ...
              'supportchanged', any(stats(:, 12) ~= 0), 'certified', all(certified), ...
              'supportmoves', any(stats(:, 11) ~= 0));
if any(isnan(stats(:, 8)))
  cert.gap = NaN;
  cert.worstgap = NaN;
  cert.fixedpoint = NaN;
end
for way = {'diverged', 'maxiter', 'reltol', 'tol', 'converged'}
  if any(strcmp(ways, way{1}))
    stopped = way{1};
    break;
  end
end
end

% Ends the call for a block that failed, with the block's own identifier.
function block_failed(b, nb, edges, failure)
id = failure.identifier;
if isempty(id)
  id = 'ovra:blockFailed';
end
error(id, 'ovra: block %d of %d (columns %d to %d) failed: %s', b, nb, edges(b)+1, edges(b+1), ...
      failure.message);
end

% The lambda2 of threshold T: T.^2/(2*step), lowered by a unit in the last
% place where the solver's threshold sqrt(2*step*lambda2) would come out
% above T, so that entries of magnitude T stay.
function lambda2 = weights_for(T, step)
lambda2 = T .^ 2 / (2 * step);
for pass = 1:8
  over = isfinite(lambda2) & lambda2 > 0 & sqrt(2 * step * lambda2) > T;
  if ~any(over)
    break;
  end
  lambda2(over) = lambda2(over) - eps(lambda2(over));
end
end

% The text v, one of the two values (letter case aside), in lower case.
function v = one_of(v, name, values)
if isa(v, 'string') && numel(v) == 1
  v = char(v);
end
if ~ischar(v) || size(v, 1) ~= 1 || ~any(strcmpi(v, values))
  listed = sprintf('''%s'', ', values{1:end-1});
  fail('ovra:badValue', sprintf('ovra: ''%s'' must be %s or ''%s''; it is %s.', name, listed(1:end-2), ...
       values{end}, describe(v)));
end
v = lower(v);
end

% A value per column as a message shows it: the one value where all columns
% have it, else the range.
function text = per_column_text(v)
if all(v == v(1))
  text = sprintf('%.6g', v(1));
else
  text = sprintf('%.6g to %.6g (per column)', min(v), max(v));
end
end

% Ends the call with identifier id and the one-line message msg.
function fail(id, msg)
error(id, '%s', msg);
end

% A or y as a full double matrix; anything but a real numeric (or logical)
% matrix with at least one entry is refused.
function v = data_matrix(v, name)
if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || ndims(v) > 2 || isempty(v)
  fail('ovra:badInput', sprintf('ovra: %s must be a real numeric matrix with at least one entry; it is %s.', ...
       name, describe(v)));
end
v = double(full(v));
end

% a / b, with 0 / anything counting 0.
function q = ratio(a, b)
if a == 0
  q = 0;
else
  q = a / b;
end
end


% The options as a struct with lower-case field names, from the pairs
% name, value; the last value given for a name counts.
function opt = options(args)
names = {'Lambda1', 'Threshold', 'Count', 'ResidualCut', 'Mask', 'Step', 'Method', 'MaxIter', 'RelTol', ...
         'GapTol', 'Tol', 'X0', 'E0', 'Verbose', 'BlockSize', 'Parallel', 'Start', 'NonNegative', ...
         'SumToOne', 'Weights'};
opt = struct();
for i = 1:2:numel(args)
  name = args{i};
  if isa(name, 'string') && numel(name) == 1
    name = char(name);
  end
  if ~ischar(name) || size(name, 1) ~= 1
    fail('ovra:unknownOption', sprintf('ovra: input %d must be an option name such as ''Lambda1''; it is %s.', ...
         i + 2, describe(name)));
  end
  known = strcmpi(name, names);
  if ~any(known)
    fail('ovra:unknownOption', sprintf('ovra: unknown option ''%s''; the options are %s%s.', ...
         name, sprintf('%s, ', names{1:end-1}), names{end}));
  end
  if i == numel(args)
    fail('ovra:missingValue', sprintf('ovra: option ''%s'' has no value; give it as ''%s'', value.', ...
         names{known}, names{known}));
  end
  opt.(lower(names{known})) = args{i + 1};
end
end

% A real numeric or logical 1-by-1 value.
function ok = real_scalar(v)
ok = (isnumeric(v) || islogical(v)) && isreal(v) && numel(v) == 1 && ndims(v) == 2;
end

% A finite real number >= 0 (> 0 when positive is true), as a double.
function v = number(v, name, positive)
if positive
  expected = '> 0';
  ok = real_scalar(v) && isfinite(v) && v > 0;
else
  expected = '>= 0';
  ok = real_scalar(v) && isfinite(v) && v >= 0;
end
if ~ok
  fail('ovra:badValue', sprintf('ovra: ''%s'' must be a finite real number %s; it is %s.', ...
       name, expected, describe(v)));
end
v = double(v);
end

% Lambda1 as a double: a finite number >= 0, or a 1-by-K row of them from a
% vector of K values.
function v = lambda1_value(v, K)
if real_scalar(v)
  v = number(v, 'Lambda1', false);
  return;
end
v = per_column(v, 'Lambda1', K);
bad = find(~(isfinite(v) & v >= 0), 1);
if ~isempty(bad)
  fail('ovra:badValue', sprintf('ovra: ''Lambda1'' must hold finite real numbers >= 0; it holds %s.', ...
       describe(v(bad))));
end
end

% The rule on X and the weights of its rows: 'NonNegative' and 'SumToOne'
% as truth values, 'Weights' as an N-by-1 double column ([] when not given).
function [nonnegative, sumtoone, weights] = model_values(opt, N)
flags = {'nonnegative', 'NonNegative'; 'sumtoone', 'SumToOne'};
values = [false, false];
for f = 1:2
  if isfield(opt, flags{f, 1})
    v = opt.(flags{f, 1});
    if ~real_scalar(v) || ~(v == 0 || v == 1)
      fail('ovra:badValue', sprintf('ovra: ''%s'' must be true, false, 1 or 0; it is %s.', ...
           flags{f, 2}, describe(v)));
    end
    values(f) = logical(v);
  end
end
nonnegative = values(1);
sumtoone = values(2);
weights = [];
if isfield(opt, 'weights')
  w = opt.weights;
  if ~(isnumeric(w) || islogical(w)) || ~isreal(w) || ndims(w) > 2
    fail('ovra:badValue', sprintf('ovra: ''Weights'' must be a real numeric vector; it is %s.', describe(w)));
  end
  if numel(w) ~= N || min(size(w)) ~= 1
    fail('ovra:badSize', sprintf('ovra: ''Weights'' is %s but must be N-by-1 = %dx1 (one per column of A).', ...
         size_text(w), N));
  end
  weights = double(full(w(:)));
  bad = find(~(isfinite(weights) & weights >= 0), 1);
  if ~isempty(bad)
    fail('ovra:badValue', sprintf('ovra: ''Weights'' must hold finite real numbers >= 0; it holds %s.', ...
         describe(weights(bad))));
  end
end
end

% A value per column of y as a 1-by-K double row, from a scalar or a vector
% of K values.
function v = per_column(v, name, K)
if isnumeric(v) && ~isreal(v)
  fail('ovra:badValue', sprintf('ovra: ''%s'' must hold real numbers; it is %s.', name, describe(v)));
end
if ~(isnumeric(v) || islogical(v)) || ndims(v) > 2 || ...
   ~(numel(v) == 1 || (numel(v) == K && min(size(v)) == 1))
  fail('ovra:badSize', sprintf('ovra: ''%s'' must be a real scalar or hold one value per column of y (1-by-%d); it is %s.', ...
       name, K, describe(v)));
end
v = double(full(v(:)'));
if numel(v) == 1
  v = repmat(v, 1, K);
end
end

% X0 or E0 as a full double array with data of its own, rows-by-K.
function v = start_value(v, name, rows, K, shape)
if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || ndims(v) > 2
  fail('ovra:badValue', sprintf('ovra: ''%s'' must be a real numeric matrix; it is %s.', name, describe(v)));
end
if size(v, 1) ~= rows || size(v, 2) ~= K
  fail('ovra:badSize', sprintf('ovra: ''%s'' is %s but must be %s = %dx%d.', ...
       name, size_text(v), shape, rows, K));
end
where = find(~isfinite(v), 1);
if ~isempty(where)
  fail('ovra:nonFinite', sprintf('ovra: %s is %s; ''%s'' must hold finite numbers.', ...
       position(name, size(v), where), describe(v(where)), name));
end
v = double(full(v));
% Assigning one element gives the array data of its own (a plain copy
% shares the caller's); the value, signed zeros included, stays.
v(1) = v(1);
end

% The mask as an M-by-K logical array; logical, or numeric with only 0 and 1.
function ind = mask_value(v, M, K)
if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || ndims(v) > 2
  fail('ovra:badValue', sprintf('ovra: ''Mask'' must be logical or hold only 0 and 1; it is %s.', describe(v)));
end
if size(v, 1) ~= M || size(v, 2) ~= K
  fail('ovra:badSize', sprintf('ovra: ''Mask'' is %s but must be M-by-K = %dx%d like y, or [] for every entry.', ...
       size_text(v), M, K));
end
v = full(v);
if ~islogical(v)
  where = find(v ~= 0 & v ~= 1, 1);
  if ~isempty(where)
    fail('ovra:badValue', sprintf('ovra: ''Mask'' must be logical or hold only 0 and 1; it holds %s.', ...
         describe(v(where))));
  end
end
ind = logical(v);
end

% The largest singular value of A on the Krylov subspace of A'*A (or A*A',
% whichever is smaller) from a fixed start: at most norm(A), and norm(A)
% itself when the subspace is the whole space (whole is then true). The
% basis is kept orthonormal by orthogonalising twice; when the subspace
% stops growing it goes on from another start.
function [s, whole] = norm_from_below(A)
[M, N] = size(A);
tall = M >= N;
n = min(M, N);
k = min(n, 50);
whole = k == n;
V = zeros(n, k);
W = zeros(max(M, N), k);
V(:,1) = start_vector(n, 0);
for j = 1:k
  if tall
    W(:,j) = A * V(:,j);
  else
    W(:,j) = A' * V(:,j);
  end
  if j == k
    break;
  end
  if tall
    z = A' * W(:,j);
  else
    z = A * W(:,j);
  end
  [z, grew] = orthonormal_to(z, V(:,1:j));
  restart = 0;
  while ~grew
    restart = restart + 1;
    [z, grew] = orthonormal_to(start_vector(n, restart), V(:,1:j));
  end
  V(:,j+1) = z;
end
s = norm(W);
end

% z made orthogonal to the orthonormal columns of V and scaled to length 1;
% grew is false when next to nothing of z is left.
function [z, grew] = orthonormal_to(z, V)
before = norm(z);
z = z - V * (V' * z);
z = z - V * (V' * z);
after = norm(z);
grew = after > 1e-10 * before && after > 0;
if grew
  z = z / after;
end
end

% A start vector of length 1 with entries in [1, 2) before scaling, spread
% irregularly, so that it has a part along every direction that matters in
% practice (the mean included); restart r gives another one.
function v = start_vector(n, r)
v = 1 + mod((1:n)' * sqrt(2) + r * sqrt(3), 1);
v = v / norm(v);
end

% 'A(3,2)' for the element at linear index where of an array of size sz.
function text = position(name, sz, where)
[i, j] = ind2sub(sz, where);
text = sprintf('%s(%d,%d)', name, i, j);
end

% '4x3' for an array of that size.
function text = size_text(v)
text = sprintf('%dx', size(v));
text = text(1:end-1);
end

% A value as a message shows it: a number, or its size and class.
function text = describe(v)
if (isnumeric(v) || islogical(v)) && numel(v) == 1 && isreal(v) && v == fix(v) && abs(v) < 1e15
  text = sprintf('%.0f', double(v));
elseif (isnumeric(v) || islogical(v)) && numel(v) == 1 && isreal(v)
  text = sprintf('%.6g', double(v));
elseif ischar(v) && size(v, 1) == 1
  text = sprintf('the text ''%s''', v);
else
  if isnumeric(v) && ~isreal(v)
    kind = 'complex ';
  else
    kind = '';
  end
  text = sprintf('a %s %s%s', size_text(v), kind, class(v));
end
end

% Self-tests ('test ovra' in Octave); the full tests lie in octave/tests.

%!test
%! ## Two plain iterations worked by hand (as in 'test ovra_mex'): A = I,
%! ## y = [3; 4], lambda1 = 1, mi = 1/2, keep 1 entry of e.
%! [x, e, info] = ovra (eye (2), [3; 4], "Lambda1", 1, "Count", 1, "Step", 0.5,
%!                      "MaxIter", 2, "Method", "plain");
%! assert ([x, e], [1.5, 0; 1.25, 2.25]);
%! assert (info.iterations, 2);
%! assert (info.stopped, "maxiter");
%! assert (info.lambda2, 1);
%! assert (info.fval, 0.5 * (1.5^2 + 0.5^2));   # residual [1.5; 0.5]

%!test
%! ## One step from zero: e + mi*r = [1.5; 2], of which the threshold 1.6
%! ## keeps 2; lambda2 = 1.6^2 / (2 * 0.5).
%! [x, e, info] = ovra (eye (2), [3; 4], "Lambda1", 0, "Threshold", 1.6,
%!                      "Step", 0.5, "MaxIter", 1);
%! assert ([x, e], [1.5, 0; 2, 2]);
%! assert (info.lambda2, 1.6^2);

%!test
%! ## The starting values, a literal and a copy sharing its data, stay as
%! ## they were; a NaN of y is left out of the fit.
%! x0 = [0; -0];  x0_copy = x0;
%! [x, e] = ovra (eye (2), [3; NaN], "Lambda1", 0, "Count", 1, "Step", 0.5,
%!                "MaxIter", 1, "X0", x0, "E0", [0; 0]);
%! assert ([x, e], [1.5, 1.5; 0, 0]);
%! assert (signbit (x0), [false; true]);
%! assert (signbit (x0_copy), [false; true]);
%! assert (x0, [0; 0]);

%!error id=ovra:unknownOption ovra (eye (2), [3; 4], "Lambda1", 1, "Cont", 1)
%!error id=ovra:ruleChoice ovra (eye (2), [3; 4], "Lambda1", 1)
%!error id=ovra:missingLambda1 ovra (eye (2), [3; 4], "Count", 1)
