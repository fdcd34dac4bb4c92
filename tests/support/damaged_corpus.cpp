#include "support/damaged_corpus.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <random>

#include "app/spk_builder.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {

namespace {

using Role = CorpusFile::Role;

// Values that stress a reader's arithmetic: signs, 32- and 64-bit limits.
const char* const kExtremeNumbers[] = {"-1",         "0",          "2147483647",
                                       "2147483648", "4294967296", "-9223372036854775808",
                                       "99999999999999999999"};
const uint32_t kExtremeWords[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0000FFFF};

class Damage {
public:
    explicit Damage(uint32_t seed) : m_rng(seed) {}

    int Below(int n) { return n <= 0 ? 0 : int(m_rng() % uint32_t(n)); }

    // Random bytes in [from, to).
    void Bytes(QByteArray& b, qsizetype from, qsizetype to, int count)
    {
        to = std::min(to, b.size());
        if (to <= from)
            return;
        for (int i = 0; i < count; ++i)
            b[from + Below(int(to - from))] = char(m_rng());
    }

    // Big-endian and little-endian words of extreme values at random places.
    void Words(QByteArray& b, int count)
    {
        for (int i = 0; i < count && b.size() >= 4; ++i) {
            const qsizetype at = Below(int(b.size() - 3));
            uint32_t v = kExtremeWords[Below(int(std::size(kExtremeWords)))];
            for (int k = 0; k < 4; ++k, v >>= 8)
                b[at + (i % 2 ? k : 3 - k)] = char(v & 0xFF);
        }
    }

    void Cut(QByteArray& b) { b.truncate(b.size() / 10 + Below(int(b.size() * 8 / 10))); }

    // Some digit runs of a text become extreme numbers. Lengths a menu
    // template asks for ("intro_duration=") keep theirs: a long menu is
    // encoded in full as asked, which is a long job, not a fault.
    void Numbers(QByteArray& text, int count)
    {
        static const QRegularExpression digits(QStringLiteral("[0-9]+"));
        static const QRegularExpression length(QStringLiteral("_duration\\s*=\\s*$"));
        QString s = QString::fromLatin1(text);
        std::vector<std::pair<qsizetype, qsizetype>> runs;
        for (auto it = digits.globalMatch(s); it.hasNext();) {
            const auto m = it.next();
            const qsizetype lineStart = s.lastIndexOf(QLatin1Char('\n'), m.capturedStart()) + 1;
            if (length.match(s.mid(lineStart, m.capturedStart() - lineStart)).hasMatch())
                continue;
            runs.emplace_back(m.capturedStart(), m.capturedLength());
        }
        if (runs.empty())
            return;
        std::vector<std::pair<qsizetype, qsizetype>> picked;
        for (int i = 0; i < count; ++i)
            picked.push_back(runs[size_t(Below(int(runs.size())))]);
        std::sort(picked.begin(), picked.end(), [](auto a, auto b) { return a.first > b.first; });
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        for (const auto& [at, n] : picked)
            s.replace(at, n, QLatin1String(kExtremeNumbers[Below(int(std::size(kExtremeNumbers)))]));
        text = s.toLatin1();
    }

    // One of three damages of a text file, by round.
    void Text(QByteArray& text, int round)
    {
        switch (round % 3) {
            case 0:
                Numbers(text, 6);
                break;
            case 1:
                Bytes(text, 0, text.size(), 12);
                Numbers(text, 2);
                break;
            default:
                Numbers(text, 3);
                Cut(text);
                break;
        }
    }

    // One of three damages of a binary file whose headers sit in its first
    // headerBytes, by round.
    void Binary(QByteArray& b, int round, qsizetype headerBytes)
    {
        switch (round % 3) {
            case 0:
                Bytes(b, 0, headerBytes, 24);
                break;
            case 1:
                Words(b, 8);
                Bytes(b, 0, b.size(), 16);
                break;
            default:
                Bytes(b, 0, headerBytes, 6);
                Cut(b);
                break;
        }
    }

private:
    std::mt19937 m_rng;
};

QString Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(WriteBytes(path, bytes)) << path.toStdString();
    return path;
}

