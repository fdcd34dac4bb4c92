// TBurningEngine over libburn, writing to file pseudo-drives: an ISO image, a
// DVD-Video folder through genisoimage and a data folder through libisofs,
// checked with isoinfo, libdvdread, lsdvd and libdvdnav; the failure results;
// aborting and freeing mid-write.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>

#include "engine/burn/U_EngineBase.h"
#include "platform/burn/libburn_engine.h"
#include "support/dvd_player.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::RunTool;

// A plain file that stands in for a disc drive. With capacity 0 the tests below write whole images
// to it, whereas 100 is too little for the DVD fixture and ends in BWR_TOO_BIG.
struct PseudoDrive {
    QString path;
    int64_t capacity = 0;
};

// Records events in order and lets the test wait for one.
class Recorder {
public:
    // Both handlers capture this and run on the engine's side. Attach before starting a job,
    // because events raised earlier are not recorded.
    void Attach(TBurningEngine& engine)
    {
        engine.SetOnEvent([this](TSender, int32_t code, int32_t value, const QString&) {
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(code, value);
            m_changed.notify_all();
        });
        engine.SetOnLog(
            [this](TSender, TSeverity severity, const QString& text, std::span<const TFormatArg>) {
                std::lock_guard lock(m_mutex);
                m_logs.emplace_back(severity, text);
            });
    }
    // Waits for the n-th event matching; false when it did not come (a hung
    // engine fails the test instead of hanging it).
    bool WaitFor(const std::function<bool(int32_t, int32_t)>& match, int count = 1)
    {
        std::unique_lock lock(m_mutex);
        // The predicate counts over the whole record each time, so an event that came before the
        // call is found at once. For the same reason count is a total since Attach, not a number
        // of further events.
        return m_changed.wait_for(lock, std::chrono::minutes(3), [&] {
            int n = 0;
            for (const auto& [c, v] : m_events)
                n += match(c, v) ? 1 : 0;
            return n >= count;
        });
    }
    // To wait for a second job's result, pass 2: with 1, the first result still on record would
    // satisfy it straight away.
    bool WaitResult(int count = 1)
    {
        return WaitFor([](int32_t c, int32_t) { return c == BEV_FINISHED; }, count);
    }
    // Returns a copy, so callers can loop over it without the lock while the engine goes on adding
    // events.
    std::vector<std::pair<int32_t, int32_t>> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::pair<TSeverity, QString>> Logs()
    {
        std::lock_guard lock(m_mutex);
        return m_logs;
    }
    // The values of the BEV_FINISHED events in order of arrival, one per finished or refused job.
    // It takes no lock itself: Events does, and the mutex must not be locked twice by one thread.
    std::vector<int32_t> Results()
    {
        std::vector<int32_t> r;
        for (const auto& [c, v] : Events())
            if (c == BEV_FINISHED)
                r.push_back(v);
        return r;
    }
    // Depends on the order of the TSeverity values: whatever ranks at or above EVT_ERROR counts.
    bool LoggedError()
    {
        for (const auto& [s, t] : Logs())
            if (s >= EVT_ERROR)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int32_t, int32_t>> m_events;
    std::vector<std::pair<TSeverity, QString>> m_logs;
};

// Builds an engine whose libburn side knows only the given files. The factory lambda refers to the
// parameters, which works because it is called while TBurningEngine is constructed and is removed
// before this function returns.
std::unique_ptr<TBurningEngine> MakeEngine(const std::vector<PseudoDrive>& drives,
                                           const QString& tool = {},
                                           const std::function<void()>& readHook = {})
{
    SetBurnEngineFactory([&]() -> std::unique_ptr<IBurnEngine> {
        auto e = std::make_unique<LibburnEngine>();
        // Keeps the machine's real drives out, so the tests neither write to one nor find more
        // writers than they added.
        e->SetScanHardware(false);
        for (const PseudoDrive& d : drives)
            e->AddPseudoDrive(d.path, d.capacity);
        // An empty path leaves the engine's own choice of image tool in place.
        if (!tool.isEmpty())
            e->SetImageToolPath(tool);
        if (readHook)
            e->SetSourceReadHook(readHook);
        return e;
    });
    auto engine = std::make_unique<TBurningEngine>();
    SetBurnEngineFactory({});
    return engine;
}

// Gives null when the engine is not a LibburnEngine. The result is borrowed and must not be used
// after engine is gone.
LibburnEngine* Libburn(TBurningEngine& engine)
{
    return dynamic_cast<LibburnEngine*>(engine.Engine());
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders first, and answers false when the file cannot be opened or takes
// fewer bytes than given.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Copies files only, so an empty folder is not recreated. It stops at the first failure, which
// includes a target that already exists, as QFile::copy does not overwrite.
bool CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // The rest of the path keeps its leading slash: from "/a/disc", the file
        // "/a/disc/VIDEO_TS/X.IFO" leaves "/VIDEO_TS/X.IFO" to append. So from must not end in a
        // slash.
        const QString dst = to + src.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        if (!QFile::copy(src, dst))
            return false;
    }
    return true;
}

