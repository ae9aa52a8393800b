// The machine record, its default and its text form.
#include "platform/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// The one machine record of the process. The lock covers building and replacing it; built tells
// whether the environment has been consulted or a record was set.
struct MachineStore {
    std::mutex lock;
    bool built = false;
    Machine machine;
};

MachineStore& Store() {
    static MachineStore store;  // built on first use: library constructors may ask before static init
    return store;
}

// Runs while the store's lock is held. That mutex is not recursive, so nothing called from here,
// key parsers included, may call GetMachine, SetMachine or ResetMachine.
Machine BuildFromEnvironment() {
    Machine m;
    const char* path = std::getenv("KIV_MACHINE");
    if (path && *path) {
        std::string error;
        // Parsing goes into a separate record because a failed parse leaves the lines before the
        // bad one applied; m then keeps its defaults untouched.
        Machine fromFile;
        if (LoadMachineFile(path, &fromFile, &error))
            m = fromFile;
        else
            std::fprintf(stderr, "KIV_MACHINE: %s; using the default machine\n", error.c_str());
    }
    return m;
}

// '\r' is trimmed too, so a file with CRLF line ends parses like one with LF. A text of blanks
// alone becomes empty.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Base 0 lets strtoull read decimal, 0x hexadecimal and leading-0 octal. One suffix K, M or G may
// follow directly, in powers of 1024: "512M" gives 536870912. *out is written on success only.
bool ParseU64(const std::string& v, uint64_t* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    // strtoull reports a number out of range through errno alone, and a success does not clear it,
    // so an old value has to be reset first.
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (errno != 0 || end == v.c_str()) return false;
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1ull << 10, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1ull << 20, ++end;
    else if (*end == 'G' || *end == 'g') scale = 1ull << 30, ++end;
    // Anything after the number and its suffix is refused, so "12MB" fails instead of passing as
    // 12M.
    if (*end != '\0') return false;
    // Checked by division before multiplying, as the product would wrap: 17179869183G is the
    // largest G value that fits.
    if (n > UINT64_MAX / scale) return false;
    *out = n * scale;
    return true;
}

bool ParseU32(const std::string& v, uint32_t* out) {
    // The range is checked on the 64-bit result, after scaling: "4G" is 4294967296, one above
    // UINT32_MAX, and is refused.
    uint64_t n = 0;
    if (!ParseU64(v, &n) || n > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// "a:b" with both parts numbers.
bool ParsePair(const std::string& v, uint32_t* a, uint32_t* b) {
    size_t colon = v.find(':');
    if (colon == std::string::npos) return false;
    // Blanks around the colon are allowed: "0x10 : 5" gives 16 and 5. When the second part is bad,
    // *a has already been written.
    return ParseU32(Trim(v.substr(0, colon)), a) && ParseU32(Trim(v.substr(colon + 1)), b);
}

struct ParseState {
    Machine* m;
    bool adaptersFromText = false;  // the first "adapter" line replaces the default adapter
};

// Lines named "adapter.*" apply to the last adapter in the list, so their place in the text
// decides which adapter they describe. With an empty list one is added, so back() is valid.
MachineAdapter& CurrentAdapter(ParseState& st) {
    if (st.m->adapters.empty()) st.m->adapters.emplace_back();
    return st.m->adapters.back();
}

// A null state removes the mutex. Names stay unique: a known name has its state overwritten, so
// the last line for a name wins. Removing a name that is not listed also succeeds.
bool SetMutex(ParseState& st, const std::string& name, const MutexState* state) {
    if (name.empty()) return false;
    auto& list = st.m->mutexes;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) {
            if (state) list[i].state = *state;
            else list.erase(list.begin() + static_cast<long>(i));
            return true;
        }
    }
    if (state) list.push_back({name, *state});
    return true;
}

using KeyParser = bool (*)(ParseState&, const std::string&);

// The parsers are lambdas without captures, which convert to plain function pointers; what they
// need reaches them through ParseState.
struct KeyRow {
    const char* key;
    KeyParser parse;
};

