#!/usr/bin/env python3
"""Encodes the built-in programs of tools/builtin_programs.txt into src/rt/builtin_images_gen.cpp.

Field positions come from tools/isa_fields.txt (read through gen_isa_fields.parse). Field names
in the machine text are the test disassembler's: the layout prefix dropped, select families as
four characters.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_isa_fields as isa  # noqa: E402

ROOT = isa.ROOT
SOURCE = "tools/builtin_programs.txt"
OUTPUT = "src/rt/builtin_images_gen.cpp"
GROUPS = 7
SLOTS = 8
# Field variant of each group's machine (0, 1, 2, 3, 4, 11, 12): the first four are the first
# revision of the first unified generation, the rest its second revision.
GROUP_VARIANT = ("A", "A", "A", "A", "B", "B", "B")
KINDS = {"pixel": 0, "vertex": 1, "fetch": 3, "compute": 4}
PLAIN_CF = {"NOP": 0, "TEX": 1, "VTX": 2, "RETURN": 20}
EXPORT_CF = {"CALL_FS": 19, "EXPORT": 39, "EXPORT_DONE": 40}
ALU_CF = {"ALU": 8}
FETCH = {"VFETCH": "Vtx", "TEX": "Tex"}
# ALU operands of the disassembler's form: registers R<n>.<c> and the inline constants.
INLINE = {"0.0": 248, "1.0": 249, "1i": 250, "-1i": 251, "0.5": 252}
PREFIXES = ("CfAlu", "CfExport", "Cf", "Export", "Alu", "Vtx2", "Vtx", "MemRead", "LdsRead",
            "LdsWrite", "Tex", "Fetch")
SEL = {"x": 0, "y": 1, "z": 2, "w": 3, "0": 4, "1": 5, "_": 7}
FETCH_PADDING = 0x0DEADFEC
# A compiled fetch program of the unified machines is a sequence of units of seven words, addressed
# by index from its header unit {slot count, register unit, first slot unit, code unit, code bytes}.
# The register unit's four words go to the fetch program's registers at bind (word 0 becomes the
# code address); slot unit i holds the stride of vertex stream i in word 1.
FETCH_UNIT_WORDS = 7


def fail(line_no, msg):
    sys.exit(f"{SOURCE}:{line_no}: {msg}")


def short(name):
    best = 0
    for p in PREFIXES:
        if len(p) > best and name.startswith(p) and len(name) > len(p) and name[len(p)].isupper():
            best = len(p)
    return name[best:]


class Encoder:
    def __init__(self):
        self.fields, _, layouts = isa.parse()
        self.layouts = {lay.ident: lay for lay in layouts}

    def put(self, words, field, value, variant, line_no):
        pos = self.fields[field].pos[variant]
        if pos is None:
            fail(line_no, f"{field} does not exist in variant {variant}")
        word, lo, hi = pos
        if "bool" in self.fields[field].tags:
            value = 1 if value & 0xFF else 0
        if value >> (hi - lo + 1):
            fail(line_no, f"{field}={value} does not fit")
        mask = isa.mask_of(pos)
        words[word] = (words[word] & ~mask) | ((value << lo) & mask)

    def word(self, layout, tokens, variant, line_no, preset=()):
        lay = self.layouts[layout]
        words = [0] * lay.words
        for field, value in preset:
            self.put(words, field, value, variant, line_no)
        names = {}
        for f in lay.fields:
            names.setdefault(short(f), f)
        for tok in tokens:
            name, eq, value = tok.partition("=")
            if eq and re.fullmatch(r"[xyzw01_]{4}", value) and name + "X" in names:
                for chan, sel in zip("XYZW", value):
                    self.put(words, names[name + chan], SEL[sel], variant, line_no)
                continue
            if name not in names:
                fail(line_no, f"no field {name} in layout {layout}")
            self.put(words, names[name], int(value, 0) if eq else 1, variant, line_no)
        return words


def parse_list(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out.extend(range(int(a), int(b or a) + 1))
    return out


def parse_programs():
    programs = []
    cur = None
    in_code = False
    with open(os.path.join(ROOT, SOURCE)) as f:
        for line_no, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            toks = line.split()
            if in_code:
                if toks[0] == "end":
                    in_code = False
                    programs.append(cur)
                    cur = None
                else:
                    cur["code"].append((line_no, toks))
                continue
            if toks[0] == "program":
                opts = dict(t.split("=", 1) for t in toks[3:])
                cur = {"slot": int(toks[1]), "kind": KINDS[toks[2]], "groups": parse_list(opts["groups"]),
                       "inputs": parse_list(opts["inputs"]) if "inputs" in opts else [],
                       "outputs": parse_list(opts["outputs"]) if "outputs" in opts else [],
                       "info": [], "samplers": [], "cbuffers": [], "code": [], "line": line_no,
                       "stride": None}
            elif cur is None:
                fail(line_no, "outside a program")
            elif toks[0] == "info":
                groups = parse_list(toks[3].split("=", 1)[1]) if len(toks) > 3 else None
                cur["info"].append((int(toks[1], 0), int(toks[2], 0), groups))
            elif toks[0] == "sampler":
                cur["samplers"].append((int(toks[1]), int(toks[2])))
            elif toks[0] == "cbuffer":
                cur["cbuffers"].append((int(toks[1]), int(toks[2]), toks[3]))
            elif toks[0] == "stride":
                cur["stride"] = int(toks[1], 0)
            elif toks[0] == "code":
                if cur["kind"] == KINDS["fetch"] and cur["stride"] is None:
                    fail(line_no, "a fetch program without its stream stride")
                in_code = True
            else:
                fail(line_no, f"unknown line '{toks[0]}'")
    if cur is not None:
        fail(cur["line"], "program without end")
    return programs


def alu_operand(text, line_no):
    """(select, channel) of one operand."""
    m = re.fullmatch(r"R(\d+)\.([xyzw])", text)
    if m:
        return int(m.group(1)), "xyzw".index(m.group(2))
    if text in INLINE:
        return INLINE[text], 0
    fail(line_no, f"ALU operand {text} is not a register or an inline constant")


def alu_word(enc, toks, variant, line_no):
    """An ALU word of two sources as the disassembler prints it: '<slot>: OP2 <opcode> <dst>, <src0>,
    <src1> <field>...'; the destination is written."""
    if len(toks) < 6 or toks[1] != "OP2" or not toks[0].endswith(":"):
        fail(line_no, "an ALU word is '<slot>: OP2 <opcode> <dst>, <src0>, <src1> <field>...'")
    dst, src0, src1 = (alu_operand(t.rstrip(","), line_no) for t in toks[3:6])
    if dst[0] > 127 or toks[0] != "xyzw"[dst[1]] + ":":
        fail(line_no, f"destination {toks[3]} does not fit slot {toks[0]}")
    preset = [("AluOpcode", int(toks[2], 0)), ("AluDstGpr", dst[0]), ("AluDstChan", dst[1]), ("AluWriteMask", 1),
              ("AluSrc0Sel", src0[0]), ("AluSrc0Chan", src0[1]), ("AluSrc1Sel", src1[0]), ("AluSrc1Chan", src1[1])]
    return enc.word("Alu", toks[6:], variant, line_no, preset)


