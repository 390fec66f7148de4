#!/usr/bin/env python3
"""Checks that a shared library exports exactly its interface.

usage: check_exports.py LIBRARY SPEC

SPEC lines:  "need NAME"   NAME must be exported (C name, or demangled C++ name)
             "allow REGEX" any export matching REGEX (full match, demangled) is fine
Every export must be allowed or needed; everything needed must be there.
"""
import re
import subprocess
import sys


def exports(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return set(demangled)


def main():
    lib, spec = sys.argv[1], sys.argv[2]
    need, allow = set(), []
    for line in open(spec):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        kind, _, value = line.partition(" ")
        if kind == "need":
            need.add(value)
        elif kind == "allow":
            allow.append(re.compile(value))
        else:
            sys.exit(f"bad spec line: {line}")
    have = exports(lib)
    missing = sorted(n for n in need if n not in have)
    extra = sorted(n for n in have if n not in need and not any(a.fullmatch(n) for a in allow))
    for n in missing:
        print(f"missing export: {n}")
    for n in extra:
        print(f"unexpected export: {n}")
    if missing or extra:
        sys.exit(1)
    print(f"{lib}: {len(have)} exports, all expected")


if __name__ == "__main__":
    main()
