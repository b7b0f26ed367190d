#!/usr/bin/env python3
"""Compiles the message catalogue into a C++ table of (id, bytes) pairs."""
import sys


def unescape(text, where):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            nxt = text[i + 1:i + 2]
            if nxt == "t":
                out.append(9)
            elif nxt == "\\":
                out.append(0x5C)
            else:
                sys.exit(f"{where}: unknown escape \\{nxt}")
            i += 2
        else:
            out += c.encode("cp850")
            i += 1
    return bytes(out)


def main():
    source, target = sys.argv[1], sys.argv[2]
    entries = {}
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            ident, sep, text = line.partition("\t")
            where = f"{source}:{number}"
            if not sep or not ident.isdigit():
                sys.exit(f"{where}: expected id<TAB>text")
            if int(ident) in entries:
                sys.exit(f"{where}: id {ident} appears twice")
            entries[int(ident)] = unescape(text, where)
    rows = []
    for ident in sorted(entries):
        literal = "".join(f"\\x{b:02x}" for b in entries[ident])
        rows.append(f'  {{{ident}, "{literal}", {len(entries[ident])}}},')
    with open(target, "w") as f:
        f.write("// Generated from the message catalogue; do not edit.\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