def encode(enc, prog, variant):
    """Machine words (dwords) of a program, control flow first, fetch words at their addresses."""
    image = {}
    for line_no, toks in prog["code"]:
        label, code, rest = toks[0], toks[1], toks[2:]
        m = re.fullmatch(r"(cf|a|f)(\d+)", label)
        if not m:
            fail(line_no, f"bad label {label}")
        index = int(m.group(2))
        if m.group(1) == "cf":
            if code in PLAIN_CF:
                words = enc.word("Cf", rest, variant, line_no, [("CfInst", PLAIN_CF[code])])
            elif code in EXPORT_CF:
                words = enc.word("Export", rest, variant, line_no, [("CfExportInst", EXPORT_CF[code])])
            elif code in ALU_CF:
                words = enc.word("CfAlu", rest, variant, line_no, [("CfAluInst", ALU_CF[code])])
            else:
                fail(line_no, f"unknown control-flow code {code}")
            at = 2 * index
        elif m.group(1) == "a":
            words = alu_word(enc, toks[1:], variant, line_no)
            at = 2 * index
        else:
            if code not in FETCH:
                fail(line_no, f"unknown fetch {code}")
            words = enc.word(FETCH[code], rest, variant, line_no, [("FetchPadding", FETCH_PADDING)])
            at = 2 * index
        for k, w in enumerate(words):
            if at + k in image:
                fail(line_no, "words overlap")
            image[at + k] = w
    size = max(image) + 1
    return [image.get(i, 0) for i in range(size)]