bool CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

QString Avi()
{
    return FfmpegFixture(QStringLiteral("corpus.avi"),
                         {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f",
                          "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:v", "mpeg4",
                          "-c:a", "pcm_s16le"});
}

QString RealMedia()
{
    return FfmpegFixture(QStringLiteral("corpus.rm"),
                         {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=10:duration=1", "-f",
                          "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:v", "rv20", "-g",
                          "5", "-c:a", "ac3", "-b:a", "96k", "-f", "rm"});
}

QString Flac()
{
    return FfmpegFixture(QStringLiteral("corpus.flac"),
                         {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-c:a", "flac"});
}

QString SplitSource()
{
    return FfmpegFixture(QStringLiteral("corpus_split.ts"),
                         {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v",
                          "mpeg2video", "-f", "mpegts"});
}

// A VobSub pair made of the multi-track disc's sub-picture pack.
bool VobSubPair(const QString& idx, const QString& sub)
{
    const QString disc = MultiTrackDisc();
    const QByteArray vob = ReadBytes(disc + QStringLiteral("/VTS_01_1.VOB"));
    for (qsizetype s = 0; s + 2048 <= vob.size(); s += 2048) {
        const qsizetype at = s + 14 + (uint8_t(vob.at(s + 13)) & 7);
        if (uint8_t(vob.at(at + 3)) != 0xBD)
            continue;
        if ((uint8_t(vob.at(at + 9 + uint8_t(vob.at(at + 8)))) & 0xE0) != 0x20)
            continue;
        QByteArray text =
            "# VobSub index file, v7 (do not modify this line!)\n"
            "size: 720x576\norg: 0, 0\nscale: 100%, 100%\nalpha: 100%\nsmooth: OFF\n"
            "fadein/out: 50, 50\nalign: OFF at LEFT TOP\ntime offset: 0\nforced subs: OFF\n"
            "palette: 000000, ffffff, 808080, c0c0c0, 000000, ffffff, 808080, c0c0c0, "
            "000000, ffffff, 808080, c0c0c0, 000000, ffffff, 808080, c0c0c0\n"
            "custom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n"
            "langidx: 0\nid: en, index: 0\ntimestamp: 00:00:00:400, filepos: 000000000\n";
        return WriteBytes(idx, text) && WriteBytes(sub, vob.mid(s, 2048));
    }
    return false;
}

// A French language file of a few of the window's texts.
QByteArray GoodLanguageFile()
{
    SpkBuilder b;
    b.Head({});
    b.Group("Frm_ReelforgeMain", 0x21, "Convertisseur");
    b.Group("Frm_ReelforgeMain.Bt_Convert", 0x21, "Convertir", 0x22, "Commence la conversion");
    b.Group("Frm_ReelforgeMain.Cb_Quality", 0x21, "Qualit\xe9", 0, {}, 0x23, "basse\r\nmoyenne\r\nhaute");
    return b.Bytes();
}

// The style preview's kept background: a small 32-bit BMP, one zlib stream,
// Base64, in the document the window writes. damage spoils the picture's
// bytes before they are packed (null: kept whole).
QByteArray PreviewFile(const std::function<void(QByteArray&)>& damage)
{
    QImage picture(16, 8, QImage::Format_ARGB32);
    picture.fill(QColor(40, 90, 160));
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    picture.save(&bmp, "BMP");
    QByteArray bytes = bmp.data();
    if (damage)
        damage(bytes);
    // qCompress puts the size before the zlib stream; the file holds the stream alone.
    const QByteArray packed = qCompress(bytes, 9).mid(4);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n  <background>\n"
           "    <data>" + packed.toBase64() + "</data>\n  </background>\n</Configuration>\n";
}

// Switches of the window that take a value, and values no one should give
// them. None names a file or folder that exists, nor a switch: the runs must
// end at once for want of anything to add.
const char* const kValueSwitches[] = {"-targetsize", "-priority", "-quality", "-text_resize",
                                      "-preview",    "-overwrite", "-burn",   "-file"};
const char* const kOddValues[] = {"", "=", "-", "TRUE", "false", "DVD9", "\x01\x1f\r\n",
                                  "\xff\xfe", "/nonexistent-kf/clip.mp4"};

}  // namespace

QByteArray JoinArguments(const QStringList& args)
{
    QByteArray out;
    for (const QString& a : args)
        out += a.toUtf8() + '\0';
    return out;
}

QStringList SplitArguments(const QByteArray& bytes)
{
    QStringList args;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\0')
            continue;
        args << QString::fromUtf8(bytes.mid(start, i - start));
        start = i + 1;
    }
    return args;
}

