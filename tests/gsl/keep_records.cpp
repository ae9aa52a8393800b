// The tests of this suite read what the simulated driver records (submissions, draws with their
// registers, the call and escape logs), which it keeps only when asked.
#include "sim/driver.h"

namespace {

const bool kKeepRecords = (sim::KeepRecords(true), true);

}  // namespace
