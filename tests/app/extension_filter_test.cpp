// The open dialogs' filter table: the window's table as a dialog filter,
// rows by group or extension in each sort mode, the extension test, and
// Qt's patterns accepting exactly what the extension test accepts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/F_ReelforgeMain.h"
#include "app/U_ExtensionFilter.h"
#include "test_home.h"

using namespace kf;

namespace {

TMainWindowOptions NoTemplates()
{
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    return o;
}

QString Joined(const TFileTypeItems& items)
{
    QString s;
    for (const TFileTypeItem& i : items)
        s += i.DisplayName + '|' + i.FileMask + '|';
    s.chop(1);
    return s;
}

// Extensions compared with regard to case, so "avi" and "AVI" are two entries.
class CaseSensitiveFilter : public TExtensionFilter {
public:
    int CompareNames(const QString& a, const QString& b) const override { return a.compare(b); }
};

}  // namespace

TEST(ExtensionFilter, WindowTableForAudioAsTheOpenDialogAsksIt)
{
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    w.BuildExtensionFilter();
    QString filter;
    w.FExtensionFilter.BuildFilterString(FileKinds({2}), EFS_ALL, 15, 0, filter);
    const QString all =
        "*.aac; *.ac3; *.aif; *.ape; *.au; *.dts; *.flac; *.m4a; *.ma4; *.mka; *.mp1; "
        "*.mp2; *.mp3; *.mpa; *.mpc; *.mpga; *.mpu; *.ogg; *.ra; *.ram; *.rm; *.wav; "
        "*.wave; *.wma";
    const QString audio =
        "*.aac; *.ac3; *.aif; *.ape; *.au; *.dts; *.flac; *.ma4; *.mka; *.mp1; *.mp2; "
        "*.mp3; *.mpa; *.mpc; *.mpga; *.mpu; *.ra; *.wav; *.wave; *.wma";
    EXPECT_EQ(filter.toStdString(),
              ("All supported files|" + all + "|Audio files (" + audio + ")|" + audio +
               "|mpeg-4, quicktime (*.m4a)|*.m4a|Ogg vorbis & theora (*.ogg)|*.ogg"
               "|Real media [with support DLL] (*.ram; *.rm)|*.ram; *.rm|Any file (*.*)|*.*")
                  .toStdString());
    TFileTypeItems types;
    w.FExtensionFilter.FillFileTypes(FileKinds({2}), EFS_ALL, 15, 0, types);
    EXPECT_EQ(Joined(types), filter);

    // No kinds: every group but the subtitles; the table's order where unsorted.
    w.FExtensionFilter.FillFileTypes({}, 0, EFO_PER_GROUP, 0, types);
    QStringList names;
    for (const TFileTypeItem& t : types)
        names << t.DisplayName;
    EXPECT_FALSE(names.contains("Text-based subtitles"));
    EXPECT_FALSE(names.contains("Image-based subtitles"));
    EXPECT_EQ(names.size(), 15);
    EXPECT_EQ(types[4].FileMask, "*.mov; *.mp4; *.3gp; *.m4a");
    // The first registration of an extension wins.
    w.FExtensionFilter.AddExtension("avi", "other", false, nullptr, FileKinds({2}));
    ASSERT_NE(w.FExtensionFilter.FindEntry("AVI"), nullptr);
    EXPECT_EQ(w.FExtensionFilter.FindEntry("AVI")->description, "AVI (Windows video)");
}