// One row per key of the text form; a key not listed is an error.
const KeyRow kKeys[] = {
    {"cpu.vendor", [](ParseState& st, const std::string& v) {
         // The processor's vendor string is 12 characters long, as CPUID returns it in three
         // 4-byte registers.
         if (v.size() != 12) return false;
         st.m->cpu.vendor = v;
         return true;
     }},
    {"cpu.features", [](ParseState& st, const std::string& v) {
         st.m->cpu.overrideFeatures = true;
         return ParseU32(v, &st.m->cpu.leaf1Edx);
     }},
    {"cpu.maxleaf", [](ParseState& st, const std::string& v) {
         st.m->cpu.overrideMaxLeaf = true;
         return ParseU32(v, &st.m->cpu.maxLeaf);
     }},
    {"memory.physical", [](ParseState& st, const std::string& v) { return ParseU64(v, &st.m->physicalMemoryBytes); }},
    {"sleep", [](ParseState& st, const std::string& v) {
         if (v == "real") st.m->realSleep = true;
         else if (v == "skip") st.m->realSleep = false;
         else return false;
         return true;
     }},
    {"file.root", [](ParseState& st, const std::string& v) {
         st.m->fileRoot = v;
         return true;
     }},
    {"mutex.free", [](ParseState& st, const std::string& v) {
         MutexState s = MutexState::Free;
         return SetMutex(st, v, &s);
     }},
    {"mutex.held", [](ParseState& st, const std::string& v) {
         MutexState s = MutexState::HeldByOther;
         return SetMutex(st, v, &s);
     }},
    {"mutex.absent", [](ParseState& st, const std::string& v) { return SetMutex(st, v, nullptr); }},
    {"adapter", [](ParseState& st, const std::string& v) {
         // Only the first "adapter" line clears the list, and with it whatever earlier "adapter.*"
         // lines set; later ones append.
         if (!st.adaptersFromText) st.m->adapters.clear();
         st.adaptersFromText = true;
         MachineAdapter a;
         // An adapter from the text starts without displays, so it has just those its own
         // "adapter.display" lines add. An empty value keeps the default description.
         a.displays.clear();
         if (!v.empty()) a.description = v;
         st.m->adapters.push_back(a);
         return true;
     }},
    {"adapter.family", [](ParseState& st, const std::string& v) { return ParseU32(v, &CurrentAdapter(st).chipFamily); }},
    {"adapter.revision", [](ParseState& st, const std::string& v) { return ParseU32(v, &CurrentAdapter(st).chipRevision); }},
    {"adapter.gpus", [](ParseState& st, const std::string& v) { return ParseU32(v, &CurrentAdapter(st).gpuCount); }},
    {"adapter.MaxNumVPU", [](ParseState& st, const std::string& v) {
         CurrentAdapter(st).hasMaxNumVPU = true;
         return ParseU32(v, &CurrentAdapter(st).maxNumVPU);
     }},
    {"adapter.DriverDesc", [](ParseState& st, const std::string& v) {
         CurrentAdapter(st).hasDriverDesc = true;
         CurrentAdapter(st).driverDesc = v;
         return true;
     }},
    {"adapter.deviceid", [](ParseState& st, const std::string& v) {
         uint32_t id = 0;
         // A PCI device id has 16 bits, so larger values are refused rather than cut.
         if (!ParseU32(v, &id) || id > 0xFFFF) return false;
         CurrentAdapter(st).deviceId = id;
         return true;
     }},
    {"adapter.memory.local", [](ParseState& st, const std::string& v) {
         uint64_t n = 0;
         if (!ParseU64(v, &n) || n > UINT32_MAX) return false;  // the driver reports it in 32 bits
         CurrentAdapter(st).localMemoryBytes = n;
         return true;
     }},
    {"adapter.memory.visible", [](ParseState& st, const std::string& v) {
         uint64_t n = 0;
         if (!ParseU64(v, &n) || n > UINT32_MAX) return false;
         CurrentAdapter(st).visibleMemoryBytes = n;
         return true;
     }},
    {"adapter.secondengine", [](ParseState& st, const std::string& v) {
         MachineAdapter& a = CurrentAdapter(st);
         // "none" turns the second engine off; any other value must be a number and becomes its
         // ordinal.
         if (v == "none") {
             a.secondEngine = false;
             return true;
         }
         a.secondEngine = true;
         return ParseU32(v, &a.secondEngineOrdinal);
     }},
    {"adapter.driverkey", [](ParseState& st, const std::string& v) {
         if (v.empty()) return false;
         CurrentAdapter(st).driverKey = v;
         return true;
     }},
    {"adapter.path", [](ParseState& st, const std::string& v) {
         CurrentAdapter(st).privatePath = v;
         return true;
     }},
    {"adapter.DriverDesc.utf16", [](ParseState& st, const std::string& v) {
         CurrentAdapter(st).hasDriverDesc = true;
         CurrentAdapter(st).driverDescUtf16 = true;
         CurrentAdapter(st).driverDesc = v;
         return true;
     }},
    {"adapter.register", [](ParseState& st, const std::string& v) {
         MachineRegister r{};
         if (!ParsePair(v, &r.number, &r.value)) return false;
         CurrentAdapter(st).registers.push_back(r);
         return true;
     }},
    {"adapter.clocks", [](ParseState& st, const std::string& v) {
         // Collected locally and copied after the loop, so a bad third number does not leave the
         // adapter with a mix of old and new clocks.
         uint32_t c[3];
         size_t at = 0;
         for (int i = 0; i < 3; ++i) {
             size_t comma = v.find(',', at);
             // The first two numbers must be followed by a comma and the third must not, so
             // exactly three are accepted: "500,700" fails at the second number and "1,2,3,4" at
             // the third.
             if ((i < 2) != (comma != std::string::npos)) return false;
             if (!ParseU32(Trim(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at)), &c[i]))
                 return false;
             at = comma + 1;
         }
         for (int i = 0; i < 3; ++i) CurrentAdapter(st).clocks[i] = c[i];
         return true;
     }},
    {"adapter.capability", [](ParseState& st, const std::string& v) { return ParseU32(v, &CurrentAdapter(st).capabilityWord); }},
    {"adapter.private", [](ParseState& st, const std::string& v) {
         MachinePrivateWord w{};
         // The offset names a whole word inside the 608-byte adapter private information, so it
         // must be a multiple of 4 and 604 is the last one accepted.
         if (!ParsePair(v, &w.offset, &w.value) || w.offset % 4 != 0 || w.offset >= 608) return false;
         CurrentAdapter(st).privateWords.push_back(w);
         return true;
     }},
    {"desktop", [](ParseState& st, const std::string& v) {
         // Width and height are split at the first 'x': "1920x1080" gives 1920 and 1080.
         size_t x = v.find('x');
         if (x == std::string::npos) return false;
         return ParseU32(Trim(v.substr(0, x)), &st.m->desktopWidth) &&
                ParseU32(Trim(v.substr(x + 1)), &st.m->desktopHeight);
     }},
    {"adapter.display", [](ParseState& st, const std::string& v) {
         if (v.empty()) return false;
         // The first display across the adapters listed so far becomes the primary one; displays
         // added later see it taken, which keeps a single primary.
         bool primaryTaken = false;
         for (const auto& a : st.m->adapters)
             for (const auto& d : a.displays) primaryTaken = primaryTaken || d.primary;
         MachineDisplay d;
         d.deviceName = v;
         d.primary = !primaryTaken;
         CurrentAdapter(st).displays.push_back(d);
         return true;
     }},
};

}  // namespace

