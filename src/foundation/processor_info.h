// What the processor offers, for choosing how many threads a codec may use.
#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>

namespace kf {

struct TProcessorInfo {
    QString Brand;      // trimmed, at most 48 characters; empty when unknown
    int Cores = 1;      // physical cores of the first package
    int Logical = 1;    // logical processors of the first package
};

// The value of the first of keys found in cpuinfo text (simplified); empty when none.
QString CpuInfoValue(const QByteArray& cpuinfo, std::initializer_list<const char*> keys);
// The processor's model name in cpuinfo text, whatever key the architecture uses.
QString CpuInfoModelName(const QByteArray& cpuinfo);
// The first bytes of /proc/cpuinfo (below root when given).
QByteArray ReadCpuInfo(const QString& root = {});

// Reads root/proc/cpuinfo ("model name", "cpu cores", "siblings"); without
// core counts there, the CPUs of package 0 in root/sys/devices/system/cpu;
// else one of each. root empty: the running system.
TProcessorInfo ReadProcessorInfo(const QString& root = {});

// How many codec threads a processor is tuned for: the logical processors
// when it reports one core with several logical ones, else its cores.
struct TCodecTuning {
    int Count = 1;          // before clamping
    bool Logical = false;   // the count is of logical processors
    int Threads = 1;        // Count clamped to 1..8
};
TCodecTuning TuneForProcessor(const TProcessorInfo& info);

// Whether the processor in cpuinfo text gathers slowly, so that FFmpeg's
// scaler should take its paths without AVX2 gathers: AMD's (FFmpeg's later
// releases mark families up to Zen 3; on Zen 5 too the gather-free resize
// measured faster, with the same pictures).
bool GathersAreSlow(const QByteArray& cpuinfo);

// The processors this process may run on: its affinity, which taskset,
// cgroups and containers narrow (at least 1).
int UsableProcessors();

}  // namespace kf
