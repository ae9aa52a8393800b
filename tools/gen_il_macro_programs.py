#!/usr/bin/env python3
"""Generates src/sc/il/il_macro_programs_gen.cpp from tools/il_macro_programs.txt.

Each program in the data file's notation is compiled into the words of the macro interpreter
(src/sc/il/il_macro.h); the word numbers below are the interpreter's. gen_il_opcode_map.py reads
the program names through program_symbols() so that every macro entry of a map points at its program.
"""
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tools", "il_macro_programs.txt")
IR_HEADER = os.path.join(ROOT, "src", "sc", "ir", "ir_opcodes.h")
OUT = os.path.join(ROOT, "src", "sc", "il", "il_macro_programs_gen.cpp")

MAPS = ("U", "V", "P1", "P2")

# Sub-program tables: name -> (call word, entries).
TABLES = {
    "LOG": (20, 4), "LOGP": (21, 4), "LN": (22, 4),
    "RECIP-X": (68, 4), "RECIP-Y": (69, 4), "RECIP-Z": (70, 4), "RECIP-W": (71, 4),
    "RCP": (72, 4), "RSQ": (73, 4), "RSQ-T0": (74, 4), "REFLECT": (76, 2),
    "CMP": (34, 6), "SET-B": (36, 6), "SET": (79, 18),
}
CALLS = {"call RSQ-T0 by bits": 75, "call SET third": 79, "call SET first": 84}
REGIONS = {"else": [40], "endif": [42], "loop": [55], "end loop": [54], "break block": [23],
           "continue block": [37], "break by context": [25], "close switch": [112], "empty": [],
           "error 13": [108], "address mark": [85]}
CONDITIONS = {"if token bit 18": 64, "if condition 115": 115, "if condition 117": 117}
MARKS = {"cone root": [86], "stage check": [82], "stage": [83], "sharing mode": [121], "mask and": [57]}
VARIANTS = {"LOG": ["LOG_CLAMP", "LOG_IEEE", "LOG_IEEE", "LOG_IEEE"],
            "RECIP": ["RECIP_CLAMP", "RECIP_FF", "RECIP_IEEE", "RECIP_IEEE"],
            "RECIPSQRT": ["RECIPSQRT_CLAMP", "RECIPSQRT_FF", "RECIPSQRT_IEEE", "RECIPSQRT_IEEE"]}
CHANNELS = "xyzw"
FLT_MAX_BITS = 0x7F7FFFFF


def fail(msg):
    sys.exit("gen_il_macro_programs: " + msg)


def read_records():
    """(kind, head, body, lineno) for every record; continuation lines are joined."""
    records = []
    with open(DATA) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            if raw[0] in " \t":
                if not records:
                    fail("line %d: continuation without a record" % lineno)
                k, h, b, n = records[-1]
                records[-1] = (k, h, b + " " + line.strip(), n)
                continue
            m = re.match(r"(PROG|SUB|DEF)\s+([^:]+):\s*(.*)$", line)
            if not m:
                fail("line %d: expected PROG, SUB or DEF" % lineno)
            records.append((m.group(1), m.group(2).split(), m.group(3), lineno))
    return records


def symbol(m, opcode):
    return "kIlMacro_%s_%s" % (m, opcode)


def program_symbols():
    """{(map, IL opcode name): symbol} of every program row."""
    out = {}
    for kind, head, _, lineno in read_records():
        if kind != "PROG":
            continue
        if len(head) != 2:
            fail("line %d: PROG MAPS OPCODE" % lineno)
        for m in head[0].split(","):
            if m not in MAPS:
                fail("line %d: unknown map %s" % (lineno, m))
            out[(m, head[1])] = symbol(m, head[1])
    return out


def float_bits(text):
    if text in ("FLT_MAX", "-FLT_MAX"):
        return FLT_MAX_BITS | (0x80000000 if text[0] == "-" else 0)
    return struct.unpack("<I", struct.pack("<f", float(text)))[0]


