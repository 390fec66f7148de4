#!/usr/bin/env python3
"""Checks that none of the given texts occurs anywhere in a shipped library.

usage: check_absent.py LIBRARY TEXT...

Used for switches that only tests may have: a name a library reads from the
environment is in its bytes, so its absence shows the library cannot read it.
"""
import sys


def main():
    lib, texts = sys.argv[1], sys.argv[2:]
    data = open(lib, "rb").read()
    found = [t for t in texts if t.encode() in data]
    for t in found:
        print(f"{lib} holds the test-only text {t!r}")
    if found:
        sys.exit(1)
    print(f"{lib}: none of {len(texts)} test-only texts")


if __name__ == "__main__":
    main()