// The stage events (logs left out) come in order: every code at or after the one before.
void ExpectStagesInOrder(const std::vector<std::pair<int32_t, int32_t>>& events)
{
    // Drops the codes that may turn up at any time, since a log line or a drive notice between two
    // stages would upset the order check.
    std::vector<int32_t> codes;
    for (const auto& [c, v] : events)
        if (c != BEV_LOG && c != BEV_MEDIA_CHANGED && c != BEV_MEDIA_REMOVED &&
            c != BEV_DRIVES_CHANGED)
            codes.push_back(c);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), BEV_CHECKING);
    // Works because the stage codes rise in the order the stages run. Repeated codes pass, as
    // BEV_WRITING comes many times with new progress values.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end())) << ::testing::PrintToString(codes);
    EXPECT_NE(std::find(codes.begin(), codes.end(), BEV_WRITING), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), BEV_FINALIZING), codes.end());
    EXPECT_EQ(codes.back(), BEV_FINISHED);
    // Starting at -1 lets a first progress of 0 pass. Progress may stand still but not fall, and
    // 65535 is the top of its range.
    int32_t lastProgress = -1;
    for (const auto& [c, v] : events) {
        if (c != BEV_WRITING)
            continue;
        EXPECT_GE(v, lastProgress);
        EXPECT_LE(v, 65535);
        lastProgress = v;
    }
}

TEST(LibburnWriting, IsoImageLandsByteForByte)
{
    QTemporaryDir dir;
    const QString content = dir.filePath("content");
    ASSERT_TRUE(WriteFile(content + "/a.txt", QByteArray(100000, 'a')));
    const QString iso = dir.filePath("in.iso");
    const auto made = RunTool("genisoimage", {"-quiet", "-r", "-o", iso, content});
    ASSERT_TRUE(made.ok()) << made.err.toStdString();

    const QString target = dir.filePath("target.img");
    Recorder rec;  // outlives the engine, whose last events it may still get
    auto engine = MakeEngine({{target, 0}});
    ASSERT_TRUE(engine->Initialised());
    rec.Attach(*engine);
    engine->StartIsoWriting(iso);
    ASSERT_TRUE(rec.WaitResult());
    EXPECT_EQ(rec.Results(), std::vector<int32_t>{BWR_DONE});
    ExpectStagesInOrder(rec.Events());
    // Hashing both files whole means that padding added at the end would fail too, not just
    // changed content.
    EXPECT_EQ(test::FileSha256(target), test::FileSha256(iso));
}

