#include "support/dvd_fixture_disc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <utility>

#include "support/fixtures.h"

namespace kf::test {

namespace {

const QStringList kVideo = {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25"};

QStringList Sine(int hz)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=f=%1:r=48000").arg(hz)};
}

bool Run(const QString& program, const QStringList& args, const QString& dir)
{
    const ToolResult r = RunTool(program, args);
    if (!r.ok()) {
        ADD_FAILURE() << program.toStdString() << " failed in " << dir.toStdString() << ": "
                      << r.err.right(2000).toStdString();
        return false;
    }
    return true;
}

bool Ffmpeg(const QString& dir, const QStringList& args, const QString& out)
{
    return Run("ffmpeg", QStringList{"-y", "-v", "fatal"} + args + QStringList{dir + "/" + out},
               dir);
}

// A two-colour picture for spumux, then the sub-picture stream muxed into in.
bool AddSubpicture(const QString& dir, const QString& in, const QString& out)
{
    if (!Ffmpeg(dir,
                {"-f", "lavfi", "-i",
                 "color=c=black:s=720x576,format=rgb24,"
                 "drawbox=x=100:y=450:w=300:h=60:color=white:t=fill",
                 "-frames:v", "1"},
                "sub.png"))
        return false;
    QFile xml(dir + "/sub.xml");
    if (!xml.open(QIODevice::WriteOnly))
        return false;
    xml.write("<subpictures><stream><spu start=\"00:00:00.40\" end=\"00:00:01.60\" image=\"" +
              (dir + "/sub.png").toUtf8() + "\" transparent=\"000000\"/></stream></subpictures>\n");
    xml.close();
    // spumux reads standard input and writes standard output: a shell-free pipe.
    QProcess p;
    p.setStandardInputFile(dir + "/" + in);
    p.setStandardOutputFile(dir + "/" + out);
    p.start("spumux", {"-s", "0", dir + "/sub.xml"});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "spumux failed: " << p.readAllStandardError().right(2000).toStdString();
        return false;
    }
    return true;
}

// dvdauthor over title sets given as XML, in the standard named.
bool AuthorTitlesets(const QString& dir, const QByteArray& titlesets, bool pal)
{
    QFile xml(dir + "/dvd.xml");
    if (!xml.open(QIODevice::WriteOnly))
        return false;
    xml.write("<dvdauthor dest=\"" + (dir + "/disc").toUtf8() + "\"><vmgm/>" + titlesets +
              "</dvdauthor>\n");
    xml.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIDEO_FORMAT", pal ? "PAL" : "NTSC");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start("dvdauthor", {"-x", dir + "/dvd.xml"});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "dvdauthor failed: " << p.readAll().right(2000).toStdString();
        return false;
    }
    return true;
}

bool Author(const QString& dir, const QByteArray& titles)
{
    return AuthorTitlesets(dir,
                           "<titleset><titles><video format=\"pal\"/>" + titles +
                               "</titles></titleset>",
                           true);
}

// Builds into a private folder and renames it into place, so parallel tests
// never see half a disc.
template <typename Build>
QString Disc(const QString& name, Build build)
{
    const QString dir = FixtureDir() + "/" + name;
    const QString videoTs = dir + "/disc/VIDEO_TS";
    if (QFileInfo::exists(videoTs + "/VTS_01_0.IFO"))
        return videoTs;
    const QString tmp = dir + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid());
    QDir(tmp).removeRecursively();
    QDir().mkpath(tmp);
    if (!build(tmp)) {
        QDir(tmp).removeRecursively();
        return {};
    }
    if (!QDir().rename(tmp, dir))
        QDir(tmp).removeRecursively();  // another process won
    return QFileInfo::exists(videoTs + "/VTS_01_0.IFO") ? videoTs : QString();
}

}  // namespace