// Returns a reference to the stored record itself, not a copy, so a change made through it is seen
// by later callers, and SetMachine and ResetMachine change what earlier callers hold.
Machine& GetMachine() {
    MachineStore* store = nullptr;
    try {
        store = &Store();
    } catch (const std::bad_alloc&) {
        // The record is built at first use; it is tried again at the next call.
        static Machine empty{EmptyMachine{}};
        // Emptied again on each such call, so edits a caller made through an earlier fallback
        // reference do not linger.
        empty = Machine(EmptyMachine{});
        return empty;
    }
    MachineStore& s = *store;
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.built) {
        // Set before building: if memory runs out below, the default record made with the store
        // stays in use and later calls do not try the environment again.
        s.built = true;
        try {
            s.machine = BuildFromEnvironment();
        } catch (const std::bad_alloc&) {
            // Short of memory for the described machine: the default one, as for a file that
            // cannot be read.
            std::fprintf(stderr, "KIV_MACHINE: out of memory; using the default machine\n");
        }
    }
    return s.machine;
}

// Marking the record as built keeps the next GetMachine from overwriting it with the one from the
// environment.
void SetMachine(const Machine& m) {
    MachineStore& s = Store();
    std::lock_guard<std::mutex> g(s.lock);
    s.machine = m;
    s.built = true;
}

