// The processor as start-up reads it from cpuinfo and the sysfs topology.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/processor_info.h"

using namespace kf;

namespace {

// QFile::open does not create folders, so the parent path is made first. A failed open is reported
// as fatal but returns only from this helper, not from the calling test.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The blocks differ only in their processor number. The number of blocks is independent of
// siblings: the first case below has 2 blocks but expects 16 logical processors.
QByteArray X86CpuInfo(const QByteArray& model, int cores, int siblings, int processors)
{
    QByteArray text;
    for (int i = 0; i < processors; ++i)
        text += "processor\t: " + QByteArray::number(i) + "\nvendor_id\t: GenuineIntel\n" +
                "model name\t: " + model + "\nsiblings\t: " + QByteArray::number(siblings) +
                "\ncpu cores\t: " + QByteArray::number(cores) + "\n\n";
    return text;
}

}  // namespace

TEST(ProcessorInfo, CountsAndTuningFromFixtureTrees)
{
    // 64 characters in all. The expected 48 B's need the spaces trimmed before the cut; cutting
    // first would leave only 46.
    const QByteArray longBrand = "  " + QByteArray(60, 'B') + "  ";
    struct Case {
        const char* name;
        QByteArray cpuinfo;
        int armCpus;      // sysfs CPUs in package 0 (one more in package 1)
        QString brand;
        int cores, logical;
        bool logicalLine;
        int threads;
    };
    const Case cases[] = {
        {"1 core, 16 siblings", X86CpuInfo("Old Chip", 1, 16, 2), 0, "Old Chip", 1, 16, true, 8},
        {"4 cores, 8 siblings", X86CpuInfo("Quad Chip @ 3.00GHz", 4, 8, 8), 0,
         "Quad Chip @ 3.00GHz", 4, 8, false, 4},
        {"ARM with a 6-CPU package", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd08\n", 6,
         "", 6, 6, false, 6},
        {"nothing readable", QByteArray(), 0, "", 1, 1, false, 1},
        {"60-character brand", X86CpuInfo(longBrand, 2, 2, 1), 0, QString(48, 'B'), 2, 2, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case keeps one case's files out of the next.
        QTemporaryDir root;
        // Empty text means no file at all, so the reader has to fall back to one core and one
        // logical processor.
        if (!c.cpuinfo.isEmpty())
            WriteFile(root.filePath("proc/cpuinfo"), c.cpuinfo);
        // With armCpus 6 this writes cpu0 to cpu6, the last in package 1, and 6 cores are
        // expected. With 0 there is no sysfs tree.
        for (int i = 0; i < c.armCpus + (c.armCpus ? 1 : 0); ++i)
            WriteFile(root.filePath(QString("sys/devices/system/cpu/cpu%1/topology/physical_package_id").arg(i)),
                      i < c.armCpus ? "0\n" : "1\n");
        const TProcessorInfo info = ReadProcessorInfo(root.path());
        EXPECT_EQ(info.Brand, c.brand);
        EXPECT_EQ(info.Cores, c.cores);
        EXPECT_EQ(info.Logical, c.logical);
        const TCodecTuning t = TuneForProcessor(info);
        // A flag here, not a count: set for 16 siblings on 1 core, clear for 8 on 4.
        EXPECT_EQ(t.Logical, c.logicalLine);
        EXPECT_EQ(t.Threads, c.threads);
    }
}

TEST(ProcessorInfo, RunningMachineHasAtLeastOneCore)
{
    // Without a root the real machine is read, so only bounds can be checked; the brand may be
    // empty.
    const TProcessorInfo info = ReadProcessorInfo();
    EXPECT_GE(info.Cores, 1);
    EXPECT_GE(info.Logical, info.Cores);
    EXPECT_LE(info.Brand.size(), 48);
}

// The vendor decides, whatever the family or a missing model name, and a longer name that merely
// starts with AuthenticAMD must not match.
TEST(ProcessorInfo, SlowGathersByVendor)
{
    const struct {
        QByteArray cpuinfo;
        bool slow;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 26\nmodel name\t: AMD EPYC\n",
         true},
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 23\n", true},
        {X86CpuInfo("Intel(R) Core(TM) i7", 4, 8, 2), false},
        // Arm names no vendor; an empty or unreadable file says nothing.
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", false},
        {"", false},
        {"vendor_id : AuthenticAMDX\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GathersAreSlow(c.cpuinfo), c.slow) << c.cpuinfo.constData();
}
