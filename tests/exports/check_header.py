#!/usr/bin/env python3
"""Checks that a library's public C header and its C exports agree.

usage: check_header.py LIBRARY HEADER [--cxx NAME ...]

Every export with C linkage (an unmangled name in `nm -D`) must be declared
in HEADER or a kova/ header it includes (a KOVA_EXPORT declaration), or be
named there in a dlsym() lookup (the keyed opens, which cannot be declared
beside <sqlite3.h>). Every name the header declares must be exported.
--cxx names a C++ variable, whose name is not mangled either (keyString).
"""
import os
import re
import subprocess
import sys


def c_exports(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = (line.split()[-1] for line in out.splitlines() if line.strip())
    return {n for n in names if not n.startswith("_Z")}


def header_text(path, seen):
    """The header and the kova/ headers it includes, once each."""
    path = os.path.realpath(path)
    if path in seen:
        return ""
    seen.add(path)
    text = open(path).read()
    root = os.path.dirname(os.path.dirname(path))  # the folder above kova/
    for inc in re.findall(r'^#include "(kova/[^"]+)"', text, re.M):
        text += header_text(os.path.join(root, inc), seen)
    return text


def declared(text):
    looked_up = set(re.findall(r'dlsym\(\s*\w+\s*,\s*"(\w+)"\s*\)', text))
    code = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    code = re.sub(r"//[^\n]*", " ", code)
    code = re.sub(r"^\s*#[^\n]*", " ", code, flags=re.M)
    names = set(re.findall(r"\bKOVA_EXPORT\b[^;(\[]*?\b(\w+)\s*[(\[;]", code))
    return names, looked_up


def main():
    args = sys.argv[1:]
    lib, header = args[0], args[1]
    cxx = set(args[i + 1] for i, a in enumerate(args) if a == "--cxx")
    exports = c_exports(lib) - cxx
    names, looked_up = declared(header_text(header, set()))
    undeclared = sorted(exports - names - looked_up)
    missing = sorted((names | looked_up) - exports)
    for n in undeclared:
        print(f"exported with C linkage but not in {os.path.basename(header)}: {n}")
    for n in missing:
        print(f"in {os.path.basename(header)} but not exported: {n}")
    if undeclared or missing:
        sys.exit(1)
    print(f"{header}: {len(names)} declared, {len(looked_up)} looked up, "
          f"{len(exports)} C exports, all agree")


if __name__ == "__main__":
    main()
