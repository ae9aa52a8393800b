// Start-up of variant X (chip types 24 and 25), run by layer selection before the table fill.
#pragma once

#include <cstdint>

// Sets the layer switches, presets the relocation kind codes, builds or finds the register-shadow image
// of the chip type and builds hwlIxarFormatTable; always answers 1. chipIdentity is a HwlChipIdentity.
uint32_t hwlIxar3Check(uint32_t chipType, const void* chipIdentity);
// Presets every relocation kind code to 0xBAD and assigns variant X's codes.
void hwlIxar3ResetRegisterSlots();
// Assembles the 88 records of hwlIxarFormatTable from the five constant tables.
void hwlIxar3BuildCapsTable();
// Assembles 88 records from the five constant tables into `table` (variant Y starts from them too).
struct HwlFormatInfo;
void hwlAssembleFormatTable(HwlFormatInfo* table);
