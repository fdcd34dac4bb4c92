// The plug-in registry belongs to the whole test process: a test that empties
// or refills it puts back what it found, so that the tests after it (in any
// order, in one process) meet the registry they would meet alone.
#pragma once

#include <vector>

#include "foundation/U_FFMPEG_DLL_Loader.h"

namespace kf::test {

class KeptFFmpegRegistry {
public:
    KeptFFmpegRegistry() : m_entries(FFmpegRegistry()), m_registered(FFmpegRegistered()) {}
    ~KeptFFmpegRegistry()
    {
        ShutdownFFmpegRegistry();
        for (const TFFmpegRegistryEntry& e : m_entries)
            AvRegisterEntry(e.Kind, e.Record, e.Priority);
        if (m_registered)
            LoadAndRegister(true);
    }
    KeptFFmpegRegistry(const KeptFFmpegRegistry&) = delete;
    KeptFFmpegRegistry& operator=(const KeptFFmpegRegistry&) = delete;

private:
    std::vector<TFFmpegRegistryEntry> m_entries;
    bool m_registered;
};

}  // namespace kf::test
