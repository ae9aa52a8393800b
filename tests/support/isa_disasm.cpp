// Unified machine-code disassembler: words to text through the field tables (see isa_disasm.h).
#include "support/isa_disasm.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "support/isa_field_layouts_gen.h"

namespace kivtest {
namespace {

// Indexes by the enum value, so the metadata table must keep the order of IsaField.
const IsaFieldMeta& Meta(IsaField f) { return kIsaFieldMeta[static_cast<uint32_t>(f)]; }

// Accessor name without its layout prefix: CfAluCount -> Count, ExportEndOfProgram ->
// EndOfProgram, FetchPadding -> Padding.
std::string ShortName(IsaField f) {
  static const char* const kPrefixes[] = {"CfAlu", "CfExport", "Cf",      "Export", "Alu",
                                          "Vtx2",  "Vtx",      "MemRead", "LdsRead",
                                          "LdsWrite", "Tex",   "Fetch"};
  const char* name = Meta(f).name;
  size_t best = 0;
  for (const char* p : kPrefixes) {
    size_t n = strlen(p);
    // The longest matching prefix wins, so CfAluCount loses CfAlu and not just Cf. The capital
    // letter required after it keeps a prefix from splitting a word or consuming the whole name;
    // without a match the name stays complete.
    if (n > best && strncmp(name, p, n) == 0 && name[n] >= 'A' && name[n] <= 'Z') best = n;
  }
  return name + best;
}

// The mask keeps the index within the eight entries; select 6 prints as '?' and 7 as '_'.
char SelChar(uint32_t sel) {
  static const char kSel[8] = {'x', 'y', 'z', 'w', '0', '1', '?', '_'};
  return kSel[sel & 7];
}

// The fields of a layout not rendered some other way, in declared order: Name=value for
// nonzero fields, Name for a set one-bit field; a select family prints once, as four
// characters. Fields of another form, read-only views, fields whose bits an earlier field of
// the layout already showed, and the fields in `skip` are left out.
void AppendFields(std::string& out, const IsaFieldTable& t, const uint32_t* w, IsaLayout layout,
                  IsaForm form, std::initializer_list<IsaField> skip) {
  const IsaLayoutInfo& lay = kIsaLayouts[static_cast<uint32_t>(layout)];
  // Holds the bitsOf key of each field accepted so far, which is how later views of the same bits
  // are dropped. A field claims its bits even if its value is zero and prints nothing.
  IsaField shown[64];
  size_t shownCount = 0;
  bool familyDone[16] = {};
  for (size_t i = 0; i < lay.fieldCount; ++i) {
    IsaField f = lay.fields[i];
    const IsaFieldMeta& m = Meta(f);
    // A field tied to one form appears only when the caller passes that form; passing kAny
    // therefore shows only the fields that belong to no particular form.
    if (m.readOnly || (m.form != IsaForm::kAny && m.form != form)) continue;
    bool skipIt = false;
    // Skipping goes by field identity and does not claim the bits, so another field over the same
    // bits still prints unless the caller lists it too.
    for (IsaField s : skip) skipIt |= s == f;
    for (size_t k = 0; k < shownCount; ++k) skipIt |= shown[k] == m.bitsOf;
    // A zero width field is dropped before it claims its bits, which leaves them free for a later
    // field.
    if (skipIt || t.Width(f) == 0) continue;
    assert(shownCount < sizeof shown / sizeof shown[0] && "layout has more fields than expected");
    shown[shownCount++] = m.bitsOf;
    if (m.sels != IsaSelFamily::kNone) {
      uint32_t fam = static_cast<uint32_t>(m.sels);
      assert(fam < sizeof familyDone && "more select families than expected");
      // The first member met prints the whole family, so the remaining members must be passed over
      // here.
      if (familyDone[fam]) continue;
      familyDone[fam] = true;
      // The family's four fields, found by their X/Y/Z/W name ending.
      char sels[5] = "????";
      std::string base;
      for (size_t j = 0; j < lay.fieldCount; ++j) {
        IsaField g = lay.fields[j];
        if (Meta(g).sels != m.sels) continue;
        std::string n = ShortName(g);
        const char* chans = "XYZW";
        const char* c = strchr(chans, n.back());
        // The name's last letter picks the position, so the members may be declared in any order.
        // Selects 0, 1, 2 and 7 for X to W give "xyz_", and a channel without a field stays '?'. A
        // family is printed even when all its selects are zero, as "xxxx".
        if (c != nullptr) sels[c - chans] = SelChar(t.Get(g, w));
        base = n.substr(0, n.size() - 1);
      }
      out += " " + base + "=" + sels;
      continue;
    }
    uint32_t v = t.Get(f, w);
    // Handled ahead of the zero test so that padding is judged against its expected constant
    // alone, and any deviation is shown in hex.
    if (f == IsaField::FetchPadding) {
      if (v != kIsaFetchPadding) {
        char buf[32];
        snprintf(buf, sizeof buf, " Padding=0x%08X", v);
        out += buf;
      }
      continue;
    }
    if (v == 0) continue;
    out += " " + ShortName(f);
    if (t.Width(f) > 1) out += "=" + std::to_string(v);
  }
}

// Falls back to the number for codes without a name, so code 12 prints as "CF12".
std::string CodeName(const char* name, uint32_t code) {
  return name != nullptr ? std::string(name) : "CF" + std::to_string(code);
}

const char* PlainCfName(uint32_t code) {
  switch (code) {
    case 0: return "NOP";
    case 1: return "TEX";
    case 2: return "VTX";
    case 3: return "VTX_B";
    case 4: return "LOOP_START";
    case 5: return "LOOP_END";
    case 6: return "LOOP_START_DEFAULT";
    case 7: return "LOOP_START_B";
    case 8: return "LOOP_CONTINUE";
    case 9: return "LOOP_BREAK";
    case 10: return "JUMP";
    case 11: return "PUSH";
    case 13: return "ELSE";
    case 14: return "POP";
    case 18: return "CALL";
    case 20: return "RETURN";
    case 21: return "EMIT";
    case 22: return "EMIT_CUT";
    case 26: return "WAIT";
    default: return nullptr;
  }
}

// Besides naming codes, this table decides the kind of a word: KindOfCf treats a code as an export
// exactly when it has a name here. Adding or removing an entry therefore changes the layout the
// word is decoded with.
const char* ExportCfName(uint32_t code) {
  switch (code) {
    case 19: return "CALL_FS";
    case 32: return "STREAM0";
    case 33: return "STREAM1";
    case 34: return "STREAM2";
    case 35: return "STREAM3";
    case 36: return "SCRATCH";
    case 37: return "REDUCTION";
    case 38: return "RING";
    case 39: return "EXPORT";
    case 40: return "EXPORT_DONE";
    case 58: return "MEM_RING";
    default: return nullptr;
  }
}

// Export-layout codes whose words address a buffer (array size and channel mask) rather than
// carry four export selects.
bool IsBufferExport(uint32_t code) { return (code >= 32 && code <= 38) || code == 58; }

// These codes overlap the plain ones, for example 8 is ALU here but LOOP_CONTINUE in PlainCfName,
// so the word class must be known before a name is looked up.
const char* AluCfName(uint32_t code) {
  switch (code) {
    case 8: return "ALU";
    case 9: return "ALU_PUSH_BEFORE";
    case 10: return "ALU_POP_AFTER";
    case 11: return "ALU_POP2_AFTER";
    case 13: return "ALU_CONTINUE";
    case 14: return "ALU_BREAK";
    case 15: return "ALU_ELSE_AFTER";
    default: return nullptr;
  }
}

enum class CfKind { kPlain, kAluClause, kExport };

CfKind KindOfCf(const IsaFieldTable& t, const uint32_t* w) {
  // The class is tested first because the instruction code is only meaningful for the other two
  // kinds once ALU clauses are ruled out.
  if (t.GetCfWordClass(w) >= 2) return CfKind::kAluClause;
  return ExportCfName(t.GetCfInst(w)) != nullptr ? CfKind::kExport : CfKind::kPlain;
}

// ALU clause words never end a program. For plain words, too, the flag is read through the export
// accessor.
bool EndsProgram(const IsaFieldTable& t, const uint32_t* w) {
  return KindOfCf(t, w) != CfKind::kAluClause && t.GetExportEndOfProgram(w) != 0;
}

bool IsFetchClause(uint32_t code) { return code >= 1 && code <= 3; }

// Number of literal words after a group: its sources that read literal slots decide.
uint32_t LiteralWordsOfGroup(const IsaFieldTable& t, const uint32_t* words, size_t n) {
  int highest = -1;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t* w = words + 2 * i;
    bool op3 = t.GetAluOp3Bits(w) != 0;
    const IsaField sels[3] = {IsaField::AluSrc0Sel, IsaField::AluSrc1Sel, IsaField::AluSrc2Sel};
    const IsaField chans[3] = {IsaField::AluSrc0Chan, IsaField::AluSrc1Chan,
                               IsaField::AluSrc2Chan};
    // The third source is examined only in the three-operand form.
    for (int s = 0; s < (op3 ? 3 : 2); ++s) {
      if (t.Get(sels[s], w) == kIsaSrcLiteral) {
        int slot = static_cast<int>(t.Get(chans[s], w));
        if (slot > highest) highest = slot;
      }
    }
  }
  // A literal word holds two slots, so slots 0 and 1 need one word and slots 2 and 3 need two. The
  // highest slot decides: a group that reads only slot 2 is still followed by two words.
  return highest < 0 ? 0 : static_cast<uint32_t>(highest / 2 + 1);
}

std::string Operand(uint32_t sel, uint32_t chan, bool rel, bool neg, bool abs) {
  static const char kChan[4] = {'x', 'y', 'z', 'w'};
  std::string s;
  bool showChan = true;
  // The range tests run in ascending order and each relies on the earlier ones having failed.
  // Selects between the second constant cache range and the constant file fall through to the
  // inline constants.
  if (sel <= kIsaSrcGprLast) {
    s = "R" + std::to_string(sel);
  } else if (sel <= kIsaSrcKcache0Last) {
    s = "KC0[" + std::to_string(sel - kIsaSrcKcache0First) + "]";
  } else if (sel <= kIsaSrcKcache1Last) {
    s = "KC1[" + std::to_string(sel - kIsaSrcKcache1First) + "]";
  } else if (sel >= kIsaSrcConstFileFirst) {
    s = "C" + std::to_string(sel - kIsaSrcConstFileFirst);
  } else {
    // Inline constants show a channel only when one is set; a literal's channel is its slot.
    showChan = chan != 0;
    switch (sel) {
      case kIsaSrcZero: s = "0.0"; break;
      case kIsaSrcOne: s = "1.0"; break;
      case kIsaSrcIntOne: s = "1i"; break;
      case kIsaSrcIntMinusOne: s = "-1i"; break;
      case kIsaSrcHalf: s = "0.5"; break;
      // The slot is already part of the name, so channel 2 gives "L2" with no suffix.
      case kIsaSrcLiteral: s = "L" + std::to_string(chan); showChan = false; break;
      case kIsaSrcPrevVector: s = "PV"; showChan = true; break;
      case kIsaSrcPrevScalar: s = "PS"; showChan = true; break;
      default: s = "S" + std::to_string(sel); showChan = true; break;
    }
  }
  // The decorations nest from the inside out: relative mark, channel, absolute bars, then sign, as
  // in "-|R3[rel].y|".
  if (rel) s += "[rel]";
  if (showChan) s += std::string(".") + kChan[chan & 3];
  if (abs) s = "|" + s + "|";
  if (neg) s = "-" + s;
  return s;
}

void AppendAluWord(std::string& out, const IsaFieldTable& t, const uint32_t* w) {
  static const char kChan[4] = {'x', 'y', 'z', 'w'};
  bool op3 = t.GetAluOp3Bits(w) != 0;
  uint32_t chan = t.GetAluDstChan(w);
  std::string dst;
  // The three-operand form counts as always written; the write mask is consulted only for the
  // two-operand form.
  bool written = op3 || t.GetAluWriteMask(w) != 0;
  uint32_t gpr = t.GetAluDstGpr(w);
  if (written) {
    dst = "R" + std::to_string(gpr);
  } else {
    // An unwritten result still shows a nonzero register, as in "__R5", so that no encoded bits
    // disappear from the text.
    dst = gpr != 0 ? "__R" + std::to_string(gpr) : "__";
  }
  if (t.GetAluDstRel(w)) dst += "[rel]";
  dst += std::string(".") + kChan[chan];
  out += op3 ? "OP3 " + std::to_string(t.GetAluOp3Opcode(w))
             : "OP2 " + std::to_string(t.GetAluOpcode(w));
  out += " " + dst;
  out += ", " + Operand(t.GetAluSrc0Sel(w), t.GetAluSrc0Chan(w), t.GetAluSrc0Rel(w),
                        t.GetAluSrc0Neg(w), !op3 && t.GetAluSrc0Abs(w));
  out += ", " + Operand(t.GetAluSrc1Sel(w), t.GetAluSrc1Chan(w), t.GetAluSrc1Rel(w),
                        t.GetAluSrc1Neg(w), !op3 && t.GetAluSrc1Abs(w));
  if (op3) {
    out += ", " + Operand(t.GetAluSrc2Sel(w), t.GetAluSrc2Chan(w), t.GetAluSrc2Rel(w),
                          t.GetAluSrc2Neg(w), false);
  }
  // Everything rendered above is listed here, otherwise it would be printed a second time as
  // Name=value. What remains are the nonzero modifiers of the form in use.
  AppendFields(out, t, w, IsaLayout::kAlu, op3 ? IsaForm::kOp3 : IsaForm::kOp2,
               {IsaField::AluSrc0Sel, IsaField::AluSrc0Rel, IsaField::AluSrc0Chan,
                IsaField::AluSrc0Neg, IsaField::AluSrc1Sel, IsaField::AluSrc1Rel,
                IsaField::AluSrc1Chan, IsaField::AluSrc1Neg, IsaField::AluSrc0Abs,
                IsaField::AluSrc1Abs, IsaField::AluSrc2Sel, IsaField::AluSrc2Rel,
                IsaField::AluSrc2Chan, IsaField::AluSrc2Neg, IsaField::AluOpcode,
                IsaField::AluOp3Opcode, IsaField::AluWriteMask, IsaField::AluDstGpr,
                IsaField::AluDstRel, IsaField::AluDstChan});
}

// The word's own bits are tried before the kind of clause, so a vertex fetch inside a texture
// clause is still decoded as one. The clause kind decides only when no test matches.
IsaLayout FetchLayoutOf(const IsaFieldTable& t, const uint32_t* w, bool textureClause) {
  if (t.GetVtxFetchType(w) == 2) return IsaLayout::kVtx;
  if (t.GetMemReadInst(w) == 2) {
    if (t.GetMemReadElemSize(w) == 3) return IsaLayout::kMemRead;
    uint32_t op = t.GetLdsReadOp(w);
    if (op == 4 || op == 6) return IsaLayout::kLdsWrite;
    if (op == 5 || op == 7) return IsaLayout::kLdsRead;
  }
  return textureClause ? IsaLayout::kTex : IsaLayout::kVtx;
}

std::string FetchWordText(const IsaFieldTable& t, const uint32_t* w, bool textureClause) {
  IsaLayout layout = FetchLayoutOf(t, w, textureClause);
  std::string out;
  switch (layout) {
    case IsaLayout::kVtx: out = "VFETCH"; break;
    case IsaLayout::kMemRead: out = "MEM_READ"; break;
    case IsaLayout::kLdsRead: out = "LDS_READ"; break;
    case IsaLayout::kLdsWrite: out = "LDS_WRITE"; break;
    default: out = "TEX"; break;
  }
  // Nothing is skipped, so the nonzero fields that chose the layout are printed as well.
  AppendFields(out, t, w, layout, IsaForm::kAny, {});
  return out;
}

// Where the clause bodies are: before layout each section is its own buffer addressed in
// machine words; in an image both are addressed in 8-byte units from the image start.
struct CodeView {
  const uint32_t* alu;
  size_t aluDwords;
  const uint32_t* fetch;
  size_t fetchDwords;
  bool image;
};

void AppendAluClause(std::string& out, const IsaFieldTable& t, const CodeView& c, uint32_t addr,
                     uint32_t count) {
  // 64-bit sums: a 32-bit address field times the word size must not wrap.
  uint64_t first64 = uint64_t{addr} * 2;  // dword index of the clause's first word
  // The end is compared with the buffer size before anything is read: address 10 with count 3
  // covers dwords 20 to 25 and needs at least 26.
  if (first64 + uint64_t{count} * 2 > c.aluDwords) {
    out += "  <ALU clause outside the code>\n";
    return;
  }
  size_t first = static_cast<size_t>(first64);
  size_t end = first + static_cast<size_t>(count) * 2;
  size_t i = first;
  while (i < end) {
    // One group: words up to and including the one with Last, at most five.
    size_t groupStart = i;
    size_t n = 0;
    char slots[8] = {};
    // Vector slots must appear in rising channel order, so a word whose channel does not exceed
    // the last vector one is labelled 't'. Channels x, z, y give slots x, z, t.
    int lastVector = -1;
    while (i < end) {
      const uint32_t* w = c.alu + i;
      uint32_t chan = t.GetAluDstChan(w);
      if (static_cast<int>(chan) > lastVector) {
        slots[n] = "xyzw"[chan];
        lastVector = static_cast<int>(chan);
      } else {
        slots[n] = 't';
      }
      ++n;
      i += 2;
      // A group without a Last flag ends after five words or at the end of the clause.
      if (t.GetAluLast(w) != 0 || n == 5) break;
    }
    for (size_t k = 0; k < n; ++k) {
      size_t at = groupStart + 2 * k;
      // The label counts two-dword words from the start of the view, so it is in the unit that ALU
      // clause addresses use.
      out += "  a" + std::to_string(at / 2) + " " + slots[k] + ": ";
      AppendAluWord(out, t, c.alu + at);
      out += "\n";
    }
    // Literals follow their group inside the clause and are included in its count. They must be
    // stepped over here, or the next round would decode them as instructions; the end test stops
    // them at the clause boundary.
    uint32_t lits = LiteralWordsOfGroup(t, c.alu + groupStart, n);
    for (uint32_t k = 0; k < lits && i < end; ++k, i += 2) {
      char buf[64];
      snprintf(buf, sizeof buf, "  a%zu lit: 0x%08X 0x%08X\n", i / 2, c.alu[i], c.alu[i + 1]);
      out += buf;
    }
  }
}

void AppendFetchClause(std::string& out, const IsaFieldTable& t, const CodeView& c, uint32_t addr,
                       uint32_t count, bool textureClause) {
  // Only the address unit depends on the view; a fetch word is four dwords in both. Address 6 is
  // dword 12 in an image but dword 24 in a separate section.
  uint64_t first64 = uint64_t{addr} * (c.image ? 2 : 4);
  if (first64 + uint64_t{count} * 4 > c.fetchDwords) {
    out += "  <fetch clause outside the code>\n";
    return;
  }
  size_t first = static_cast<size_t>(first64);
  size_t end = first + static_cast<size_t>(count) * 4;
  for (size_t i = first; i < end; i += 4) {
    // The label uses the unit of the address, so consecutive fetch words are numbered two apart in
    // an image and one apart in a section.
    out += "  f" + std::to_string(c.image ? i / 2 : i / 4) + " " +
           FetchWordText(t, c.fetch + i, textureClause) + "\n";
  }
}

void AppendCfWithBody(std::string& out, const IsaFieldTable& t, const uint32_t* w, size_t index,
                      const CodeView& c) {
  out += "cf" + std::to_string(index) + " " + DisasmCfWord(t, w) + "\n";
  switch (KindOfCf(t, w)) {
    case CfKind::kAluClause:
      // Count fields hold one less than the number of words, so a stored 0 means a clause of one
      // word. The same applies to fetch clauses below.
      AppendAluClause(out, t, c, t.GetCfAluAddr(w), t.GetCfAluCount(w) + 1);
      break;
    case CfKind::kPlain:
      if (IsFetchClause(t.GetCfInst(w))) {
        AppendFetchClause(out, t, c, t.GetCfAddr(w), t.GetCfCount(w) + 1, t.GetCfInst(w) == 1);
      }
      break;
    case CfKind::kExport:
      break;
  }
}

}  // namespace