TEST(LibburnWriting, DvdVideoFolderBecomesAPlayableDisc)
{
    const QString disc = test::DvdauthorDiscFixture();
    ASSERT_FALSE(disc.isEmpty());
    QTemporaryDir dir;
    const QString target = dir.filePath("dvd.iso");
    Recorder rec;  // outlives the engine, whose last events it may still get
    auto engine = MakeEngine({{target, 0}});
    rec.Attach(*engine);
    engine->StartWriting(disc, QString::fromUtf8("Film: été 1/2"));
    ASSERT_TRUE(rec.WaitResult());
    ASSERT_EQ(rec.Results(), std::vector<int32_t>{BWR_DONE});
    ExpectStagesInOrder(rec.Events());

    const auto info = RunTool("isoinfo", {"-d", "-i", target});
    ASSERT_TRUE(info.ok()) << info.err.toStdString();
    // The disc title went through the engine's label rules: accents are dropped, letters become
    // capitals, and each run of other characters becomes one underscore, so "Film: été 1/2" gives
    // FILM_ETE_1_2.
    EXPECT_TRUE(info.out.contains("Volume id: FILM_ETE_1_2\n")) << info.out.toStdString();

    test::ExpectIfoClean(target, 0);
    test::ExpectIfoClean(target, 1);
    const auto lsdvd = RunTool("lsdvd", {target});
    EXPECT_TRUE(lsdvd.out.contains("Title: 01")) << lsdvd.out.toStdString();
    EXPECT_TRUE(lsdvd.out.contains("Title: 02"));
    // The fixture has exactly two titles, so a third would mean the image holds something that is
    // not in the folder.
    EXPECT_FALSE(lsdvd.out.contains("Title: 03"));

    test::DvdPlayOptions play;
    play.title = 1;
    const test::DvdPlayResult played = test::PlayDvd(target, play);
    EXPECT_TRUE(played.ran) << played.error.toStdString();
    EXPECT_GT(played.blocks, 0);

    // Now that the image is written, the engine has to report the same label that isoinfo found in
    // it.
    EXPECT_EQ(engine->GetMediaVolumeName(), "FILM_ETE_1_2");

    const auto vob = RunTool("isoinfo", {"-i", target, "-x", "/VIDEO_TS/VTS_01_1.VOB;1"});
    ASSERT_TRUE(vob.ok());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole VOBs.
    EXPECT_TRUE(vob.out == ReadAll(disc + "/VIDEO_TS/VTS_01_1.VOB"));
}

// A VIDEO_TS folder chosen itself is burned alone, not with its siblings.
TEST(LibburnWriting, VideoTsChosenItselfLeavesItsSiblingsOff)
{
    const QString disc = test::DvdauthorDiscFixture();
    ASSERT_FALSE(disc.isEmpty());
    QTemporaryDir dir;
    const QString parent = dir.filePath("Videos");
    // The folder is given a mixed-case name on purpose. It must still be recognised as the video
    // folder and appear on the disc as /VIDEO_TS.
    ASSERT_TRUE(CopyTree(disc + "/VIDEO_TS", parent + "/Video_TS"));
    ASSERT_TRUE(WriteFile(parent + "/sibling.txt", "private"));
    const QString target = dir.filePath("dvd.iso");
    Recorder rec;
    auto engine = MakeEngine({{target, 0}});
    rec.Attach(*engine);
    engine->StartWriting(parent + "/Video_TS", "Chosen");
    ASSERT_TRUE(rec.WaitResult());
    ASSERT_EQ(rec.Results(), std::vector<int32_t>{BWR_DONE});

    const auto list = RunTool("isoinfo", {"-f", "-i", target});
    ASSERT_TRUE(list.ok()) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains("/VIDEO_TS/VIDEO_TS.IFO;1")) << list.out.toStdString();
    // Upper-cased first, so the sibling is found whichever case the image stores its name in.
    EXPECT_FALSE(list.out.toUpper().contains("SIBLING")) << list.out.toStdString();
    test::ExpectIfoClean(target, 1);
    // Nothing beside the chosen folder was touched.
    EXPECT_TRUE(QFileInfo::exists(parent + "/sibling.txt"));
}

TEST(LibburnWriting, DataFolderKeepsLongUnicodeNames)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("data");
    // 52 characters with umlauts, spaces and a comma: far beyond a plain ISO 9660 name, but within
    // Joliet's limit of 64.
    const QString name = QString::fromUtf8("Überlänge, ein recht langer Dateiname für Joliet.bin");
    QByteArray bytes(300000, 0);
    // A varying pattern makes shifted or swapped blocks visible, which one repeated byte would
    // not. The product must be unsigned: 299999 * 7919 is 2375692081, too big for a signed 32-bit
    // int but within an unsigned one. The 300000 bytes also end inside a 2048-byte sector, so the
    // extracted length is tested too.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((unsigned(i) * 7919u) >> 3);
    ASSERT_TRUE(WriteFile(folder + "/sub/" + name, bytes));
    const QString target = dir.filePath("data.iso");
    Recorder rec;  // outlives the engine, whose last events it may still get
    auto engine = MakeEngine({{target, 0}});
    rec.Attach(*engine);
    engine->StartDataWriting(folder, "Data disc");
    ASSERT_TRUE(rec.WaitResult());
    ASSERT_EQ(rec.Results(), std::vector<int32_t>{BWR_DONE});

    const auto list = RunTool("isoinfo", {"-J", "-f", "-i", target});
    ASSERT_TRUE(list.ok()) << list.err.toStdString();
    // isoinfo prints Joliet names in Latin-1, Rock Ridge names as stored (UTF-8).
    EXPECT_TRUE(QString::fromLatin1(list.out).contains("/sub/" + name + ";1\n"))
        << list.out.toStdString();
    const auto rr = RunTool("isoinfo", {"-R", "-f", "-i", target});
    EXPECT_TRUE(QString::fromUtf8(rr.out).contains("/sub/" + name + "\n"));
    const auto extracted = RunTool("isoinfo", {"-R", "-i", target, "-x", "/sub/" + name});
    EXPECT_TRUE(extracted.out == bytes);
}

