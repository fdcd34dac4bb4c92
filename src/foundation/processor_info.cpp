#include "foundation/processor_info.h"

#include <sched.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <algorithm>
#include <thread>

namespace kf {

namespace {

constexpr qint64 kCpuInfoLimit = 4 * 1024 * 1024;
constexpr int kBrandLength = 48;
constexpr int kMaxCodecThreads = 8;

QString Below(const QString& root, const QString& path)
{
    return root.isEmpty() ? path : QDir::cleanPath(root + QLatin1Char('/') + path);
}

QByteArray ReadBounded(const QString& path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(limit);
}

int PositiveInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v > 0 ? v : 0;
}

// CPUs whose topology puts them in package 0.
int CpusOfFirstPackage(const QString& root)
{
    const QDir cpus(Below(root, QStringLiteral("/sys/devices/system/cpu")));
    int count = 0;
    const QStringList names =
        cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray id =
            ReadBounded(cpus.filePath(name + QStringLiteral("/topology/physical_package_id")), 64)
                .trimmed();
        if (id == "0")
            ++count;
    }
    return count;
}

}  // namespace

QString CpuInfoValue(const QByteArray& cpuinfo, std::initializer_list<const char*> keys)
{
    const QList<QByteArray> lines = cpuinfo.split('\n');
    for (const char* key : keys) {
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || line.left(colon).trimmed() != key)
                continue;
            const QString value = QString::fromUtf8(line.mid(colon + 1)).simplified();
            if (!value.isEmpty())
                return value;
        }
    }
    return {};
}

QString CpuInfoModelName(const QByteArray& cpuinfo)
{
    // x86 names the model "model name"; other architectures use other keys.
    return CpuInfoValue(cpuinfo, {"model name", "Hardware", "Processor", "cpu model", "cpu"});
}

bool GathersAreSlow(const QByteArray& cpuinfo)
{
    return CpuInfoValue(cpuinfo, {"vendor_id"}) == QLatin1String("AuthenticAMD");
}

QByteArray ReadCpuInfo(const QString& root)
{
    return ReadBounded(Below(root, QStringLiteral("/proc/cpuinfo")), kCpuInfoLimit);
}

TProcessorInfo ReadProcessorInfo(const QString& root)
{
    const QByteArray cpuinfo = ReadCpuInfo(root);
    TProcessorInfo info;
    info.Brand = CpuInfoModelName(cpuinfo).left(kBrandLength).trimmed();
    // "cpu cores" and "siblings" describe the first package (x86).
    const int cores = PositiveInt(CpuInfoValue(cpuinfo, {"cpu cores"}));
    const int siblings = PositiveInt(CpuInfoValue(cpuinfo, {"siblings"}));
    if (cores > 0) {
        info.Cores = cores;
        info.Logical = std::max(siblings, cores);
        return info;
    }
    const int package = CpusOfFirstPackage(root);
    if (package > 0) {
        info.Cores = package;
        info.Logical = package;
    }
    return info;
}

int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

TCodecTuning TuneForProcessor(const TProcessorInfo& info)
{
    TCodecTuning t;
    t.Logical = info.Cores == 1 && info.Logical > 1;
    t.Count = t.Logical ? info.Logical : info.Cores;
    t.Threads = std::clamp(t.Count, 1, kMaxCodecThreads);
    return t;
}

}  // namespace kf