std::string DisasmCfWord(const IsaFieldTable& t, const uint32_t* w) {
  std::string out;
  switch (KindOfCf(t, w)) {
    case CfKind::kAluClause: {
      uint32_t code = t.GetCfAluInst(w);
      // An unnamed code is shown by number, such as "ALU12".
      out = AluCfName(code) != nullptr ? AluCfName(code) : "ALU" + std::to_string(code);
      AppendFields(out, t, w, IsaLayout::kCfAlu, IsaForm::kAny, {IsaField::CfAluInst});
      break;
    }
    case CfKind::kExport: {
      uint32_t code = t.GetCfExportInst(w);
      out = CodeName(ExportCfName(code), code);
      AppendFields(out, t, w, IsaLayout::kExport,
                   IsBufferExport(code) ? IsaForm::kBuffer : IsaForm::kSwizzle,
                   {IsaField::CfExportInst});
      break;
    }
    case CfKind::kPlain: {
      uint32_t code = t.GetCfInst(w);
      out = CodeName(PlainCfName(code), code);
      // Code 18 is CALL, which has its own form of the plain layout; the other codes use the
      // clause form.
      AppendFields(out, t, w, IsaLayout::kCf, code == 18 ? IsaForm::kCall : IsaForm::kClause,
                   {IsaField::CfInst});
      break;
    }
  }
  return out;
}

