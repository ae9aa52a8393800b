#!/usr/bin/env python3
"""Generates src/hwl/overrides_gen.h from tools/hwl_overrides.txt and tools/hwl_func_table.txt.

The output installs the override wrappers in the data file's order (one line per wrapper, a generic
argument-substituting wrapper or a named one written out in src/hwl/override_forms.h) and applies the
capability clamps group by group. Deterministic: depends only on the data files.
"""
import importlib.util
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tools", "hwl_overrides.txt")
OUT = os.path.join(ROOT, "src", "hwl", "overrides_gen.h")

loader_spec = importlib.util.spec_from_file_location("gen_hwl_func_table",
                                              os.path.join(ROOT, "tools", "gen_hwl_func_table.py"))
table = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(table)

KINDS = {"": "HWL_OVERRIDE_INT", "f": "HWL_OVERRIDE_FLOAT", "b": "HWL_OVERRIDE_LOW_BYTE",
         "h": "HWL_OVERRIDE_LOW_HALF", "p": "HWL_OVERRIDE_POINTER"}
TESTS = {"one": "HWL_OVERRIDE_SKIP_ONE", "notone": "HWL_OVERRIDE_SKIP_NOT_ONE", "zero": "HWL_OVERRIDE_SKIP_ZERO"}
OPS = {"min": "hwlClampMin", "fmin": "hwlClampFloatMin", "fmax": "hwlClampFloatMax", "and": "hwlClampAnd",
       "mask": "hwlClampMask", "set": "hwlClampSet"}
GROUP_SIZES = {"pixelProgram": 20, "draw": 18, "surface": 128, "renderState": 26, "texture": 19,
               "vertexProgram": 15}


def fail(where, what):
    raise SystemExit("%s: %s" % (where, what))


def main():
    subs = {}
    for type_name, member, entries in table.parse():
        subs[member] = (type_name, {e[0] for e in entries})
    install, clamps = [], []
    with open(DATA) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            where = "%s:%d" % (DATA, lineno)
            if words[0] in ("wrap", "special"):
                if len(words) < 3 or "." not in words[1] or not words[2].isdigit():
                    fail(where, "bad wrapper line")
                sub, entry = words[1].split(".", 1)
                if sub not in subs or entry not in subs[sub][1]:
                    fail(where, "no table entry " + words[1])
                n = int(words[2])
                cond = "w[%d] && w[%d]" % (n, n + 1)
                target = "t->%s.%s" % (sub, entry)
                if words[0] == "special":
                    if len(words) != 4:
                        fail(where, "special takes one wrapper name")
                    install.append("    if (%s) %s = %s<V>;" % (cond, target, words[3]))
                    continue
                rest = words[3:]
                skip = "0, 0, HWL_OVERRIDE_SKIP_NEVER"
                if rest and rest[0] == "skip":
                    if len(rest) < 4 or rest[3] not in TESTS:
                        fail(where, "bad skip")
                    skip = "%d, %d, %s" % (int(rest[1]), int(rest[2]), TESTS[rest[3]])
                    rest = rest[4:]
                args = {}
                for a in rest:
                    m = re.fullmatch(r"(\d+)=(\d+|\*)/(\d+)([fbhp]?)", a)
                    if not m:
                        fail(where, "bad argument " + a)
                    k = int(m.group(1))
                    if k < 2 or k > 16 or k in args:
                        fail(where, "bad argument number in " + a)
                    present = "HWL_OVERRIDE_ALWAYS" if m.group(2) == "*" else m.group(2)
                    args[k] = "{%s, %s, %s}" % (present, m.group(3), KINDS[m.group(4)])
                arg_list = ", ".join(args.get(k, "{}") for k in range(1, max(args) + 1)) if args else ""
                spec = "HwlOverrideSpec{%s, {%s}}" % (skip, arg_list)
                install.append("    if (%s) %s = HwlOverrideWrapper<V, &HwlFuncTable::%s, &%s::%s, %s>::call;"
                               % (cond, target, sub, subs[sub][0], entry, spec))
            elif words[0] == "clamp":
                group, n = words[1], int(words[2])
                if group not in GROUP_SIZES:
                    fail(where, "no capability group " + group)
                body = []
                for c in words[3:]:
                    m = re.fullmatch(r"(\d+):(\w+):(\d+)", c)
                    if not m or m.group(2) not in OPS or int(m.group(1)) >= GROUP_SIZES[group]:
                        fail(where, "bad clamp " + c)
                    body.append("        %s(&caps->%s[%s], w, %s);" % (OPS[m.group(2)], group, m.group(1), m.group(3)))
                clamps.append(("    if (w[%d] && w[%d]) {" % (n, n + 1), body))
            elif words[0] == "formats" and len(words) == 4:
                group, n, first = words[1], int(words[2]), int(words[3])
                clamps.append(("    if (w[%d] && w[%d] && w[%d] && w[%d]) {" % (n, n + 1, first, first + 1),
                               ["        hwlClampFormats(caps, w + %d);" % (first + 2)]))
            else:
                fail(where, "bad line")
    out = ["// Generated by tools/gen_hwl_overrides.py from tools/hwl_overrides.txt and tools/hwl_func_table.txt;",
           "// do not edit.", "#pragma once", "", '#include "hwl/override_forms.h"', "",
           "// Installs the wrappers whose install pairs are set in `w` (the active configuration's words).",
           "template <HwlVariantId V>", "void hwlInstallOverrideWrappers(HwlFuncTable* t, const uint32_t* w) {"]
    out += install
    out += ["}", "", "// The capability clamps, group by group.",
            "inline void hwlApplyCapsClamps(HwlCaps* caps, const uint32_t* w) {"]
    for head, body in clamps:
        out.append(head)
        out += body
        out.append("    }")
    out.append("}")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