// Every failure ends in its result, logged through OnLog, and leaves the target alone.
TEST(LibburnWriting, FailuresEndInTheirResults)
{
    const QString disc = test::DvdauthorDiscFixture();
    ASSERT_FALSE(disc.isEmpty());
    struct Case {
        const char* name;
        // Damages the case's own copy of the disc, never the shared fixture.
        std::function<void(const QString& folder)> spoil;
        int64_t capacity;
        // An empty string keeps the engine's usual image tool.
        const char* tool;
        int32_t result;
    };
    const Case cases[] = {
        {"empty folder",
         [](const QString& f) {
             // Removed and made again, so the folder exists but has nothing in it. That is a
             // different case from a missing folder.
             QDir(f).removeRecursively();
             QDir().mkpath(f);
         },
         0, "", BWR_NO_FILES},
        {"no VIDEO_TS.BUP", [](const QString& f) { QFile::remove(f + "/VIDEO_TS/VIDEO_TS.BUP"); },
         0, "", BWR_IFO_MISSING},
        {"no title-set IFO", [](const QString& f) { QFile::remove(f + "/VIDEO_TS/VTS_01_0.IFO"); },
         0, "", BWR_IFO_MISSING},
        {"broken identifier",
         [](const QString& f) {
             // ReadWrite does not truncate, so only the first 12 bytes change and the rest of the
             // IFO stays as it was. The ASSERT leaves just this lambda, and the test goes on after
             // it.
             QFile ifo(f + "/VIDEO_TS/VTS_01_0.IFO");
             ASSERT_TRUE(ifo.open(QIODevice::ReadWrite));
             ifo.write("DVDVIDEO-XXX");
         },
         0, "", BWR_IFO_INVALID},
        {"IFO and BUP differ",
         [](const QString& f) {
             // Adding 2048 zero bytes leaves the start of the BUP intact, so the only thing wrong
             // is that it no longer equals the IFO.
             WriteFile(f + "/VIDEO_TS/VIDEO_TS.BUP",
                       ReadAll(f + "/VIDEO_TS/VIDEO_TS.BUP") + QByteArray(2048, 0));
         },
         0, "", BWR_IFO_INVALID},
        {"too big", [](const QString&) {}, 100, "", BWR_TOO_BIG},
        {"image tool fails", [](const QString&) {}, 0, "/nonexistent/genisoimage",
         BWR_IMAGE_FAILED},
        {"image tool refuses", [](const QString&) {}, 0, "false", BWR_IMAGE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("disc");
        // Each case starts from a new copy, because spoil deletes or alters files.
        ASSERT_TRUE(CopyTree(disc, folder));
        c.spoil(folder);
        const QString target = dir.filePath("target.img");
        Recorder rec;  // outlives the engine, whose last events it may still get
        auto engine = MakeEngine({{target, c.capacity}}, c.tool);
        engine->SetCheckAndFixIfo(true);
        rec.Attach(*engine);
        engine->StartWriting(folder, "Disc");
        ASSERT_TRUE(rec.WaitResult());
        // Comparing the whole list also checks that a failed job reports one result and not
        // several.
        EXPECT_EQ(rec.Results(), std::vector<int32_t>{c.result});
        EXPECT_TRUE(rec.LoggedError());
        // The file must not even have been created, so each of these failures has to come before
        // the target is opened for writing.
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST(LibburnWriting, BusyAbortAndFreeMidWrite)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("data");
    ASSERT_TRUE(WriteFile(folder + "/big.bin", QByteArray(8 << 20, 'x')));
    // Runs as the source read hook. Sleeping 2 ms at each call stretches the write, so that it is
    // still going when the test steps in.
    auto slow = [] { usleep(2000); };

    // A second start while one runs is refused; an abort ends the first.
    {
        const QString target = dir.filePath("abort.img");
        Recorder rec;  // outlives the engine, whose last events it may still get
        auto engine = MakeEngine({{target, 0}}, {}, slow);
        rec.Attach(*engine);
        engine->StartDataWriting(folder, "Data");
        // Progress above 0 shows that data is moving, so the second start meets a job in mid-write
        // and not one still being prepared.
        ASSERT_TRUE(rec.WaitFor([](int32_t c, int32_t v) { return c == BEV_WRITING && v > 0; }));
        engine->StartIsoWriting(target);
        ASSERT_TRUE(rec.WaitResult());
        // BWR_BUSY stands alone here: the refusal neither ended the running job nor waited for it,
        // and the write status is still 1.
        EXPECT_EQ(rec.Results(), std::vector<int32_t>{BWR_BUSY});
        EXPECT_EQ(engine->GetWriteStatus(), 1);
        engine->AbortWrite();
        // The total is 2 because the refusal is already on record. The aborted job ends in
        // BWR_WRITE_ERROR and brings the write status back to 0.
        ASSERT_TRUE(rec.WaitResult(2));
        EXPECT_EQ(rec.Results(), (std::vector<int32_t>{BWR_BUSY, BWR_WRITE_ERROR}));
        EXPECT_TRUE(rec.LoggedError());
        EXPECT_EQ(engine->GetWriteStatus(), 0);
    }

    // Freeing the engine while genisoimage feeds it: the child is reaped and
    // no thread of the engine is left.
    const QString disc = test::DvdauthorDiscFixture();
    ASSERT_FALSE(disc.isEmpty());
    // Linux lists one folder per thread of the process here, so the number of entries is the
    // number of threads.
    const auto threads = [] {
        return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    // Taken after the first engine's block has closed, so that engine's threads are not meant to
    // be in the baseline.
    const qsizetype before = threads();
    pid_t child = -1;
    {
        Recorder rec;  // outlives the engine, whose last events it may still get
        auto engine = MakeEngine({{dir.filePath("free.img"), 0}}, {}, slow);
        rec.Attach(*engine);
        engine->StartWriting(disc, "Disc");
        ASSERT_TRUE(rec.WaitFor([](int32_t c, int32_t) { return c == BEV_WRITING; }));
        // Read while the engine still exists, since the process number is needed after it is gone.
        child = Libburn(*engine)->ImageToolPid();
        EXPECT_GT(child, 0);
    }
    // Checked again as an ASSERT because waitpid gives 0 and -1 a wider meaning, and would then
    // look at other children of the test.
    ASSERT_GT(child, 0);
    // waitpid sets errno only on failure, so an old value is cleared first. A return of 0 would
    // mean the child still runs, and its own number would mean that it was left for the test to
    // reap.
    errno = 0;
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);  // reaped by the engine, not left as a zombie
    // Fewer threads than before is fine, as one counted in the baseline may have ended in the
    // meantime.
    EXPECT_LE(threads(), before);
}

TEST(LibburnDrives, TwoPseudoDrivesListedAndSelected)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("one.img"), b = dir.filePath("two.img");
    // The two capacities differ so that EmptyMediaSize tells which drive is selected: 1000 for the
    // first, 2000 for the second.
    auto engine = MakeEngine({{a, 1000}, {b, 2000}});
    ASSERT_TRUE(engine->Initialised());
    std::vector<TBurnWriterItem> writers;
    engine->GetWriterList(writers);
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0].Device, a);
    EXPECT_EQ(writers[1].Device, b);
    EXPECT_FALSE(writers[0].Name.isEmpty());
    std::vector<TBurnWriterItem> devices;
    engine->GetDeviceList(devices);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].Device, b);
    EXPECT_EQ(devices[1].Name, writers[1].Name);

    EXPECT_EQ(engine->GetDvdWritersCount(), 2);
    // No writer has been chosen yet, so this shows that the first drive is selected from the
    // start.
    EXPECT_EQ(engine->EmptyMediaSize(), 1000);
    EXPECT_EQ(engine->GetMediaStatus(), 0);
    EXPECT_EQ(engine->GetMediaType(), 0xFFFF);
    EXPECT_TRUE(engine->SetWriterByDosDevice(b));
    EXPECT_EQ(engine->EmptyMediaSize(), 2000);
    // An unknown path is refused and leaves the selection alone: the size stays at 2000, that of
    // the second drive.
    EXPECT_FALSE(engine->SetWriterByDosDevice(dir.filePath("three.img")));
    EXPECT_EQ(engine->EmptyMediaSize(), 2000);
    engine->SetWriter(0);
    EXPECT_EQ(engine->EmptyMediaSize(), 1000);
    EXPECT_EQ(engine->GetDriveStatus(0), 0);
    EXPECT_FALSE(engine->SetMediaToRom(true));
}