QString ReplayClip()
{
    return FfmpegFixture(QStringLiteral("replay_clip.mp4"),
                         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f",
                          "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:v", "libx264",
                          "-preset", "ultrafast", "-c:a", "aac"});
}

std::vector<CorpusFile> MakeDamagedCorpus(
    const QString& folder, uint32_t seed, int perParser,
    const std::function<bool(const QString& xml, const QString& source)>& project)
{
    std::vector<CorpusFile> out;
    Damage damage(seed);
    QDir().mkpath(folder);
    auto name = [&](const QString& parser, int i, const QString& file) {
        return QStringLiteral("%1/%2_%3/%4").arg(folder, parser).arg(i).arg(file);
    };
    struct Binary {
        const char* parser;
        QString good;
        const char* file;
        qsizetype header;
        Role role;
    };
    const Binary binaries[] = {
        {"avi", Avi(), "damaged.avi", 8192, Role::Source},
        {"rm", RealMedia(), "damaged.rm", 4096, Role::Source},
        {"flac", Flac(), "damaged.flac", 8192, Role::Audio},
    };
    for (const Binary& b : binaries) {
        const QByteArray good = ReadBytes(b.good);
        EXPECT_FALSE(good.isEmpty()) << b.parser;
        for (int i = 0; i < perParser && !good.isEmpty(); ++i) {
            QByteArray bytes = good;
            damage.Binary(bytes, i, b.header);
            out.push_back({b.parser, Put(name(b.parser, i, b.file), bytes), b.role});
        }
    }

    // Subtitle scripts and templates: text.
    const struct {
        const char* parser;
        QString good;
        const char* file;
    } texts[] = {
        {"srt", DataDir() + QStringLiteral("/subtitles/sample.srt"), "damaged.srt"},
        {"ssa", DataDir() + QStringLiteral("/subtitles/legacy.ssa"), "damaged.ssa"},
        {"ssa", DataDir() + QStringLiteral("/subtitles/styled.ass"), "damaged.ass"},
    };
    int ssaRound = 0;
    for (const auto& t : texts) {
        const QByteArray good = ReadBytes(t.good);
        EXPECT_FALSE(good.isEmpty()) << t.parser;
        const bool ssa = QLatin1String(t.parser) == QLatin1String("ssa");
        const int rounds = ssa ? (perParser + 1) / 2 : perParser;
        for (int i = 0; i < rounds && !good.isEmpty(); ++i) {
            QByteArray bytes = good;
            const int round = ssa ? ssaRound++ : i;
            damage.Text(bytes, round);
            out.push_back({t.parser, Put(name(t.parser, round, t.file), bytes), Role::Subtitle});
        }
    }

    // VobSub: the index as text, the units as binary.
    const QString idx = folder + QStringLiteral("/good.idx");
    const QString sub = folder + QStringLiteral("/good.sub");
    EXPECT_TRUE(VobSubPair(idx, sub));
    for (int i = 0; i < perParser; ++i) {
        QByteArray index = ReadBytes(idx);
        QByteArray units = ReadBytes(sub);
        if (i % 2 == 0)
            damage.Text(index, i / 2);
        else
            damage.Binary(units, i / 2, 64);
        Put(name("vobsub", i, "damaged.sub"), units);
        out.push_back({"vobsub", Put(name("vobsub", i, "damaged.idx"), index), Role::Subtitle});
    }

    // Menu templates: the INI of a template folder with its pictures.
    const QString tplFolder = DataDir() + QStringLiteral("/templates/plain_blue");
    for (int i = 0; i < perParser; ++i) {
        const QString copy = QStringLiteral("%1/ini_%2").arg(folder).arg(i);
        EXPECT_TRUE(CopyTree(tplFolder, copy));
        QByteArray ini = ReadBytes(copy + QStringLiteral("/plain_blue.ini"));
        damage.Text(ini, i);
        out.push_back({"ini", Put(copy + QStringLiteral("/plain_blue.ini"), ini), Role::Template});
    }

    // Project files of the replay clip.
    const QString goodXml = folder + QStringLiteral("/good.xml");
    const bool haveProject = project && project(goodXml, ReplayClip());
    EXPECT_TRUE(haveProject) << "no project file to damage";
    for (int i = 0; i < perParser && haveProject; ++i) {
        QByteArray xml = ReadBytes(goodXml);
        damage.Text(xml, i);
        out.push_back({"xml", Put(name("xml", i, "damaged.xml"), xml), Role::Project});
    }

    // The window's inputs: each copy costs a start of the whole window, so
    // fewer of them.
    const int windowRounds = std::min(perParser, 3);

    // The window's language file, spoilt as a binary file.
    const QByteArray spk = GoodLanguageFile();
    for (int i = 0; i < windowRounds; ++i) {
        QByteArray bytes = spk;
        damage.Binary(bytes, i, 160);
        out.push_back({"spk", Put(name("spk", i, "KF3_0000040C.SPK"), bytes), Role::Language});
    }

    // The style preview's background: the picture spoilt inside a good
    // document, or the document itself.
    for (int i = 0; i < windowRounds; ++i) {
        QByteArray xml;
        if (i % 2 == 0) {
            xml = PreviewFile([&](QByteArray& bmp) {
                damage.Words(bmp, 4);
                damage.Bytes(bmp, 0, 64, 4);
            });
        } else {
            xml = PreviewFile(nullptr);
            damage.Text(xml, i / 2);
        }
        out.push_back({"preview", Put(name("preview", i, "qel_ts_preview.xml"), xml), Role::Preview});
    }

    // Command lines: a run that converts and closes, with switches given odd
    // or extreme values, a list of names no file has and a spoilt template.
    for (int i = 0; i < windowRounds; ++i) {
        QStringList args = {QStringLiteral("-auto=TRUE"), QStringLiteral("-close")};
        for (int k = 0; k < 6; ++k) {
            QString value;
            if (damage.Below(2) == 0)
                value = QLatin1String(kExtremeNumbers[damage.Below(int(std::size(kExtremeNumbers)))]);
            else
                value = QString::fromUtf8(kOddValues[damage.Below(int(std::size(kOddValues)))]);
            const QString sw = QLatin1String(kValueSwitches[damage.Below(int(std::size(kValueSwitches)))]);
            if (damage.Below(3) == 0)
                args << sw + QLatin1Char('=') + value;
            else
                args << sw << value;
        }
        QByteArray list;
        for (int k = 0; k < 40; ++k) {
            QByteArray missing = "/nonexistent-kf/" + QByteArray::number(k) + "-name.mp4";
            damage.Bytes(missing, 16, missing.size(), 2);
            list += missing.replace('\n', '_') + (k % 2 ? "\r\n" : "\n");
        }
        args << QStringLiteral("-fl") << Put(name("args", i, "list.txt"), list);
        const QString tpl = QStringLiteral("%1/ini_%2/plain_blue.ini").arg(folder).arg(i);
        if (QFileInfo::exists(tpl))
            args << QStringLiteral("-menu") << tpl;
        out.push_back({"args", Put(name("args", i, "args"), JoinArguments(args)), Role::CommandLine});
    }

    // DVD title sets: the IFO, the VOB's pack and packet headers, or both;
    // every coding of the multi-track disc, and the two-VOB disc, which
    // converts whole (the DTS track stops the other's conversion).
    const QString discs[] = {MultiTrackDisc(), TwoVobDisc()};
    for (int i = 0; i < perParser; ++i) {
        const QString disc = discs[i % 2];
        if (disc.isEmpty())
            continue;
        const QString copy = name("dvd", i, QStringLiteral("VIDEO_TS"));
        EXPECT_TRUE(CopyFolder(disc, copy));
        const QString ifoPath = copy + QStringLiteral("/VTS_01_0.IFO");
        const QString vobPath = copy + QStringLiteral("/VTS_01_1.VOB");
        QByteArray ifo = ReadBytes(ifoPath);
        QByteArray vob = ReadBytes(vobPath);
        if (i % 3 != 1)
            damage.Binary(ifo, i, ifo.size());
        if (i % 3 != 0) {
            for (int k = 0; k < 48; ++k) {
                const qsizetype sector = damage.Below(128);
                damage.Bytes(vob, sector * 2048, sector * 2048 + 64, 1);
            }
            if (i % 3 == 2)
                damage.Cut(vob);
        }
        Put(ifoPath, ifo);
        Put(copy + QStringLiteral("/VTS_01_0.BUP"), ifo);
        Put(vobPath, vob);
        out.push_back({"dvd", ifoPath, Role::Source});
    }

    // Split sets: a middle part emptied, a folder in its place, cut, spoilt.
    const QByteArray whole = ReadBytes(SplitSource());
    const qsizetype third = whole.size() / 3 / 188 * 188;
    for (int i = 0; i < 4 && third > 0; ++i) {
        const QString base = name("split", i, QStringLiteral("clip.ts"));
        Put(base, whole.left(third));
        QByteArray middle = whole.mid(third, third);
        Put(base + QStringLiteral(".002"), whole.mid(2 * third));
        if (i == 0)
            middle.clear();
        else if (i == 2)
            damage.Cut(middle);
        else if (i == 3)
            damage.Bytes(middle, 0, middle.size(), 64);
        if (i == 1)
            QDir().mkpath(base + QStringLiteral(".001"));
        else
            Put(base + QStringLiteral(".001"), middle);
        out.push_back({"split", base, Role::Source});
    }
    return out;
}

