#!/usr/bin/python3
"""Expected values of the machine identity digests, the PKI vault keys and
nonce, and sealed vaults, computed apart from the code under test: BLAKE2b
from Python's hashlib, the secret box from libsodium through ctypes, the
processor's identification from the cpuid_probe program.

Usage: identity_oracle.py --probe PATH --serial TEXT --mac HEX12 [--mac ...]
       [--len N ...] [--cpuinfo PATH] [--plain HEX] [--vault PATH]

Prints "name hex" lines: serial<N>, mac<N>, cpu<N> for every --len (16
when none is given), key, legacy_key, nonce; with --plain, sealed_current
and sealed_legacy (the 512-byte vault under either key); with --vault,
opened_current and opened_legacy (the plaintext, or "none").
"""
import argparse
import ctypes
import hashlib
import subprocess
import sys


def b2b(data, size):
    return hashlib.blake2b(data, digest_size=size).digest()


def probe(path):
    out = subprocess.run([path], check=True, capture_output=True, text=True).stdout
    fields = dict(line.split(" ", 1) for line in out.splitlines())
    return bytes.fromhex(fields["signature"]), bytes.fromhex(fields["brand"])


def cpuinfo_digest(path):
    with open(path, "rb") as f:
        data = f.read()
    # Lines end at "\n" only, as the code under test reads them.
    parts = data.split(b"\n")
    lines = [p + b"\n" for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    kept = [l for l in lines if b"cpu MHz\t\t:" not in l and b"bogomips\t:" not in l]
    return b2b(b"".join(kept), 16)


class SecretBox:
    def __init__(self):
        self.lib = ctypes.CDLL("libsodium.so.23")
        if self.lib.sodium_init() < 0:
            sys.exit("oracle: sodium_init failed")
        f = self.lib.crypto_secretbox_easy
        f.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_char_p, ctypes.c_char_p]
        g = self.lib.crypto_secretbox_open_easy
        g.argtypes = f.argtypes

    def seal(self, plain, nonce, key):
        out = ctypes.create_string_buffer(len(plain) + 16)
        if self.lib.crypto_secretbox_easy(out, plain, len(plain), nonce, key) != 0:
            sys.exit("oracle: seal failed")
        return out.raw

    def open(self, box, nonce, key):
        if len(box) < 16:
            return None
        out = ctypes.create_string_buffer(len(box) - 16)
        if self.lib.crypto_secretbox_open_easy(out, box, len(box), nonce, key) != 0:
            return None
        return out.raw


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--serial", required=True)
    ap.add_argument("--mac", action="append", required=True)
    ap.add_argument("--len", type=int, action="append")
    ap.add_argument("--cpuinfo", default="/proc/cpuinfo")
    ap.add_argument("--plain")
    ap.add_argument("--vault")
    a = ap.parse_args()

    serial = a.serial.encode()
    macs = b"".join(bytes.fromhex(m) for m in a.mac)
    signature, brand = probe(a.probe)
    cpu = signature + brand.split(b"\0", 1)[0]
    out = []
    for n in a.len or [16]:
        out += [("serial%d" % n, b2b(serial, n)), ("mac%d" % n, b2b(macs, n)), ("cpu%d" % n, b2b(cpu, n))]
    s16, m16 = b2b(serial, 16), b2b(macs, 16)
    key = b2b(s16 + m16 + b2b(cpu, 16), 32)
    legacy = b2b(s16 + m16 + cpuinfo_digest(a.cpuinfo), 32)
    nonce = b2b(serial, 24)
    out += [("key", key), ("legacy_key", legacy), ("nonce", nonce)]
    box = SecretBox()
    if a.plain is not None:
        plain = bytes.fromhex(a.plain)
        out += [("sealed_current", box.seal(plain, nonce, key)), ("sealed_legacy", box.seal(plain, nonce, legacy))]
    if a.vault is not None:
        with open(a.vault, "rb") as f:
            sealed = f.read()
        for name, k in (("opened_current", key), ("opened_legacy", legacy)):
            opened = box.open(sealed, nonce, k)
            out.append((name, opened))
    for name, value in out:
        print(name, "none" if value is None else value.hex())


if __name__ == "__main__":
    main()
