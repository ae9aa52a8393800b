#!/usr/bin/env python3
"""Generates the unified shader units' field accessors and tables from tools/isa_fields.txt.

Writes:
  src/sc/emit/isa_fields_gen.h           IsaField numbers and the named accessors
  src/sc/emit/isa_fields_gen.cpp         ISA_FIELDS_GEN1A, ISA_FIELDS_GEN1B, ISA_FIELDS_GEN2
  tests/support/isa_field_layouts_gen.h  layouts, forms and declared overlaps, for the tests
                                         and the disassembler
The output depends only on the input file, so regenerating is idempotent.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SOURCE = "tools/isa_fields.txt"
FIELD_COUNT = 167
VARIANTS = ("A", "B", "2")
TABLE_NAMES = {"A": "ISA_FIELDS_GEN1A", "B": "ISA_FIELDS_GEN1B", "2": "ISA_FIELDS_GEN2"}
BOOL_FLAG = 1  # must match kIsaFieldBool in isa_fields.h


def fail(line_no, msg):
    sys.exit(f"{SOURCE}:{line_no}: {msg}")


class Field:
    def __init__(self, num, name, line_no):
        self.num = num
        self.name = name
        self.line_no = line_no
        self.pos = {}          # variant -> (word, lo, hi) or None
        self.alias_of = None   # name of the field whose bits these are
        self.tags = {}
        self.layout = None


class Layout:
    def __init__(self, ident, words, title):
        self.ident = ident
        self.words = words
        self.title = title
        self.fields = []       # names, in declared order


def parse_bits(text, line_no):
    """'w1 8-17' or 'A: ...; B,2: ...' -> {variant: (word, lo, hi) | None}."""
    def one(spec):
        spec = spec.strip()
        if spec == "none":
            return None
        m = re.fullmatch(r"w([0-3]) (\d+)(?:-(\d+))?", spec)
        if not m:
            fail(line_no, f"bad bit range '{spec}'")
        word, lo = int(m.group(1)), int(m.group(2))
        hi = int(m.group(3)) if m.group(3) else lo
        if not (0 <= lo <= hi <= 31):
            fail(line_no, f"bad bit range '{spec}'")
        return (word, lo, hi)

    if ":" not in text:
        p = one(text)
        return {v: p for v in VARIANTS}
    pos = {}
    for part in text.split(";"):
        names, spec = part.split(":", 1)
        for v in names.split(","):
            v = v.strip()
            if v not in VARIANTS or v in pos:
                fail(line_no, f"bad or repeated variant '{v}'")
            pos[v] = one(spec)
    if set(pos) != set(VARIANTS):
        fail(line_no, "every variant needs a position")
    return pos


def parse():
    fields = {}
    by_num = {}
    layouts = []
    with open(os.path.join(ROOT, SOURCE)) as f:
        for line_no, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("layout "):
                _, ident, words, title = line.split(None, 3)
                layouts.append(Layout(ident, int(words), title))
                continue
            if not layouts:
                fail(line_no, "field before the first layout")
            lay = layouts[-1]
            if line.startswith("use "):
                lay.fields.append(("use", line.split()[1], line_no))
                continue
            cols = [c.strip() for c in line.split("|")]
            if len(cols) != 4:
                fail(line_no, "expected: num | Name | bits | tags")
            num, name, bits, tags = int(cols[0]), cols[1], cols[2], cols[3]
            if num in by_num or name in fields or not (0 <= num < FIELD_COUNT):
                fail(line_no, f"field {num} {name} repeated or out of range")
            fld = Field(num, name, line_no)
            if bits.startswith("="):
                fld.alias_of = bits[1:].strip()
            else:
                fld.pos = parse_bits(bits, line_no)
            for tag in tags.split():
                key, _, val = tag.partition("=")
                if key not in ("bool", "ro", "form", "overlaps", "sels"):
                    fail(line_no, f"unknown tag '{tag}'")
                fld.tags[key] = val
            fld.layout = lay.ident
            fields[name] = fld
            by_num[num] = fld
            lay.fields.append(("field", name, line_no))
    if sorted(by_num) != list(range(FIELD_COUNT)):
        missing = sorted(set(range(FIELD_COUNT)) - set(by_num))
        sys.exit(f"{SOURCE}: fields missing: {missing}")
    # Resolve aliases (one level: an alias names a field that states its bits).
    for fld in by_num.values():
        if fld.alias_of is not None:
            root = fields.get(fld.alias_of)
            if root is None or root.alias_of is not None:
                fail(fld.line_no, f"alias of unknown or aliased field '{fld.alias_of}'")
            fld.pos = dict(root.pos)
    for lay in layouts:
        resolved = []
        for kind, name, line_no in lay.fields:
            if name not in fields:
                fail(line_no, f"unknown field '{name}'")
            for v in VARIANTS:
                p = fields[name].pos[v]
                if p is not None and p[0] >= lay.words:
                    fail(line_no, f"{name} lies outside the {lay.words}-word layout")
            resolved.append(name)
        lay.fields = resolved
    for fld in by_num.values():
        for other in filter(None, fld.tags.get("overlaps", "").split(",")):
            if other not in fields or fields[other].layout != fld.layout:
                fail(fld.line_no, f"overlaps names '{other}', not a field of the layout")
    return fields, by_num, layouts


def mask_of(p):
    word, lo, hi = p
    return ((1 << (hi - lo + 1)) - 1) << lo


def header_line():
    return f"// Generated by tools/gen_isa_fields.py from {SOURCE}; do not edit, run tools/regen.sh.\n"


def write(path, text):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", newline="\n") as f:
        f.write(text)


def gen_header(by_num):
    out = [header_line(),
           "#pragma once\n\n#include <cstdint>\n\n",
           "// Field numbers of the instruction format; field k has a setter and a getter (2 x 167 operations).\n",
           "enum class IsaField : uint8_t {\n"]
    for num in range(FIELD_COUNT):
        out.append(f"  {by_num[num].name} = {num},\n")
    out.append("};\n\n")
    out.append(f"inline constexpr uint32_t kIsaFieldCount = {FIELD_COUNT};\n\n")
    out.append("// One setter and one getter per field, named after it. Table is the class that\n"
               "// holds the positions (IsaFieldTable); its Store and Load do the bit work.\n"
               "template <class Table>\n"
               "class IsaFieldAccessors {\n"
               " public:\n")
    for num in range(FIELD_COUNT):
        fld = by_num[num]
        n = fld.name
        value = "static_cast<uint8_t>(value) != 0 ? 1u : 0u" if "bool" in fld.tags else "value"
        out.append(f"  void Set{n}(uint32_t* word, uint32_t value) const {{\n"
                   f"    self().Store(IsaField::{n}, word, {value});\n"
                   f"  }}\n"
                   f"  uint32_t Get{n}(const uint32_t* word) const {{\n"
                   f"    return self().Load(IsaField::{n}, word);\n"
                   f"  }}\n")
    out.append("\n private:\n"
               "  const Table& self() const { return static_cast<const Table&>(*this); }\n"
               "};\n")
    return "".join(out)


def gen_tables(by_num):
    out = [header_line(),
           '#include "sc/emit/isa_fields.h"\n\n',
           "// Entries: {mask in its word, word, shift, flags}; a field the variant lacks is all 0.\n"]
    for v in VARIANTS:
        out.append(f"\nconstinit const IsaFieldTable {TABLE_NAMES[v]}{{{{}}, {{\n")
        for num in range(FIELD_COUNT):
            fld = by_num[num]
            p = fld.pos[v]
            flags = BOOL_FLAG if "bool" in fld.tags else 0
            if p is None:
                entry = "{0x00000000u, 0, 0, 0}"
            else:
                entry = f"{{0x{mask_of(p):08X}u, {p[0]}, {p[1]:2d}, {flags}}}"
            out.append(f"    {entry},  // {num} {fld.name}\n")
        out.append("}};\n")
    return "".join(out)


def c_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gen_layouts(fields, by_num, layouts):
    forms = sorted({f.tags["form"] for f in by_num.values() if f.tags.get("form")})
    families = sorted({f.tags["sels"] for f in by_num.values() if f.tags.get("sels")})
    out = [header_line(),
           "#pragma once\n\n#include <cstdint>\n\n#include \"sc/emit/isa_fields.h\"\n\n",
           "// Word layouts of the unified units as the field list declares them: which fields\n"
           "// make up each layout, which form of a layout a field belongs to, and which bit\n"
           "// sharing is intended. Used by the field tests and the test disassembler.\n\n",
           "enum class IsaLayout : uint8_t {\n"]
    for i, lay in enumerate(layouts):
        out.append(f"  k{lay.ident} = {i},\n")
    out.append("};\n")
    out.append(f"inline constexpr uint32_t kIsaLayoutCount = {len(layouts)};\n\n")
    out.append("// Forms of a layout; 0 = the field belongs to every form.\n"
               "enum class IsaForm : uint8_t {\n  kAny = 0,\n")
    for i, fm in enumerate(forms, 1):
        out.append(f"  k{fm.capitalize()} = {i},\n")
    out.append("};\n\n")
    out.append("// Select families: four fields holding the x, y, z, w selects of one operand.\n"
               "enum class IsaSelFamily : uint8_t {\n  kNone = 0,\n")
    for i, fam in enumerate(families, 1):
        out.append(f"  k{fam} = {i},\n")
    out.append("};\n\n")
    out.append("struct IsaFieldMeta {\n"
               "  const char* name;       // accessor name without Set/Get\n"
               "  IsaLayout layout;       // the layout that declares the field\n"
               "  IsaField bitsOf;        // the field that states the bits (itself unless an alias)\n"
               "  IsaForm form;\n"
               "  IsaSelFamily sels;\n"
               "  bool readOnly;\n"
               "  bool isBool;\n"
               "  uint8_t overlapCount;   // fields of its layout it shares bits with on purpose\n"
               "  IsaField overlaps[2];\n"
               "};\n\n")
    out.append(f"inline constexpr IsaFieldMeta kIsaFieldMeta[kIsaFieldCount] = {{\n")
    lay_index = {lay.ident: i for i, lay in enumerate(layouts)}
    for num in range(FIELD_COUNT):
        fld = by_num[num]
        root = fld.alias_of or fld.name
        form = fld.tags.get("form")
        form_s = f"IsaForm::k{form.capitalize()}" if form else "IsaForm::kAny"
        sels = fld.tags.get("sels")
        sels_s = f"IsaSelFamily::k{sels}" if sels else "IsaSelFamily::kNone"
        ov = [o for o in fld.tags.get("overlaps", "").split(",") if o]
        if len(ov) > 2:
            fail(fld.line_no, "at most two overlaps per field")
        ov_s = ", ".join(f"IsaField::{o}" for o in ov) or "IsaField::AluOpcode"
        lay = layouts[lay_index[fld.layout]]
        out.append(f"    {{{c_str(fld.name)}, IsaLayout::k{lay.ident}, "
                   f"IsaField::{root}, {form_s}, {sels_s}, "
                   f"{'true' if 'ro' in fld.tags else 'false'}, "
                   f"{'true' if 'bool' in fld.tags else 'false'}, {len(ov)}, {{{ov_s}}}}},\n")
    out.append("};\n\n")
    for lay in layouts:
        out.append(f"inline constexpr IsaField kIsaLayoutFields_{lay.ident}[] = {{\n")
        for name in lay.fields:
            out.append(f"    IsaField::{name},\n")
        out.append("};\n")
    out.append("\nstruct IsaLayoutInfo {\n"
               "  const char* id;\n"
               "  const char* title;\n"
               "  uint8_t words;          // 32-bit words of the layout\n"
               "  const IsaField* fields; // in declared order\n"
               "  uint8_t fieldCount;\n"
               "};\n\n")
    out.append("inline constexpr IsaLayoutInfo kIsaLayouts[kIsaLayoutCount] = {\n")
    for lay in layouts:
        out.append(f"    {{{c_str(lay.ident)}, {c_str(lay.title)}, {lay.words}, "
                   f"kIsaLayoutFields_{lay.ident}, {len(lay.fields)}}},\n")
    out.append("};\n")
    return "".join(out)


def main():
    fields, by_num, layouts = parse()
    write("src/sc/emit/isa_fields_gen.h", gen_header(by_num))
    write("src/sc/emit/isa_fields_gen.cpp", gen_tables(by_num))
    write("tests/support/isa_field_layouts_gen.h", gen_layouts(fields, by_num, layouts))


if __name__ == "__main__":
    main()
