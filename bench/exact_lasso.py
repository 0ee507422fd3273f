#!/usr/bin/python3
"""Exact solutions of the masked Lasso, column by column, for the
certificate study: min 1/2*||ind.*(b - A*x)||^2 + lambda1*||x||_1 as a QP in
(u, v) >= 0 with x = u - v, solved by Debian's python3-cvxopt.

Usage: exact_lasso.py IN OUT [WORKERS]
IN holds float64 values: M, N, K, lambda1, then A (M-by-N), b and ind
(M-by-K each, ind 0/1), column-major. OUT receives float64 values: x
(N-by-K), then per column the primal objective at x and cvxopt's dual
objective (a lower bound of the least objective, to its tolerances), then
per column the status (1 optimal, 0 not).
"""
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

from array import array  # noqa: E402
import multiprocessing  # noqa: E402

from cvxopt import matrix, solvers, spmatrix  # noqa: E402

solvers.options["show_progress"] = False
solvers.options["abstol"] = 1e-13
solvers.options["reltol"] = 1e-13
solvers.options["feastol"] = 1e-12
solvers.options["maxiters"] = 300

DATA = {}


def column(k):
    """Solves column k; returns (x, primal, dual, ok)."""
    M, N, A, b, ind, lam = (DATA[key] for key in ("M", "N", "A", "b", "ind", "lambda1"))
    rows = [i for i in range(M) if ind[k * M + i] != 0.0]
    bk = [b[k * M + i] for i in rows]
    # Q = A_I' * A_I and c = A_I' * b_I over the included rows I.
    AI = matrix([[A[j * M + i] for i in rows] for j in range(N)], (len(rows), N)) if rows else None
    if AI is None:
        Q = matrix(0.0, (N, N))
        c = matrix(0.0, (N, 1))
    else:
        Q = AI.T * AI
        c = AI.T * matrix(bk, (len(rows), 1))
    const = 0.5 * sum(v * v for v in bk)
    P = matrix(0.0, (2 * N, 2 * N))
    P[:N, :N] = Q
    P[N:, N:] = Q
    P[:N, N:] = -Q
    P[N:, :N] = -Q
    q = matrix(0.0, (2 * N, 1))
    q[:N] = lam - c
    q[N:] = lam + c
    G = spmatrix(-1.0, range(2 * N), range(2 * N))
    h = matrix(0.0, (2 * N, 1))
    sol = solvers.qp(P, q, G, h)
    z = sol["x"]
    x = [z[j] - z[N + j] for j in range(N)]
    # The primal objective evaluated afresh at x, the dual one as cvxopt has it.
    if AI is None:
        res = []
    else:
        fit = AI * matrix(x, (N, 1))
        res = [bk[i] - fit[i] for i in range(len(rows))]
    primal = 0.5 * sum(v * v for v in res) + lam * sum(abs(v) for v in x)
    dual = const + sol["dual objective"]
    return x, primal, dual, 1.0 if sol["status"] == "optimal" else 0.0


def main():
    src, dst = sys.argv[1], sys.argv[2]
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else max(1, os.cpu_count() // 2)
    raw = array("d")
    with open(src, "rb") as f:
        raw.frombytes(f.read())
    M, N, K = (int(v) for v in raw[:3])
    lam = raw[3]
    at = 4
    DATA.update(M=M, N=N, lambda1=lam)
    DATA["A"] = raw[at:at + M * N]
    at += M * N
    DATA["b"] = raw[at:at + M * K]
    at += M * K
    DATA["ind"] = raw[at:at + M * K]
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        out = pool.map(column, range(K))
    result = array("d")
    for x, _, _, _ in out:
        result.extend(x)
    result.extend(o[1] for o in out)
    result.extend(o[2] for o in out)
    result.extend(o[3] for o in out)
    with open(dst, "wb") as f:
        f.write(result.tobytes())


if __name__ == "__main__":
    main()