def fetch_layout(prog, code):
    """The compiled form of a fetch program: header unit, register unit, one slot unit per stream, the code."""
    slots = len(prog["inputs"])
    register_unit, slot_unit, code_unit = 1, 2, 2 + slots
    units = [[slots, register_unit, slot_unit, code_unit, 4 * len(code)], [0, 0, 0, 0]]
    units += [[i, prog["stride"]] for i in range(slots)]
    words = []
    for u in units:
        words += u + [0] * (FETCH_UNIT_WORDS - len(u))
    return words + code


def main():
    enc = Encoder()
    programs = parse_programs()
    table = {}
    for p in programs:
        for g in p["groups"]:
            if (g, p["slot"]) in table:
                fail(p["line"], f"slot {p['slot']} of group {g} given twice")
            table[(g, p["slot"])] = p
    out = [f"// Generated by tools/gen_builtin_images.py from {SOURCE} and tools/isa_fields.txt; do not edit,",
           "// run tools/regen.sh.",
           '#include "rt/builtin_images.h"', "", "namespace {", ""]
    entries = []
    for g in range(GROUPS):
        for s in range(SLOTS):
            p = table.get((g, s))
            if p is None:
                entries.append("    {}")
                continue
            tag = f"g{g}s{s}"
            words = encode(enc, p, GROUP_VARIANT[g])
            if p["kind"] == KINDS["fetch"]:
                words = fetch_layout(p, words)
            info = [(k, v) for k, v, groups in p["info"] if groups is None or g in groups]

            def arr(name, vals, ctype="uint32_t"):
                if not vals:
                    return "nullptr"
                body = ", ".join(vals)
                out.append(f"const {ctype} {name}_{tag}[] = {{{body}}};")
                return f"{name}_{tag}"
            code = arr("kCode", [f"0x{w:08X}" for w in words])
            ins = arr("kInputs", [str(i) for i in p["inputs"]])
            outs = arr("kOutputs", [str(i) for i in p["outputs"]])
            infos = arr("kInfo", [f"0x{k:X}, 0x{v:X}" for k, v in info])
            samp = arr("kSamplers", [f"{r}, {sm}" for r, sm in p["samplers"]])
            cbs = arr("kConstBuffers", [f"{i}, {b}" for i, b, _ in p["cbuffers"]])
            cbname = f'"{p["cbuffers"][0][2]}"' if p["cbuffers"] else "nullptr"
            entries.append(
                f"    {{{p['kind']}, {len(words)}, {code}, {len(p['inputs'])}, {ins}, {len(p['outputs'])}, {outs}, "
                f"{len(info)}, {infos}, {len(p['samplers'])}, {samp}, {len(p['cbuffers'])}, {cbs}, {cbname}}}")
    out += ["", "}  // namespace", "",
            f"const BuiltinProgram kBuiltinPrograms[{GROUPS} * {SLOTS}] = {{"]
    out.append(",\n".join(entries))
    out.append("};")
    with open(os.path.join(ROOT, OUTPUT), "w", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