std::vector<CorpusFile> ReproducerFiles()
{
    std::vector<CorpusFile> out;
    const QDir repro(DataDir() + QStringLiteral("/repro"));
    if (!repro.exists())
        return out;
    for (const QFileInfo& entry :
         repro.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = entry.absoluteFilePath();
        if (entry.isDir()) {
            // A DVD folder, handed over as a user would: the folder itself.
            out.push_back({"repro", path, Role::Source});
            continue;
        }
        const QString ext = entry.suffix().toLower();
        if (ext == QLatin1String("sub") || ext == QLatin1String("md") ||
            ext == QLatin1String("txt") || ext == QLatin1String("png"))
            continue;  // the data half of a VobSub pair; notes; a template's pictures
        Role role = Role::Source;
        if (ext == QLatin1String("srt") || ext == QLatin1String("ssa") ||
            ext == QLatin1String("ass") || ext == QLatin1String("idx"))
            role = Role::Subtitle;
        else if (ext == QLatin1String("ini"))
            role = Role::Template;
        else if (ext == QLatin1String("xml") || ext == QLatin1String("kfproj"))
            role = Role::Project;
        else if (ext == QLatin1String("flac"))
            role = Role::Audio;
        out.push_back({"repro", path, role});
    }
    return out;
}

}  // namespace kf::test
