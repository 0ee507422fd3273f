% The modelling benchmarks' problem of M x N, K with seed s: abundances
% (30% of the atoms, columns summing to one) mixed by A (columns of norm
% about 1), noise of 0.01 and 2% of the entries broken to 5; the step
% 1/(norm(A)^2 + 1) and a count of 2 for every column.
function [A, y, mi, l2] = model_problem(M, N, K, s)
randn('state', s);  rand('state', s);
A = randn(M, N) / sqrt(M);
X = abs(full(sprandn(N, K, 0.3)));
X = X ./ max(sum(X, 1), eps);
y = A * X + 0.01 * randn(M, K);
y(rand(M, K) < 0.02) = 5;
mi = 1 / (norm(A)^2 + 1);
l2 = 2 * ones(1, K);
end