TEST(LibburnDrives, PollingAndBlanking)
{
    QTemporaryDir dir;
    Recorder rec;
    auto engine = MakeEngine({{dir.filePath("one.img"), 0}});
    rec.Attach(*engine);
    // The media is there from the beginning, but the flag follows events, and none has arrived
    // before the first poll.
    EXPECT_FALSE(engine->MediaPresent());
    engine->SetEnablePolling(true);
    // The first poll finds the pseudo-drive's media: a media-changed event.
    ASSERT_TRUE(rec.WaitFor([](int32_t c, int32_t) { return c == BEV_MEDIA_CHANGED; }));
    EXPECT_TRUE(engine->MediaPresent());
    engine->SetEnablePolling(false);

    // A file is not erasable: the erase stage, then result 7, with a log line.
    engine->Blank(true, false);
    ASSERT_TRUE(rec.WaitResult());
    EXPECT_EQ(rec.Results(), std::vector<int32_t>{BWR_ERASE_FAILED});
    EXPECT_TRUE(rec.LoggedError());
    // Other events, such as log lines and media changes, may fall in between, so only the two
    // codes of interest are compared.
    std::vector<int32_t> stages;
    for (const auto& [c, v] : rec.Events())
        if (c == BEV_ERASING || c == BEV_FINISHED)
            stages.push_back(c);
    EXPECT_EQ(stages, (std::vector<int32_t>{BEV_ERASING, BEV_FINISHED}));
}

