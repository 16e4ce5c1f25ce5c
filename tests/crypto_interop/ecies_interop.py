#!/usr/bin/env python3
"""Cross-checks the key derivation and ECIES of crypto_interop_tool against an
independent implementation built here on the `cryptography` package:
public keys of known scalars, derived key pairs, ciphertexts made by the tool
and opened here, and ciphertexts made here and opened by the tool.

Usage: ecies_interop.py PATH_TO_crypto_interop_tool
"""
import base64
import hashlib
import os
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, hmac, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.concatkdf import ConcatKDFHash

TOOL = sys.argv[1]
CURVE = ec.SECP256K1()
ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tool(*args):
    """Runs the tool; returns (ok, stdout line or stderr line)."""
    p = subprocess.run([TOOL, *args], capture_output=True, text=True)
    return p.returncode == 0, (p.stdout if p.returncode == 0 else p.stderr).strip()


def point_bytes(public_key):
    return public_key.public_bytes(serialization.Encoding.X962,
                                   serialization.PublicFormat.UncompressedPoint)


def public_text(scalar):
    return base64.b64encode(point_bytes(ec.derive_private_key(scalar, CURVE).public_key())).decode()


def derived_text(seed, n):
    h, out = seed, ""
    while len(out) < n:
        h = hashlib.sha256(h).digest()
        out += "".join(ALPHABET[b % 62] for b in h)
    return out[:n]


def derive_scalar(seed):
    t = derived_text(seed.encode(), 64).encode()
    return int.from_bytes(min(t[0:32], t[1:33]), "big")


def session_keys(z):
    k = ConcatKDFHash(algorithm=hashes.SHA256(), length=32, otherinfo=None).derive(z)
    return k[:16], hashlib.sha256(k[16:]).digest()


def tag(km, data):
    h = hmac.HMAC(km, hashes.SHA256())
    h.update(data)
    return h.finalize()


def encrypt(public_b64, plaintext, iv=None):
    recipient = ec.EllipticCurvePublicKey.from_encoded_point(CURVE, base64.b64decode(public_b64))
    r = ec.generate_private_key(CURVE)
    z = r.exchange(ec.ECDH(), recipient)  # the raw X coordinate
    ke, km = session_keys(z)
    iv = iv or os.urandom(16)
    enc = Cipher(algorithms.AES(ke), modes.CTR(iv)).encryptor()
    c = enc.update(plaintext) + enc.finalize()
    return point_bytes(r.public_key()) + iv + c + tag(km, iv + c)


def decrypt(scalar, ciphertext):
    d = ec.derive_private_key(scalar, CURVE)
    r = ec.EllipticCurvePublicKey.from_encoded_point(CURVE, ciphertext[:65])
    ke, km = session_keys(d.exchange(ec.ECDH(), r))
    iv, c, t = ciphertext[65:81], ciphertext[81:-32], ciphertext[-32:]
    if tag(km, iv + c) != t:
        return None
    dec = Cipher(algorithms.AES(ke), modes.CTR(iv)).decryptor()
    return dec.update(c) + dec.finalize()


# Public keys of known scalars.
for scalar in (1, 2, ORDER - 1):
    ok, text = tool("public-of-scalar", scalar.to_bytes(32, "big").hex())
    check(ok and text == public_text(scalar), "public key of scalar %x: %s" % (scalar, text))

# Derived key pairs.
seeds = ["kvz:alice", "kvz:alicf", "kvz:bob", "kvz:\u5c0f\u660e", "acme:user-000001"]
for seed in seeds:
    ok, line = tool("derive", seed)
    scalar = derive_scalar(seed)
    want = "%064x %s" % (scalar, public_text(scalar))
    check(ok and line == want, "derive %r: %s" % (seed, line))

sizes = [1, 15, 16, 17, 200, 1000]
for seed in seeds[:3]:
    scalar = derive_scalar(seed)
    public = public_text(scalar)
    # Ours to here.
    for n in sizes:
        plain = os.urandom(n)
        ok, out = tool("encrypt", public, plain.hex())
        c = bytes.fromhex(out) if ok else b""
        check(ok and len(c) == n + 113 and decrypt(scalar, c) == plain,
              "ours->python %r %d bytes: %s" % (seed, n, out[:80]))
    # Here to ours, including an empty body and counters that carry past 64
    # bits and wrap past 128 bits.
    cases = [(os.urandom(n), None) for n in [0] + sizes]
    cases += [(os.urandom(100), bytes(8) + b"\xff" * 8), (os.urandom(100), b"\xff" * 16)]
    for plain, iv in cases:
        c = encrypt(public, plain, iv)
        ok, out = tool("decrypt", seed, c.hex())
        check(ok and out == plain.hex(), "python->ours %r %d bytes: %s" % (seed, len(plain), out[:80]))
    # A changed tag byte is refused.
    c = bytearray(encrypt(public, b"tampered"))
    c[-1] ^= 1
    ok, out = tool("decrypt", seed, bytes(c).hex())
    check(not ok and out == "ecies: invalid message", "tampered ciphertext: %s" % out)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all interop checks passed")