// Reads KIV_MACHINE and its file afresh, so a change to either since the first use takes effect
// here.
void ResetMachine() {
    MachineStore& s = Store();
    std::lock_guard<std::mutex> g(s.lock);
    s.machine = BuildFromEnvironment();
    s.built = true;
}

// Applies the lines in order to *out, on top of what it already holds, and stops at the first bad
// one; the lines before it stay applied. Text must not be null; empty text succeeds and changes
// nothing.
bool ParseMachineText(const char* text, Machine* out, std::string* error) {
    ParseState st{out};
    const char* p = text;
    for (unsigned lineNo = 1; *p; ++lineNo) {
        const char* nl = std::strchr(p, '\n');
        std::string line = nl ? std::string(p, nl) : std::string(p);
        // Moves on before the line is examined, so the continue for blank and comment lines cannot
        // loop on the same line. Those lines still count in lineNo.
        p = nl ? nl + 1 : p + line.size();
        // A '#' starts a comment anywhere in a line, so a value cannot contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        // Without '=' eq is npos and substr yields the whole line as the key, which lets the
        // message below name it.
        std::string key = Trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
        const KeyRow* row = nullptr;
        for (const KeyRow& r : kKeys)
            if (key == r.key) row = &r;
        // A known key without '=' is reported as a bad value, while "adapter =" passes an empty
        // value on to its parser.
        bool ok = row && (eq != std::string::npos) && row->parse(st, value);
        if (!ok) {
            if (error)
                *error = "line " + std::to_string(lineNo) + (row ? ": bad value for " : ": unknown key ") + key;
            return false;
        }
    }
    return true;
}

// On failure *error, when given, holds one message starting with or naming the path, and *out may
// be partly changed if a line was bad.
bool LoadMachineFile(const char* path, Machine* out, std::string* error) {
    // A machine description is a few lines. Only a regular file is read, opened without blocking (a
    // FIFO with no writer would hold the library's load for ever), and never more than
    // kMaxMachineFileBytes of it: the file is named by the environment, and nothing the library does
    // at load may exhaust the host program's memory.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::string("cannot open ") + path;
        return false;
    }
    struct stat st {};
    // fstat looks at the descriptor already open, so the checks concern the very file that is
    // read, even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = std::string(path) + " is not a regular file";
        return false;
    }
    if (st.st_size > static_cast<off_t>(kMaxMachineFileBytes)) {
        ::close(fd);
        if (error) *error = std::string(path) + " is larger than a machine description can be";
        return false;
    }
    std::string text;
    char buf[4096];
    bool tooLarge = false;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Checked before appending, so text never grows past the limit even when the size seen by
        // fstat no longer holds.
        if (text.size() + static_cast<size_t>(n) > kMaxMachineFileBytes) {  // grew while being read
            tooLarge = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (tooLarge) {
        if (error) *error = std::string(path) + " is larger than a machine description can be";
        return false;
    }
    // ParseMachineText stops at the first NUL, so whatever followed one would be dropped without a
    // message; the file is refused instead.
    if (text.find('\0') != std::string::npos) {
        if (error) *error = std::string(path) + " is not text";
        return false;
    }
    std::string lineError;
    if (!ParseMachineText(text.c_str(), out, &lineError)) {
        if (error) *error = std::string(path) + ", " + lineError;
        return false;
    }
    return true;
}

// The pointer leads into the record's own list, so the caller can change the mutex's state in
// place. It holds only until the list is replaced or changes size. Null for a null or unlisted
// name.
MachineMutex* FindMachineMutex(const char* name) {
    if (!name) return nullptr;
    for (MachineMutex& mm : GetMachine().mutexes)
        if (mm.name == name) return &mm;
    return nullptr;
}

}  // namespace plat
