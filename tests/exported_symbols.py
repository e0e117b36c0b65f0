#!/usr/bin/env python3
"""Compares what a shared library exports with what its public headers
declare.

    exported_symbols.py NM LIBRARY HEADER_DIR...

Every function declared in the headers (outside preprocessor lines, typedefs
and definitions) must carry QXM_EXPORT, and the library's defined dynamic
symbols ("NM -D --defined-only", demangled) must be exactly those functions:
one symbol per declaration, so that a C function and a C++ overload of the
same name count apart. Prints every difference; exit status 0 when there is
none, 1 otherwise.
"""
import collections
import os
import re
import subprocess
import sys

MACRO = "QXM_EXPORT"


def strip_source(text):
    """The header's text without comments and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"\\\n", " ", text)
    text = "\n".join(l for l in text.split("\n") if not l.lstrip().startswith("#"))
    # The linkage block only encloses declarations.
    text = re.sub(r'extern\s+"C"\s*\{', " ", text)
    return text


def statements(text):
    """Top-level statements: ended by ';' outside braces, or by the brace
    that closes a block (a definition, or the end of a linkage block)."""
    depth, start = 0, 0
    for i, c in enumerate(text):
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth <= 0:
                depth = 0
                yield text[start:i + 1]
                start = i + 1
        elif c == ";" and depth == 0:
            yield text[start:i + 1]
            start = i + 1


def function_declarations(path):
    """Each function declaration of a header: (name, declaration, match of
    the name in it, has the macro). The declaration is the statement on one
    line without its attributes."""
    with open(path, encoding="utf-8") as f:
        text = strip_source(f.read())
    for stmt in statements(text):
        stmt = " ".join(stmt.split())
        if "{" in stmt or "}" in stmt or stmt.startswith("typedef") or "(" not in stmt:
            continue
        head = re.sub(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)", " ", stmt)
        m = re.search(r"([A-Za-z_]\w*)\s*\(", head)
        if m is None or re.search(r"\(\s*\*", head[:m.end() + 1]):
            continue  # a pointer to a function: a variable, not a function
        yield m.group(1), head, m, re.search(r"\b%s\b" % MACRO, stmt) is not None


def declared_functions(path):
    """(name, has the macro) of each function declaration of a header."""
    for name, _, _, marked in function_declarations(path):
        yield name, marked


def exported_symbols(nm, library):
    """The names of the library's defined dynamic symbols."""
    out = subprocess.run([nm, "-D", "--defined-only", "-C", library], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3:
            continue
        name = parts[2].split("@")[0]
        # A C++ function shows with its parameters (and an ABI tag).
        names.append(re.split(r"[\[(]", name, maxsplit=1)[0])
    return names


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    nm, library, dirs = argv[1], argv[2], argv[3:]
    failures = []
    declared = collections.Counter()
    for d in dirs:
        for header in sorted(os.listdir(d)):
            if not header.endswith(".h"):
                continue
            for name, marked in declared_functions(os.path.join(d, header)):
                declared[name] += 1
                if not marked:
                    failures.append("%s: %s is declared without %s" % (header, name, MACRO))
    exported = collections.Counter(exported_symbols(nm, library))
    for name in sorted(exported - declared):
        failures.append("exported but not declared in the headers: %s" % name)
    for name in sorted(declared - exported):
        failures.append("declared but not exported: %s" % name)
    print("%s: %d symbols exported, %d functions declared" %
          (os.path.basename(library), sum(exported.values()), sum(declared.values())))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