QString MultiTrackDisc()
{
    return Disc("dvd_multitrack", [](const QString& d) {
        QStringList args = kVideo + Sine(440) + Sine(660) + Sine(880) + Sine(1000);
        args +=
            QStringList{"-t",     "2.5",    "-map",    "0:v",    "-map",      "1:a",     "-map",
                        "2:a",    "-map",   "3:a",     "-map",   "4:a",       "-target", "pal-dvd",
                        "-ac",    "2",      "-c:a:0",  "ac3",    "-b:a:0",    "192k",    "-c:a:1",
                        "mp2",    "-b:a:1", "192k",    "-c:a:2", "pcm_s16be", "-c:a:3",  "dca",
                        "-b:a:3", "768k",   "-strict", "-2",     "-shortest"};
        return Ffmpeg(d, args, "plain.mpg") && AddSubpicture(d, "plain.mpg", "title.mpg") &&
               Author(d,
                      "<audio lang=\"en\"/><audio lang=\"de\"/><audio lang=\"fr\"/>"
                      "<audio lang=\"es\"/><subpicture lang=\"it\"/>"
                      "<pgc><vob file=\"" +
                          (d + "/title.mpg").toUtf8() + "\"/></pgc>");
    });
}

namespace {

uint32_t Big(const QByteArray& b, qsizetype at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | uint8_t(b.at(at + i));
    return v;
}

void PutBig(QByteArray& b, qsizetype at, int bytes, uint32_t v)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[at + i] = char(v & 0xFF);
}

// Where the first packet of a VOB sector starts (after the pack header and
// its stuffing).
qsizetype FirstPacket(const QByteArray& vob, qsizetype sector)
{
    return sector * 2048 + 14 + (uint8_t(vob.at(sector * 2048 + 13)) & 7);
}

// The multi-track title set made 16:9 with a second sub-picture stream
// ("de"), both streams numbered in the PGC's wide field only; the VOB's
// sub-picture unit is copied, as stream 1, over a later MP2 sector.
bool MakeWideTwoSubpictures(const QString& folder)
{
    const QString ifoPath = folder + "/VTS_01_0.IFO";
    const QString vobPath = folder + "/VTS_01_1.VOB";
    QByteArray ifo = ReadBytes(ifoPath);
    QByteArray vob = ReadBytes(vobPath);
    if (ifo.size() < 0x1000 || vob.size() < 2048 * 64)
        return false;
    ifo[0x200] = char(uint8_t(ifo.at(0x200)) | 0x0C);  // aspect 16:9
    PutBig(ifo, 0x254, 2, 2);                           // sub-picture streams
    ifo.replace(0x25C, 6, ifo.mid(0x256, 6));
    ifo[0x25E] = 'd';
    ifo[0x25F] = 'e';
    const qsizetype pgcit = qsizetype(Big(ifo, 0xCC, 4)) * 2048;
    const int pgcs = int(Big(ifo, pgcit, 2));
    for (int k = 0; k < pgcs; ++k) {
        const qsizetype pgc = pgcit + Big(ifo, pgcit + 8 + 8 * k + 4, 4);
        if (pgc + 0x24 > ifo.size())
            return false;
        PutBig(ifo, pgc + 0x1C, 4, 0x80000000u);            // stream 0: wide 0
        PutBig(ifo, pgc + 0x20, 4, 0x80000000u | 1u << 16);  // stream 1: wide 1
    }
    // The sub-picture unit's sector, and a later sector that starts with MP2
    // at the same place.
    qsizetype unit = -1, target = -1;
    for (qsizetype s = 0; s < vob.size() / 2048; ++s) {
        const qsizetype at = FirstPacket(vob, s);
        const uint8_t id = uint8_t(vob.at(at + 3));
        if (unit < 0 && id == 0xBD) {
            const qsizetype sub = at + 9 + uint8_t(vob.at(at + 8));
            if ((uint8_t(vob.at(sub)) & 0xE0) == 0x20)
                unit = s;
        } else if (unit >= 0 && id == 0xC0 && at - s * 2048 == FirstPacket(vob, unit) - unit * 2048) {
            target = s;
            break;
        }
    }
    if (unit < 0 || target < 0)
        return false;
    const qsizetype from = FirstPacket(vob, unit), to = FirstPacket(vob, target);
    vob.replace(to, (target + 1) * 2048 - to, vob.mid(from, (unit + 1) * 2048 - from));
    vob[to + 9 + uint8_t(vob.at(to + 8))] = char(0x21);
    return WriteBytes(ifoPath, ifo) && WriteBytes(folder + "/VTS_01_0.BUP", ifo) &&
           WriteBytes(vobPath, vob);
}

}  // namespace