std::string DisasmAluWord(const IsaFieldTable& t, const uint32_t* w) {
  std::string out;
  AppendAluWord(out, t, w);
  return out;
}

// A lone word carries no clause kind, so a texture clause is assumed: a word that FetchLayoutOf
// cannot classify from its bits prints as TEX.
std::string DisasmFetchWord(const IsaFieldTable& t, const uint32_t* w) {
  return FetchWordText(t, w, /*textureClause=*/true);
}

// Converts the section sizes from machine words to dwords, two per ALU word and four per fetch
// word. All control flow words are printed, including those after an end of program.
std::string DisasmSections(const IsaFieldTable& t, const IsaSections& s) {
  CodeView c{s.alu, s.aluWords * 2, s.fetch, s.fetchWords * 4, false};
  std::string out;
  for (size_t i = 0; i < s.cfWords; ++i) AppendCfWithBody(out, t, s.cf + 2 * i, i, c);
  return out;
}

std::string DisasmImage(const IsaFieldTable& t, const uint32_t* image, size_t dwords) {
  CodeView c{image, dwords, image, dwords, true};
  std::string out;
  // Control flow words are read from the start of the image in pairs of dwords; an odd dword at
  // the end is ignored.
  for (size_t i = 0; 2 * i + 1 < dwords; ++i) {
    const uint32_t* w = image + 2 * i;
    AppendCfWithBody(out, t, w, i, c);
    // Tested after printing, so the ending word and its clause are included. Going on would decode
    // whatever follows the control flow program, such as clause bodies, as control flow.
    if (EndsProgram(t, w)) break;
  }
  return out;
}

}  // namespace kivtest
