#!/usr/bin/python3
"""The exact solution of the convex modelling problems, column by column, as
quadratic programs for CVXOPT (Debian's python3-cvxopt): with e = 0 (a
count of 0), column k of x minimises

    1/2 ||ind_k .* (y_k - A x)||^2 + lambda1(k) * sum(w .* |x|)

over x >= 0 ('nonnegative'), over the simplex ('sumtoone'; there the penalty
is linear, and lambda1 is 0 where no weights were given), or
over all x (the weighted Lasso, x = u - v with u, v >= 0).

Usage: model_exact.py IN OUT. IN holds, one per line: "M N K nonnegative
sumtoone", then A, y, ind (column-major), lambda1 (K values) and the weights
(N values), each on one line. OUT receives x (N-by-K) column-major, one
value a line with 17 digits, then the K objective values.
"""
import sys

from cvxopt import matrix, solvers


def read(path):
    with open(path) as f:
        lines = f.read().split("\n")
    M, N, K, nonneg, simplex = (int(v) for v in lines[0].split())
    nums = [[float(v) for v in line.split()] for line in lines[1:6]]
    A, y, ind, lam, w = nums
    return M, N, K, bool(nonneg), bool(simplex), A, y, ind, lam, w


def solve_column(M, N, A, yk, dk, lam, w, nonneg, simplex):
    """x and the objective of one column."""
    # Q = A' D A and c = -A' D y, D the mask of the column.
    Q = [[sum(A[i + p * M] * dk[i] * A[i + q * M] for i in range(M)) for q in range(N)]
         for p in range(N)]
    c = [-sum(A[i + p * M] * dk[i] * yk[i] for i in range(M)) for p in range(N)]
    solvers.options.update({"show_progress": False, "abstol": 1e-13, "reltol": 1e-13,
                            "feastol": 1e-13, "maxiters": 200})
    eye = lambda n: matrix([[1.0 if i == j else 0.0 for i in range(n)] for j in range(n)])
    if nonneg or simplex:
        P = matrix([[Q[p][q] for p in range(N)] for q in range(N)])
        q = matrix([c[p] + lam * w[p] for p in range(N)])
        G, h = -eye(N), matrix([0.0] * N)
        Aeq = matrix([[1.0] for _ in range(N)]) if simplex else None
        beq = matrix([1.0]) if simplex else None
        x = list(solvers.qp(P, q, G, h, Aeq, beq)["x"])
    else:
        n2 = 2 * N
        big = [[0.0] * n2 for _ in range(n2)]
        for p in range(N):
            for r in range(N):
                big[p][r] = big[p + N][r + N] = Q[p][r]
                big[p][r + N] = big[p + N][r] = -Q[p][r]
        P = matrix([[big[p][r] for p in range(n2)] for r in range(n2)])
        q = matrix([c[p] + lam * w[p] for p in range(N)] + [-c[p] + lam * w[p] for p in range(N)])
        uv = list(solvers.qp(P, q, -eye(n2), matrix([0.0] * n2))["x"])
        x = [uv[p] - uv[p + N] for p in range(N)]
    r = [dk[i] * (yk[i] - sum(A[i + p * M] * x[p] for p in range(N))) for i in range(M)]
    F = 0.5 * sum(v * v for v in r)
    F += lam * sum(w[p] * abs(x[p]) for p in range(N))
    return x, F


def main():
    M, N, K, nonneg, simplex, A, y, ind, lam, w = read(sys.argv[1])
    xs, Fs = [], []
    for k in range(K):
        x, F = solve_column(M, N, A, y[k * M:(k + 1) * M], ind[k * M:(k + 1) * M], lam[k], w,
                            nonneg, simplex)
        xs += x
        Fs.append(F)
    with open(sys.argv[2], "w") as f:
        f.write("".join("%.17g\n" % v for v in xs + Fs))


if __name__ == "__main__":
    main()
