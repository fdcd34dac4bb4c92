/*
 * Checks how version data is loaded, answered and turned into numbers. TVersionInfo starts empty
 * and is filled from the running program or by naming a file; without loaded data its accessors
 * give empty texts and zeros. FakeVersionInfo replaces the reading step, so a test can supply a
 * resource and count the reads.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include "foundation/version_info.h"
#include "kf_version.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

// A reader fed with a made-up resource, counting how often it reads.
class FakeVersionInfo : public TVersionInfo {
public:
    // Left empty, it stands for a file without version data, so the object stays unloaded.
    std::optional<TVersionResource> resource;
    // Mutable because ReadResource is const but still has to count.
    mutable int reads = 0;

protected:
    std::optional<TVersionResource> ReadResource(const QString&) const override
    {
        ++reads;
        return resource;
    }
};

}  // namespace

TEST(VersionInfo, RunningProgramAnswersFromTheBuildVersion)
{
    TVersionInfo v;
    EXPECT_FALSE(v.InfoLoaded());
    EXPECT_EQ(v.FileName(), "");
    EXPECT_EQ(v.FileVersion(), "");
    EXPECT_EQ(v.FileVersionInt(), 0);

    v.LoadFromModule();
    ASSERT_TRUE(v.InfoLoaded());
    const QString expected = QStringLiteral("%1.%2.%3.%4")
                                 .arg(KF_VERSION_MAJOR)
                                 .arg(KF_VERSION_MINOR)
                                 .arg(KF_VERSION_PATCH)
                                 .arg(KF_VERSION_BUILD);
    EXPECT_EQ(v.FileVersion(), expected);
    EXPECT_EQ(v.ProductVersion(), expected);
    EXPECT_EQ(v.FileMajorVersion(), (KF_VERSION_MAJOR << 16) | KF_VERSION_MINOR);
    EXPECT_EQ(v.FileMinorVersion(), (KF_VERSION_PATCH << 16) | KF_VERSION_BUILD);
    EXPECT_EQ(v.FileVersionInt(), VersionTextToInt(expected));
    EXPECT_EQ(v.ProductName(), "Kinofold");
    EXPECT_EQ(v.LanguageCount(), 1);
    // The low word, 0x0409, is the Windows language identifier behind the name checked next.
    EXPECT_EQ(v.TranslationValue(), 0x04B00409);
    EXPECT_EQ(v.LanguageName(), "English (United States)");
    EXPECT_EQ(v.FileSize(), QFileInfo(RunningProgramPath()).size());
    EXPECT_GT(v.FileSize(), 0);

    TCustomversion_Info program;  // the base describes the program at once
    EXPECT_TRUE(program.InfoLoaded());
    EXPECT_EQ(program.FileVersion(), expected);
}

TEST(VersionInfo, OtherFilesAreNotLoadedAndReadAgainOnEveryAccess)
{
    QTemporaryFile other;
    ASSERT_TRUE(other.open());
    other.write("12345");
    other.flush();

    FakeVersionInfo v;
    v.SetFileName(other.fileName());
    EXPECT_FALSE(v.InfoLoaded());
    // Taken after SetFileName, which may read as well, so the difference covers just the three
    // accessors below, one read for each.
    const int before = v.reads;
    EXPECT_EQ(v.CompanyName(), "");
    EXPECT_EQ(v.FileVersionFloat(), 0);
    EXPECT_EQ(v.ProductMajorVersion(), 0);
    EXPECT_EQ(v.reads, before + 3);

    TVersionInfo real;
    real.SetFileName(other.fileName());
    EXPECT_FALSE(real.InfoLoaded());
    EXPECT_EQ(real.FileVersion(), "");
    real.SetFileName(other.fileName() + ".missing");
    EXPECT_FALSE(real.InfoLoaded());
    EXPECT_EQ(real.FileSize(), 0);
}

TEST(VersionInfo, ResourceValues)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    FakeVersionInfo v;
    TVersionResource r;
    r.translation = 0x04E40407;
    r.languageCount = 2;
    r.fileVersionMS = 0x00050001;
    r.fileDateMS = 1;
    r.fileDateLS = 2;
    r.strings = {
        {"FileVersion", "5.1 (2600)"}, {"ProductVersion", "(1.2.3)"}, {"LegalTrademarks", "TM"}};
    v.resource = r;
    // The resource must be set before this call, because naming the file is what loads it; the
    // accessors afterwards use the loaded values.
    v.SetFileName(file.fileName());
    ASSERT_TRUE(v.InfoLoaded());
    const int reads = v.reads;
    EXPECT_EQ(v.FileVersion(), "5.1 2600");  // parentheses removed before converting
    // The blank is dropped and the first dot is the decimal one, so 5.1 2600 is read as 5.12600.
    EXPECT_DOUBLE_EQ(v.FileVersionFloat(), 5.126);
    EXPECT_EQ(v.ProductVersion(), "1.2.3");
    EXPECT_DOUBLE_EQ(v.ProductVersionFloat(), 1.23);
    EXPECT_EQ(v.LegalTrademark(), "TM");
    EXPECT_EQ(v.Comments(), "");
    EXPECT_EQ(v.LanguageCount(), 2);
    EXPECT_EQ(v.LanguageName(), "German (Standard)");
    EXPECT_EQ(v.FileMajorVersion(), 0x00050001);
    EXPECT_DOUBLE_EQ(v.FileDate(), 2 * 65536 + 1);
    EXPECT_EQ(v.reads, reads);  // loaded: no more reading
}

TEST(VersionInfo, VersionTextConversions)
{
    // The integer puts the first four numbers at bits 24, 16, 10 and 0: 1.2.3 gives 16777216 +
    // 131072 + 3072 = 16911360. The fourth keeps its low ten bits, so 3928 becomes 856, and later
    // numbers are ignored. A first number of 300 loses what exceeds eight bits, leaving 44. The
    // decimal form instead joins all digits after the first dot, so 1.2.3.4.5.6 is 1.23456.
    struct Case {
        const char* text;
        int32_t asInt;
        double asFloat;
    };
    const Case cases[] = {
        {"1.2.3", 16911360, 1.23},
        {"6.0.7.3928", (6 << 24) + (0 << 16) + (7 << 10) + (3928 & 1023), 6.073928},
        {"", 0, 0},
        {"2.5", (2 << 24) + (5 << 16), 2.5},
        {"1,5", (1 << 24) + (5 << 16), 1.5},
        {"v1.2b", (1 << 24) + (2 << 16), 1.2},
        {"1.2.3.4.5.6", 16911360 + 4, 1.23456},
        {"300.0", int32_t(uint32_t(300) << 24), 300},
    };
    const QLocale c = QLocale::c();
    for (const Case& k : cases) {
        EXPECT_EQ(VersionTextToInt(k.text), k.asInt) << k.text;
        EXPECT_DOUBLE_EQ(VersionTextToFloat(k.text, c), k.asFloat) << k.text;
    }
    // The locale's decimal separator takes the first dot's place.
    EXPECT_DOUBLE_EQ(VersionTextToFloat("1.2.3", QLocale(QLocale::German)), 1.23);
    // Only the packed integer orders versions: as numbers 1.10 < 1.9.
    EXPECT_GT(VersionTextToInt("1.10"), VersionTextToInt("1.9"));
    EXPECT_LT(VersionTextToFloat("1.10", c), VersionTextToFloat("1.9", c));
}
