// The field-table singletons and the choice of table by target kind. The tables themselves
// are generated (isa_fields_gen.cpp).
#include "sc/emit/isa_fields.h"

const IsaFieldTable* scIsaFieldsGen1A() { return &ISA_FIELDS_GEN1A; }
const IsaFieldTable* scIsaFieldsGen1B() { return &ISA_FIELDS_GEN1B; }
const IsaFieldTable* scIsaFieldsGen2() { return &ISA_FIELDS_GEN2; }

const IsaFieldTable* scIsaFieldsForTargetKind(uint32_t targetKind) {
  switch (targetKind) {
    case 5:
    case 6:
    case 7:
    case 9:
      return scIsaFieldsGen1A();
    case 8:
    case 10:
      return scIsaFieldsGen1B();
    case 11:
      return scIsaFieldsGen2();
    default:
      return nullptr;
  }
}
