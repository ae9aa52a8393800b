#!/usr/bin/env python3
"""Generates src/sc/il/il_opcode_map_table.cpp from tools/il_opcode_map.txt.

Every macro entry points at its program in tools/il_macro_programs.txt (the map's own row, else the
unified one). Operand, literal and repeat counts are taken from tools/il_opcodes.txt, the table the IL reader
frames instructions by, so the two never disagree. The output depends only on the two data files.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_il_macro_programs import program_symbols  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAP_DATA = os.path.join(ROOT, "tools", "il_opcode_map.txt")
IL_DATA = os.path.join(ROOT, "tools", "il_opcodes.txt")
IR_HEADER = os.path.join(ROOT, "src", "sc", "ir", "ir_opcodes.h")
OUT = os.path.join(ROOT, "src", "sc", "il", "il_opcode_map_table.cpp")

BASE_SIZE = 250
# Unified entries 250-262 translate these opcodes again.
DOUBLE_REPEAT = ["IL_OP_D_FREXP", "IL_OP_D_ADD", "IL_OP_D_MUL", "IL_OP_D_2_F", "IL_OP_F_2_D",
                 "IL_OP_D_LDEXP", "IL_OP_D_FRAC", "IL_OP_D_MULADD", "IL_OP_DNE", "IL_OP_DEQ",
                 "IL_OP_DGE", "IL_OP_DLT", "IL_OP_D_DIV"]
MAPS = [("V", "kIlOpcodeMapVertex"), ("P1", "kIlOpcodeMapPixel1"), ("P2", "kIlOpcodeMapPixel2"),
        ("U", "kIlOpcodeMapUnified")]
DIRECT_KINDS = (5, 8)


def fail(msg):
    sys.exit("gen_il_opcode_map: " + msg)


def load_il():
    rows = {}
    names = {}
    with open(IL_DATA) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            num = int(line[0])
            rep = line[8]
            reps = [0, 0, 0, 0] if rep == "-" else [int(c) for c in rep]
            rows[num] = (line[1], int(line[5]), int(line[6]), int(line[7]), reps)
            names[line[1]] = num
    if sorted(rows) != list(range(BASE_SIZE)):
        fail("il_opcodes.txt must list opcodes 0-%d" % (BASE_SIZE - 1))
    return rows, names


def load_ir_names():
    known = set()
    with open(IR_HEADER) as f:
        for line in f:
            line = line.strip()
            if line.startswith("OP_") and "=" in line:
                known.add(line.split("=")[0].strip()[3:])
    return known


def expand(spec, names, lineno):
    parts = spec.split("..")
    for p in parts:
        if p not in names:
            fail("line %d: unknown IL opcode %s" % (lineno, p))
    if len(parts) == 1:
        return [names[parts[0]]]
    a, b = names[parts[0]], names[parts[1]]
    if a > b:
        fail("line %d: empty range %s" % (lineno, spec))
    return list(range(a, b + 1))


def main():
    il, names = load_il()
    ir_names = load_ir_names()
    settings = {m: {} for m, _ in MAPS}
    older = []
    with open(MAP_DATA) as f:
        for lineno, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) not in (3, 4):
                fail("line %d: expected MAP OPCODE KIND [IR_OPCODE]" % lineno)
            m, spec, kind = fields[0], fields[1], int(fields[2])
            ir = fields[3] if len(fields) == 4 else "NONE"
            if m not in ("U", "O", "V", "P1", "P2"):
                fail("line %d: unknown map %s" % (lineno, m))
            if kind not in range(9):
                fail("line %d: kind %d" % (lineno, kind))
            if ir not in ir_names:
                fail("line %d: unknown IR opcode %s" % (lineno, ir))
            if (kind in DIRECT_KINDS) != (ir != "NONE"):
                fail("line %d: direct kinds and only they name an IR opcode" % lineno)
            for op in expand(spec, names, lineno):
                if m == "U":
                    if op in settings["U"]:
                        fail("line %d: %s set twice for the unified map" % (lineno, il[op][0]))
                    settings["U"][op] = (kind, ir)
                elif m == "O":
                    older.append((op, kind, ir))
                else:
                    settings[m][op] = settings[m].get(op, []) + [(kind, ir)]
    missing = [il[n][0] for n in range(BASE_SIZE) if n not in settings["U"]]
    if missing:
        fail("no unified row for " + ", ".join(missing))

    tables = {}
    for m, _ in MAPS:
        entries = {}
        for op in range(BASE_SIZE):
            entries[op] = settings["U"][op]
        if m != "U":
            for op, kind, ir in older:
                entries[op] = (kind, ir)
            for op, rows in settings[m].items():
                entries[op] = rows[-1]
        order = list(range(BASE_SIZE))
        if m == "U":
            order += [names[n] for n in DOUBLE_REPEAT]
        tables[m] = [(op,) + entries[op] for op in order]

    symbols = program_symbols()
    used = []

    def program(m, op):
        name = il[op][0]
        sym = symbols.get((m, name)) or symbols.get(("U", name))
        if not sym:
            fail("no macro program for %s in map %s" % (name, m))
        if sym not in used:
            used.append(sym)
        return sym

    for m, _ in MAPS:
        tables[m] = [(op, kind, ir, program(m, op) if kind == 6 else "nullptr") for op, kind, ir in tables[m]]

    out = []
    out.append("// Generated by tools/gen_il_opcode_map.py from tools/il_opcode_map.txt, tools/il_opcodes.txt and tools/il_macro_programs.txt; do not edit.")
    out.append('#include "sc/il/il_opcode_map.h"')
    out.append("")
    out.append('#include "sc/ir/ir_opcodes.h"')
    out.append("")
    for sym in used:
        out.append("extern const uint32_t %s[];" % sym)
    out.append("")
    out.append("// IR opcode, sources, destinations, literals, kind, macro program, repeats, IL opcode.")
    for m, cname in MAPS:
        rows = tables[m]
        out.append("const IlOpcodeMapEntry %s[%d] = {" % (cname, len(rows)))
        for index, (op, kind, ir, prog) in enumerate(rows):
            name, dst, src, lit, reps = il[op]
            out.append("    {OP_%s, %d, %d, %d, %d, %s, {%d, %d, %d, %d}, %d},  // %d %s" %
                       (ir, src, dst, lit, kind, prog, reps[0], reps[1], reps[2], reps[3], op, index, name))
        out.append("};")
        out.append("")
    text = "\n".join(out)
    with open(OUT, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