def split_top(text, sep):
    """Splits at sep outside parentheses and brackets."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


class Compiler:
    def __init__(self, ir_names, defs, where):
        self.ir_names = ir_names
        self.defs = defs
        self.where = where

    def err(self, msg):
        fail("%s: %s" % (self.where, msg))

    def mask(self, letters):
        word = 0
        for c in range(4):
            if CHANNELS[c] not in letters:
                word |= 1 << (8 * c)
        return word

    def swizzle(self, letters):
        if len(letters) != 4 or any(ch not in CHANNELS for ch in letters):
            self.err("swizzle .%s" % letters)
        return sum(CHANNELS.index(ch) << (8 * i) for i, ch in enumerate(letters))

    def register(self, name, dest):
        m = re.match(r"^(d|s0|s1|s2|t[0-8])(?:\[(\d)\])?$", name)
        if not m:
            self.err("operand %s" % name)
        base, copy = m.group(1), int(m.group(2) or 0)
        if base == "d":
            if copy > 3:
                self.err("d[%d]" % copy)
            return [2 + copy]
        if base[0] == "t":
            if copy:
                self.err(name)
            return [87 + int(base[1])]
        if dest:
            self.err("a source as destination: %s" % name)
        if base == "s0":
            return [7] if copy == 0 else [8 + copy]
        if base == "s1":
            return [12 + copy]
        if copy:
            self.err(name)
        return [16]

    def operand(self, text, dest):
        text = text.strip()
        words = []
        if text in ("null", "lds"):
            return [53] if text == "null" else [122]
        if text in ("gid", "M"):
            return [118] if text == "gid" else [119]
        m = re.match(r"^int\((.+)\)$", text)
        if m:
            v = m.group(1)
            if v == "L":
                return [116]
            if v == "G":
                return [120]
            return [110, int(v) & 0xFFFFFFFF]
        if text.startswith("("):
            values = [v.strip() for v in text.strip("()").split(",")]
            if len(values) != 4:
                self.err("vector literal %s" % text)
            return [49] + [float_bits(v) for v in values]
        if re.match(r"^-?(\d|\.\d|FLT_MAX)", text):
            return [67, float_bits(text)]
        if text.startswith("-"):
            words.append(62)
            text = text[1:]
        m = re.match(r"^abs\((.+)\)$", text)
        if m:
            words.append(18)
            text = m.group(1)
        letters = ""
        if "." in text:
            text, letters = text.split(".")
        if dest:
            if words:
                self.err("modifier on a destination")
            if letters:
                words += [33, self.mask(letters)]
            return words + self.register(text, True)
        if letters:
            words += [32, self.swizzle(letters)]
        if text == "c0":
            return words + [35, 7]
        return words + self.register(text, False)

    def instruction(self, step):
        marks = re.findall(r"\s\[([^\]]+)\]", step)
        step = re.sub(r"\s+\[[^\]]+\]", "", step).strip()
        m = re.match(r"^(\S+)\s+(.*)$", step)
        if not m:
            self.err("instruction %s" % step)
        op, rest = m.group(1), m.group(2)
        vm = re.match(r"^(LOG|RECIP|RECIPSQRT)_v$", op)
        if vm:
            if self.variant is None:
                self.err("%s outside a variant table" % op)
            op = VARIANTS[vm.group(1)][self.variant]
        if op not in self.ir_names:
            self.err("unknown IR opcode %s" % op)
        words = [56, "OP_" + op]
        swizzled = False
        for mark in marks:
            if mark in MARKS:
                words += MARKS[mark]
            elif mark.startswith("aux "):
                sel = [int(v) for v in mark.split()[1:]]
                words += [113, sum(s << (8 * i) for i, s in enumerate(sel))]
            elif mark == "sw":
                swizzled = True
            else:
                self.err("mark [%s]" % mark)
        operands = split_top(rest, ",")
        for i, o in enumerate(operands):
            words += self.operand(o, i == 0)
            if i == 1 and swizzled:
                words.append(109)
        return words

    def steps(self, text):
        out = []
        open_cond = []  # per open condition: an else was seen
        for step in split_top(text, ";"):
            m = re.match(r"^(.*)\(c = x, y, z, w\)$", step)
            if m:
                for ch in CHANNELS:
                    one = re.sub(r"\.cccc\b", "." + ch * 4, m.group(1))
                    one = re.sub(r"\.c\b", "." + ch, one)
                    out += self.instruction(one.strip())
                continue
            cm = re.match(r"^(if token bit 18|if condition 115|if condition 117):\s*(.*)$", step)
            if cm:
                out += [50, CONDITIONS[cm.group(1)], 98]
                open_cond.append(False)
                step = cm.group(2)
            elif step.startswith("else:"):
                if not open_cond or open_cond[-1]:
                    self.err("else without its condition")
                open_cond[-1] = True
                out.append(39)
                step = step[5:].strip()
            elif step == "end":
                if not open_cond:
                    self.err("end without a condition")
                if not open_cond.pop():
                    out.append(39)
                out.append(41)
                continue
            if step.startswith("series "):
                name = step[7:]
                if name not in self.defs:
                    self.err("series %s" % name)
                out += self.steps(self.defs[name])
            elif step in REGIONS:
                out += REGIONS[step]
            elif step.startswith("if-region "):
                sel = int(step.split()[1])
                if sel not in (101, 102, 103, 104, 111):
                    self.err(step)
                out += [51, sel]
            elif step.startswith("texture "):
                w = int(step.split()[1])
                if w not in (45, 46, 47, 48):
                    self.err(step)
                out.append(w)
            elif step in CALLS:
                out.append(CALLS[step])
            elif step.startswith("call "):
                name = step[5:]
                if name not in TABLES:
                    self.err("call %s" % name)
                out.append(TABLES[name][0])
            else:
                out += self.instruction(step)
        if open_cond:
            self.err("condition without end")
        return out

    def program(self, text, variant=None):
        self.variant = variant
        return [19] + self.steps(text) + [43]


def load_ir_names():
    known = set()
    with open(IR_HEADER) as f:
        for line in f:
            line = line.strip()
            if line.startswith("OP_") and "=" in line:
                known.add(line.split("=")[0].strip()[3:])
    return known


def format_words(words):
    out, line = [], "   "
    for w in words:
        text = w if isinstance(w, str) else ("0x%08xu" % w if w > 0xFFFF else "%d" % w)
        if len(line) + len(text) + 2 > 110:
            out.append(line)
            line = "   "
        line += " " + text + ","
    out.append(line)
    return out


def main():
    ir_names = load_ir_names()
    records = read_records()
    defs = {h[0]: b for k, h, b, _ in records if k == "DEF"}
    programs = []   # (symbol, comment, words)
    tables = {name: [None] * count for name, (_, count) in TABLES.items()}
    seen = set()
    for kind, head, body, lineno in records:
        where = "line %d" % lineno
        comp = Compiler(ir_names, defs, where)
        if kind == "PROG":
            for m in head[0].split(","):
                sym = symbol(m, head[1])
                if sym in seen:
                    fail("%s: %s %s given twice" % (where, m, head[1]))
                seen.add(sym)
                programs.append((sym, "%s %s" % (m, head[1]), comp.program(body)))
        elif kind == "SUB":
            if len(head) != 2 or head[0] not in TABLES:
                fail("%s: SUB TABLE INDEX" % where)
            name, idx = head
            if idx == "v":
                indices = [(i, i) for i in range(4)]
            elif "." in idx:
                r, f = idx.split(".")
                indices = [(int(r) * 3 + int(f), None)]
            else:
                indices = [(int(idx), None)]
            for i, variant in indices:
                if tables[name][i] is not None:
                    fail("%s: %s %d given twice" % (where, name, i))
                tables[name][i] = comp.program(body, variant)
    for name, entries in tables.items():
        if None in entries:
            fail("sub-program table %s is incomplete" % name)

    out = ["// Generated by tools/gen_il_macro_programs.py from tools/il_macro_programs.txt; do not edit.",
           '#include "sc/il/il_macro.h"',
           "",
           '#include "sc/ir/ir_opcodes.h"',
           ""]
    for sym, comment, words in programs:
        out.append("// %s" % comment)
        out.append("extern const uint32_t %s[];" % sym)
        out.append("const uint32_t %s[] = {" % sym)
        out += format_words(words)
        out.append("};")
    out.append("")
    out.append("namespace {")
    out.append("")
    for name, entries in tables.items():
        cname = "kSub" + name.replace("-", "")
        for i, words in enumerate(entries):
            out.append("const uint32_t %s%d[] = {" % (cname, i))
            out += format_words(words)
            out.append("};")
        out.append("const uint32_t* const %s[%d] = {%s};" %
                   (cname, len(entries), ", ".join("%s%d" % (cname, i) for i in range(len(entries)))))
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const uint32_t* scIlMacroSubProgram(uint32_t word, uint32_t index) {")
    out.append("    switch (word) {")
    for name, (word, count) in TABLES.items():
        cname = "kSub" + name.replace("-", "")
        words = [word] + ([75] if name == "RSQ-T0" else []) + ([84] if name == "SET" else [])
        for w in words:
            out.append("    case %d:" % w)
        out.append("        return index < %d ? %s[index] : nullptr;" % (count, cname))
    out.append("    default:")
    out.append("        return nullptr;")
    out.append("    }")
    out.append("}")
    out.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
