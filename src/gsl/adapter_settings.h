// Adapter settings: the debug and tuning settings with which an adaptor is opened, the open parameters
// beside them, and their conversion into the records the adaptor open hands on: the kernel-mode
// interface's adapter and debug configuration and the runtime configuration (hwl/runtime_config.h).
// The runtime opens adaptors with settings that are zero apart from the dump pair, so at run time every
// configuration word is 0 and no override is in effect.
#pragma once

#include <cstdint>
#include <type_traits>

#include "gsl/adapter_settings_gen.h"
#include "gsl/setting_types.h"
#include "hwl/runtime_config.h"

// 26 words in (present, value) pairs. Words read: 1, 3 (adapter configuration words 0 and 3), 15 when 14
// is set (forceTwoGpus and configuration word 1371), 17 when 16 is set (configuration word 1372), 21 when
// 20 is set (adapter configuration word 2), 25 when 24 is set (configuration word 1374); words 5, 7, 9,
// 11, 13 and 23 are the context's.
struct gsOpenParams {
    uint32_t words[26];
};

constexpr uint32_t GS_ADAPTER_CONFIG_WORDS = 4;  // {word 0, forceTwoGpus, word 2, word 3}
// {dumpCommands, forceDomain2, chipTypeOverride, chipTypeOverrideSet, further word}
constexpr uint32_t GS_DEBUG_CONFIG_WORDS = 5;

struct AdapterSettings {
    // Header, read directly rather than through the runtime configuration.
    SettingPair pair1;
    SettingPair pair2;
    char text[128];               // NUL-terminated
    SettingPair submitOption;     // value 1: submit flag 0x02 on every main-buffer submission
    SettingPair waitAfterFlush;   // value 1: every flush waits for the GPU
    SettingPair pair3;
    SettingPair dump;             // value -> dumpCommands
    SettingPair domain;           // value -> forceDomain2
    SettingPair base[GSRC_BASE_COUNT];  // values -> configuration words 0-12, whatever the present words say
    SettingPair debugWord;        // value -> debug word 4; present -> configuration word 1373 gets the value
    SettingPair chipType;         // present -> chipTypeOverrideSet, value -> chipTypeOverride
    SettingPair firstOverride;    // configuration words 13 and 14
    AdapterOverrideSettings overrides;

    // Everything zeroed: pairs absent, texts and arrays empty.
    AdapterSettings();
    // Frees every owned text and array.
    ~AdapterSettings();
    AdapterSettings(const AdapterSettings&) = delete;
    AdapterSettings& operator=(const AdapterSettings&) = delete;

    // Installs the defaults into the destination and copies what the sources give (either source may be
    // null: the matching destination is then left alone). Texts and arrays are copied deep. False when
    // the heap refused a copy; the destination is then complete apart from the texts and arrays that
    // could not be copied, which are left empty.
    static bool CopyFrom(gsOpenParams* dstParams, AdapterSettings* dst, const gsOpenParams* srcParams,
                         const AdapterSettings* src);
};

// The override member that a descriptor names (R is AdapterOverrideSettings, const or not).
template <class T, class R>
T& settingMember(R& overrides, const AdapterSettingDesc& d) {
    using Byte = std::conditional_t<std::is_const_v<R>, const char, char>;
    return *reinterpret_cast<T*>(reinterpret_cast<Byte*>(&overrides) + d.offset);
}