QString WideTwoSubpictureDisc()
{
    const QString plain = MultiTrackDisc();
    if (plain.isEmpty())
        return {};
    return Disc("dvd_wide_two_subpictures", [&](const QString& d) {
        const bool ok = CopyFolder(plain, d + "/disc/VIDEO_TS") &&
                        MakeWideTwoSubpictures(d + "/disc/VIDEO_TS");
        if (!ok)
            ADD_FAILURE() << "the multi-track disc did not take the 16:9 edit";
        return ok;
    });
}

QString Lpcm24Disc()
{
    return Disc("dvd_lpcm24", [](const QString& d) {
        QStringList args = kVideo + Sine(440);
        args += QStringList{"-t",   "2",       "-target",     "pal-dvd", "-ac",      "2",
                            "-c:a", "pcm_dvd", "-sample_fmt", "s32",     "-shortest"};
        return Ffmpeg(d, args, "title.mpg") &&
               Author(d, "<pgc><vob file=\"" + (d + "/title.mpg").toUtf8() + "\"/></pgc>");
    });
}

QString TwoVobDisc()
{
    return Disc("dvd_twovob", [](const QString& d) {
        const QStringList common{"-t", "2",    "-target", "pal-dvd",  "-ac",
                                 "2",  "-b:a", "192k",    "-shortest"};
        return Ffmpeg(d, kVideo + Sine(440) + common, "one.mpg") &&
               Ffmpeg(d,
                      QStringList{"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25"} + Sine(880) +
                          common,
                      "two.mpg") &&
               Author(d, "<pgc><vob file=\"" + (d + "/one.mpg").toUtf8() + "\"/><vob file=\"" +
                             (d + "/two.mpg").toUtf8() + "\"/></pgc><pgc><vob file=\"" +
                             (d + "/one.mpg").toUtf8() + "\"/></pgc>");
    });
}

QString FlashTwoVobDisc()
{
    return Disc("dvd_flash_twovob", [](const QString& d) {
        const QStringList source{
            "-f", "lavfi", "-i",
            "testsrc2=size=720x576:rate=25:duration=3,drawbox=x=0:y=0:w=iw:h=ih:color=white:"
            "t=fill:enable='eq(mod(n,25),0)'",
            "-f", "lavfi", "-i",
            "aevalsrc='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=48000:d=3",
            "-target", "pal-dvd", "-ac", "2", "-b:a", "192k"};
        return Ffmpeg(d, source, "one.mpg") && Ffmpeg(d, source, "two.mpg") &&
               Author(d, "<pgc><vob file=\"" + (d + "/one.mpg").toUtf8() + "\"/><vob file=\"" +
                             (d + "/two.mpg").toUtf8() + "\"/></pgc>");
    });
}

QString PictureSizesDisc(bool pal)
{
    return Disc(pal ? "dvd_sizes_pal" : "dvd_sizes_ntsc", [pal](const QString& d) {
        const int height = pal ? 576 : 480;
        QByteArray sets;
        for (const auto& [w, h] : {std::pair{720, height}, std::pair{704, height},
                                   std::pair{352, height}, std::pair{352, height / 2}}) {
            const QString size = QStringLiteral("%1x%2").arg(w).arg(h);
            const QString name = "t" + size + ".mpg";
            if (!Ffmpeg(d,
                        {"-f", "lavfi", "-i",
                         "testsrc2=size=" + size + (pal ? ":rate=25" : ":rate=30000/1001"), "-f",
                         "lavfi", "-i", "sine=r=48000", "-t", "1", "-target",
                         pal ? "pal-dvd" : "ntsc-dvd", "-s", size, "-aspect", "4:3", "-shortest"},
                        name))
                return false;
            sets += "<titleset><titles><video format=\"" + QByteArray(pal ? "pal" : "ntsc") +
                    "\"/><pgc><vob file=\"" + (d + "/" + name).toUtf8() +
                    "\"/></pgc></titles></titleset>";
        }
        return AuthorTitlesets(d, sets, pal);
    });
}

QString DiscSource(const QString& videoTs, const QString& name)
{
    return QFileInfo(videoTs + "/../../" + name).absoluteFilePath();
}

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool CopyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    const QDir src(from);
    for (const QString& n : src.entryList(QDir::Files)) {
        QFile::remove(to + "/" + n);
        if (!QFile::copy(src.filePath(n), to + "/" + n))
            return false;
    }
    return true;
}

int DamageRounds(int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KF_DAMAGE_ROUNDS", &ok);
    return ok && n > 0 ? n : fallback;
}

}  // namespace kf::test