TEST(LibburnDrives, VolumeLabels)
{
    // Each run of other characters becomes one underscore and none is left at either end, so "-V
    // evil; rm -rf" loses its leading dash and cannot pass for an option of the image tool. When
    // nothing remains, the label is DVDVIDEO. An ISO volume name holds 32 characters. The long
    // title gives 31, because the 32nd would be the underscore for the space after "goes".
    const std::pair<const char*, const char*> table[] = {
        {"Film: été 1/2", "FILM_ETE_1_2"},
        {"", "DVDVIDEO"},
        {"***", "DVDVIDEO"},
        {"my holiday", "MY_HOLIDAY"},
        {"-V evil; rm -rf", "V_EVIL_RM_RF"},
        {"A very long disc name that goes on and on", "A_VERY_LONG_DISC_NAME_THAT_GOES"},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(LibburnEngine::VolumeLabel(QString::fromUtf8(in)), QString::fromLatin1(out))
            << in;
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// Run by scripts/bench-burn only: writes KF_BENCH_FOLDER as a DVD-Video disc
// to the pseudo-drive KF_BENCH_TARGET.
TEST(LibburnBench, DISABLED_WriteFolder)
{
    // An unset variable reads as empty, which the next check turns into a failure. The DISABLED_
    // prefix makes GoogleTest skip the test unless disabled tests are asked for.
    const QString folder = qEnvironmentVariable("KF_BENCH_FOLDER");
    const QString target = qEnvironmentVariable("KF_BENCH_TARGET");
    ASSERT_FALSE(folder.isEmpty() || target.isEmpty());
    Recorder rec;
    auto engine = MakeEngine({{target, 0}});
    rec.Attach(*engine);
    engine->StartWriting(folder, "Bench");
    ASSERT_TRUE(rec.WaitResult());
    EXPECT_EQ(rec.Results(), std::vector<int32_t>{BWR_DONE});
}

}  // namespace
}  // namespace kf