TEST(ExtensionFilter, RowsOptionsAndSortModes)
{
    CaseSensitiveFilter f;
    f.AllSupportedCaption = "All";
    f.AnyFileCaption = "Any";
    TExtensiongroup* beta = f.AddGroup("Beta", 7);
    TExtensiongroup* alpha = f.AddGroup("alpha", 0);
    EXPECT_EQ(f.AddGroup("renamed", 7), beta);  // found by its identifier
    EXPECT_EQ(f.AddGroup("alpha", 0), alpha);   // found by its name
    beta->name = "Beta";
    f.AddExtension("zz", "Zed", false, beta, FileKinds({1}));
    f.AddExtension("AVI", "Same", false, beta, FileKinds({1}));
    f.AddExtension("avi", "Same", false, beta, FileKinds({1}));  // a second entry here
    f.AddExtension("mm", "", false, alpha, FileKinds({1}));
    f.AddExtension("xyz", "", false, nullptr, FileKinds({1}));  // a group row of its own, unnamed
    f.AddExtension("kk", "Kay", false, nullptr, FileKinds({2}));
    f.AddExtension("", "nothing", false, nullptr, FileKinds({1}));
    EXPECT_EQ(f.Entries().size(), 6u);

    struct Case {
        const char* name;
        int sort;
        int options;
        uint32_t group;
        const char* expected;
    } cases[] = {
        {"groups, all sorted, masks shown", EFS_ALL, 15, 0,
         "All|*.AVI; *.mm; *.xyz; *.zz| (*.xyz)|*.xyz|alpha (*.mm)|*.mm|Beta (*.AVI; *.zz)|*.AVI; "
         "*.zz|"
         "Any (*.*)|*.*"},
        {"groups, rows sorted only", EFS_ROWS, EFO_ALL_SUPPORTED | EFO_PER_GROUP, 0,
         "All|*.zz; *.AVI; *.avi; *.mm; *.xyz||*.xyz|alpha|*.mm|Beta|*.zz; *.AVI; *.avi"},
        {"groups, masks sorted only", EFS_MASKS, EFO_PER_GROUP | EFO_ANY_FILE, 0,
         "Beta|*.AVI; *.zz|alpha|*.mm||*.xyz|Any|*.*"},
        {"groups as added", 0, EFO_PER_GROUP, 0, "Beta|*.zz; *.AVI; *.avi|alpha|*.mm||*.xyz"},
        {"one group by identifier", EFS_ALL, EFO_PER_GROUP | EFO_SHOW_MASKS, 7,
         "Beta (*.AVI; *.zz)|*.AVI; *.zz"},
        {"per extension: description, group name, xyz files", EFS_ROWS, EFO_SHOW_MASKS, 0,
         "alpha (*.mm)|*.mm|Same (*.AVI)|*.AVI|Same (*.avi)|*.avi|xyz files (*.xyz)|*.xyz|Zed "
         "(*.zz)|*.zz"},
        {"per extension ignores the group identifier", 0, 0, 7,
         "Zed|*.zz|Same|*.AVI|Same|*.avi|alpha|*.mm|xyz files|*.xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString s;
        f.BuildFilterString(FileKinds({1}), c.sort, c.options, c.group, s);
        EXPECT_EQ(s.toStdString(), std::string(c.expected));
        TFileTypeItems items;
        f.FillFileTypes(FileKinds({1}), c.sort, c.options, c.group, items);
        EXPECT_EQ(Joined(items), s);
    }
    // An entry without kinds qualifies for every request.
    f.AddExtension("any", "Kindless", false, nullptr, TFileKinds());
    QString s;
    f.BuildFilterString(FileKinds({2}), 0, 0, 0, s);
    EXPECT_EQ(s, "Kay|*.kk|Kindless|*.any");
}

TEST(ExtensionFilter, IsSupported)
{
    TExtensionFilter f;
    TExtensiongroup* video = f.AddGroup("Video", 3);
    f.AddExtension("avi", "", false, video, FileKinds({1}));
    f.AddExtension("m?v", "", false, nullptr, FileKinds({1}));
    f.AddExtension("srt", "", false, nullptr, FileKinds({4}));
    f.AddExtension("*", "", false, nullptr, FileKinds({0}));
    struct Case {
        const char* name;
        TFileKinds kinds;
        uint32_t group;
        bool supported;
    } cases[] = {
        {"MOVIE.AVI", FileKinds({1}), 0, true},
        {"clip.Avi", FileKinds({1}), 0, true},
        {"clip.avi", FileKinds({2}), 0, false},
        {"noext", FileKinds({0, 1, 2, 4}), 0, false},
        {"a.b.srt", FileKinds({4}), 0, true},
        {"a.b.srt", FileKinds({1}), 0, false},
        {"/x/my.dir/file", FileKinds({0, 1}), 0, false},
        {"clip.avi", TFileKinds(), 0, false},
        {"x.m4v", FileKinds({1}), 0, true},
        {"x.MPV", FileKinds({1}), 0, true},
        {"x.mv", FileKinds({1}), 0, false},
        {"x.m4vv", FileKinds({1}), 0, false},
        {"anything.xyz", FileKinds({0}), 0, true},
        {"clip.avi", FileKinds({1}), 3, true},
        {"x.m4v", FileKinds({1}), 3, false},
        {"clip.avi", FileKinds({1}), 9, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.IsSupported(c.name, c.kinds, c.group), c.supported)
            << c.name << " group " << c.group;
}

// Every row's Qt patterns pick from a folder exactly the names the extension
// test accepts for that row's entries.
TEST(ExtensionFilter, QtPatternsAcceptWhatIsSupportedAccepts)
{
    test::TestHome home;
    TFrm_ReelforgeMain w(NoTemplates());
    w.BuildExtensionFilter();
    QTemporaryDir dir;
    QStringList samples = {"noext",     "x.unknown", "a.b.SRT",   "clip.Avi",
                           "MOVIE.AVI", "x.tar.gz",  "x.mp4.part"};
    for (const auto& e : w.FExtensionFilter.Entries())
        samples << "s." + e->extension << "U." + e->extension.toUpper();
    for (const QString& s : samples) {
        QFile f(dir.filePath(s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QRegularExpression last(R"(\(([^()]*)\)$)");
    for (const TFileKinds& kinds : {FileKinds({0}), FileKinds({1}), FileKinds({2}), FileKinds({4}),
                                    FileKinds({0, 1, 2, 4})}) {
        TFileTypeItems types;
        w.FExtensionFilter.FillFileTypes(kinds, EFS_ALL, 15, 0, types);
        const QStringList filters = QtNameFilters(types);
        ASSERT_EQ(filters.size(), int(types.size()));
        // The all-supported row against the extension test.
        const QString patterns = last.match(filters.front()).captured(1);
        ASSERT_FALSE(patterns.isEmpty()) << filters.front().toStdString();
        QStringList picked = QDir(dir.path()).entryList(patterns.split(' '), QDir::Files);
        QStringList accepted;
        for (const QString& s : samples)
            if (w.FExtensionFilter.IsSupported(s, kinds))
                accepted << s;
        picked.sort();
        accepted.sort();
        EXPECT_EQ(picked, accepted) << filters.front().toStdString();
        // A row's name shows its masks once; the any-file row takes every name.
        EXPECT_EQ(filters.back(), "Any file (*)");
        EXPECT_EQ(filters[1].count(" (*."), 1) << filters[1].toStdString();
    }
}
