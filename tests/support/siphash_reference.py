#!/usr/bin/env python3
"""A plain reference of SipHash-c-d (64- and 128-bit output), written from the algorithm's paper.

It produced the SipHash-1-3 vectors in siphash_test.cpp; its SipHash-2-4 output is checked against the
published reference vectors below before anything is printed. Run: python3 siphash_reference.py
"""

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sipround(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & MASK
    v1 = rotl(v1, 13) ^ v0
    v0 = rotl(v0, 32)
    v2 = (v2 + v3) & MASK
    v3 = rotl(v3, 16) ^ v2
    v0 = (v0 + v3) & MASK
    v3 = rotl(v3, 21) ^ v0
    v2 = (v2 + v1) & MASK
    v1 = rotl(v1, 17) ^ v2
    v2 = rotl(v2, 32)
    return [v0, v1, v2, v3]


def siphash(c, d, k0, k1, data, out128):
    """The output words: (h,) for 64 bits, (h1, h2) for 128 bits."""
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    if out128:
        v[1] ^= 0xEE
    full = len(data) - len(data) % 8
    blocks = [int.from_bytes(data[i:i + 8], "little") for i in range(0, full, 8)]
    blocks.append(int.from_bytes(data[full:], "little") | ((len(data) & 0xFF) << 56))
    for m in blocks:
        v[3] ^= m
        for _ in range(c):
            v = sipround(v)
        v[0] ^= m
    v[2] ^= 0xEE if out128 else 0xFF
    for _ in range(d):
        v = sipround(v)
    h1 = v[0] ^ v[1] ^ v[2] ^ v[3]
    if not out128:
        return (h1,)
    v[1] ^= 0xDD
    for _ in range(d):
        v = sipround(v)
    return (h1, v[0] ^ v[1] ^ v[2] ^ v[3])


def digest(words):
    return b"".join(w.to_bytes(8, "little") for w in words).hex()


REF_K0 = int.from_bytes(bytes(range(0, 8)), "little")
REF_K1 = int.from_bytes(bytes(range(8, 16)), "little")

# From the reference implementation's vectors (key 00..0f, message 00 01 .. of length n).
PUBLISHED_24_64 = {0: "310e0edd47db6f72", 1: "fd67dc93c539f874", 15: "e545be4961ca29a1"}
PUBLISHED_24_128 = {0: "a3817f04ba25a8e66df67214c7550293", 1: "da87c1d86b99af44347659119b22fc45"}


def main():
    for n, want in PUBLISHED_24_64.items():
        assert digest(siphash(2, 4, REF_K0, REF_K1, bytes(range(n)), False)) == want, n
    for n, want in PUBLISHED_24_128.items():
        assert digest(siphash(2, 4, REF_K0, REF_K1, bytes(range(n)), True)) == want, n
    print("SipHash-2-4-128, key 00..0f, message 00 01 .. (n bytes):")
    for n in (0, 1, 7, 8, 9, 15, 16, 63):
        print(f"  {n:2} {digest(siphash(2, 4, REF_K0, REF_K1, bytes(range(n)), True))}")
    print("SipHash-1-3-128, key 00..0f, message 00 01 .. (n bytes):")
    for n in (0, 1, 7, 8, 9, 15, 16, 63):
        print(f"  {n:2} {digest(siphash(1, 3, REF_K0, REF_K1, bytes(range(n)), True))}")
    print("SipHash-1-3-128 under keys (0, 0xd6a93334aeb97f8d), as words h1 h2 and f2 mod 3:")
    for key in ("/index.html", "/assets/index-BX-JFKj6.js", "/assets/safe-area.js", ""):
        h1, h2 = siphash(1, 3, 0, 0xD6A93334AEB97F8D, key.encode(), True)
        print(f"  {key!r}: {h1:#018x} {h2:#018x} slot {(h2 & 0xFFFFFFFF) % 3}")


if __name__ == "__main__":
    main()
