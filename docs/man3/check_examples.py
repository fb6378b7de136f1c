#!/usr/bin/env python3
"""Compiles every example of qelnet.h (the @code blocks of its comments) as C.

    check_examples.py HEADER CC [CFLAGS...]

Each example becomes the body of a function of its own, with the names the
examples take as given (card, password, adapter, id) declared before it, and the whole file
is compiled with CC -std=c11 -Wall -Wextra -Werror -fsyntax-only, so that an
example that no longer matches the declarations fails.  Prints the compiler's
complaint with the file it compiled.
"""

import os
import re
import subprocess
import sys
import tempfile


def examples(header):
    """(first line, code) of every @code ... @endcode block in a comment."""
    found = []
    code = None
    with open(header, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = re.sub(r"^\s*\* ?", "", line.rstrip("\n"))
            if text.strip() == "@code":
                code, start = [], number
            elif text.strip() == "@endcode":
                found.append((start, "\n".join(code)))
                code = None
            elif code is not None:
                code.append(text)
    return found


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print("usage: check_examples.py HEADER CC [CFLAGS...]", file=sys.stderr if len(argv) < 3 else sys.stdout)
        return 0 if len(argv) == 2 else 2
    header, cc, flags = argv[1], argv[2], argv[3:]
    found = examples(header)
    if not found:
        print("check_examples: no example in %s" % header, file=sys.stderr)
        return 1
    parts = ["#include <stdio.h>", "#include <stdint.h>", "#include <stdlib.h>", "#include <string.h>", '#include "%s"' % os.path.abspath(header), ""]
    for start, code in found:
        parts.append("/* %s:%d */" % (header, start))
        given = "QELHandle card, const char *password, int32_t adapter, int32_t id"
        parts.append("int example_%d(%s);" % (start, given))
        parts.append("int example_%d(%s) {" % (start, given))
        parts.append("  (void)card;\n  (void)password;\n  (void)adapter;\n  (void)id;\n  {")  # a block: an example may open its own card
        parts.append("\n".join("    " + line if line else "" for line in code.split("\n")))
        parts.append("  }\n  return 0;\n}\n")
    with tempfile.NamedTemporaryFile("w", suffix=".c", delete=False) as f:
        f.write("\n".join(parts))
        source = f.name
    try:
        run = subprocess.run([cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-Wno-unused-variable",
                              "-Wno-unused-but-set-variable", "-fsyntax-only"] + flags + [source],
                             capture_output=True, text=True)
    except OSError as e:
        print("check_examples: cannot run %s: %s" % (cc, e), file=sys.stderr)
        return 1
    if run.returncode != 0:
        with open(source, encoding="utf-8") as f:
            print(f.read())
        print(run.stdout + run.stderr, file=sys.stderr)
        print("check_examples: an example of %s does not compile" % header, file=sys.stderr)
        return 1
    os.unlink(source)
    print("check_examples: %d examples compile" % len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
