#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (tests/fuzz/corpus/), one file a call, in
the byte format that fuzz_gateway.cpp decodes."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
# Indices into the fuzzer's table of special values.
ZERO, ONE, HALF, TENTH, NAN, NINF, HUGE, SEVEN, E101, E_8 = 0, 2, 4, 7, 8, 11, 12, 22, 23, 30
MTERM, HARD, EMPTY_TEXT, NUL_TEXT, LONG_TEXT = 0, 1, 2, 5, 6
OWN_SHAPE, SPARSE, COMPLEX, SHARED = 0x40, 0x20, 0x10, 0x80
SINGLE, LOGICAL = 2, 3
SETTINGS = 13  # the class code of a thirteenth input that is the settings struct
PLAIN, ACCELERATED, A_VALUE = 1, 2, 1  # its method and reltol choices


def call(M, N, K, inputs, head=0, refuse=0, interrupt=0):
    """inputs: up to fourteen (header, values) pairs; the header is the kind
    byte and up to five more (rows, cols, more, source, offset)."""
    heads = [h.ljust(6, b"\0") for h, _ in inputs] + [bytes(6)] * (14 - len(inputs))
    return (bytes([head, refuse, M - 1, N - 1, K - 1, interrupt]) + b"".join(heads)
            + b"".join(v for _, v in inputs))


def natural(*values):
    return (b"\0", bytes(values))


def shaped(kind, rows, cols, more=0, values=()):
    return (bytes([kind | OWN_SHAPE, rows, cols, more]), bytes(values))


def valid(M, N, K, x=ZERO, e=ZERO, l2=ONE, maxiter=SEVEN, approach=MTERM,
          verbose=0, mask=None):
    ind = natural(*mask) if mask else shaped(0, 0, 0)
    return [natural(*[(i * 5 + 2) % 8 for i in range(M * N)]),   # A
            natural(*[(i * 3 + 1) % 8 for i in range(M * K)]),   # y
            natural(*[x] * (N * K)), natural(*[e] * (M * K)),    # x, e
            ind, natural(TENTH), natural(*[l2] * K),            # ind, lambda1, lambda2
            natural(maxiter), natural(ZERO), natural(approach),  # maxiter, tol, approache
            natural(TENTH), natural(verbose)]                   # mi, verbose


def with_input(inputs, pos, value):
    out = list(inputs)
    out[pos] = value
    return out


def seeds():
    base = valid(4, 3, 2)
    yield "valid_mterm", call(4, 3, 2, base)
    yield "valid_hard_mask", call(4, 3, 2, valid(4, 3, 2, approach=HARD,
                                                  mask=[1, 0, 1, 1, 0, 1, 1, 1]))
    yield "special_values_verbose", call(3, 2, 2, valid(3, 2, 2, x=NAN, e=NINF, l2=HUGE,
                                                        maxiter=E101, verbose=1))
    yield "approache_with_nul", call(2, 2, 1, with_input(valid(2, 2, 1), 9, natural(NUL_TEXT)))
    yield "approache_of_60", call(2, 2, 1, with_input(valid(2, 2, 1), 9, natural(LONG_TEXT)))
    yield "A_logical", call(4, 3, 2, with_input(base, 0, (bytes([LOGICAL]), bytes(12))))
    yield "x_three_dimensional", call(4, 3, 2, with_input(base, 2, shaped(0, 3, 2, 0x82)))
    yield "A_sparse", call(4, 3, 2, with_input(base, 0, (bytes([SPARSE]), bytes(12))))
    yield "lambda2_complex", call(4, 3, 2, with_input(base, 6, (bytes([COMPLEX]), bytes([ONE, ONE]))))
    yield "mi_single", call(4, 3, 2, with_input(base, 10, (bytes([SINGLE]), bytes([HALF]))))
    # A 3 x 2^31 and x 2^31 x 3, neither holding data.
    huge = with_input(with_input(valid(3, 1, 3), 0, shaped(0, 3, 0, 0x40)),
                      2, shaped(0, 0, 3, 0x40))
    yield "N_too_large", call(3, 1, 3, huge)
    yield "e_inside_y", call(4, 3, 2, with_input(base, 3, (bytes([SHARED, 0, 0, 0, 1, 0]), b"")))
    yield "eleven_inputs", call(4, 3, 2, base[:11], head=0x8B)
    yield "two_outputs", call(4, 3, 2, base, head=0x20)
    yield "three_outputs", call(4, 3, 2, base, head=0x30)
    yield "second_block_refused", call(4, 3, 2, base, refuse=0xF9)
    yield "ctrl_c_at_third_poll", call(4, 3, 2, base, interrupt=0xF2)
    accelerated = (bytes([SETTINGS, ACCELERATED, A_VALUE]), bytes([E_8]))
    yield "accelerated_verbose", call(4, 3, 2, valid(4, 3, 2, maxiter=E101, verbose=1)
                                      + [accelerated], head=0xAD)
    yield "accelerated_ctrl_c", call(4, 3, 2, base + [accelerated], head=0x8D, interrupt=0xF3)
    yield "settings_bad_reltol", call(4, 3, 2, base + [(bytes([SETTINGS, PLAIN, A_VALUE]),
                                                        bytes([NINF]))], head=0xAD)
    yield "empty_approache", call(1, 1, 1, with_input(valid(1, 1, 1), 9, natural(EMPTY_TEXT)))


if __name__ == "__main__":
    folder = os.path.join(HERE, "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
