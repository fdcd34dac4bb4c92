#include "support/dvd_validators.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include "support/fixtures.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace kf::test {

DvdReadDisc::DvdReadDisc(const QString& folder)
{
    static const dvd_logger_cb kLogger = {&DvdReadDisc::LogLine};
    m_dvd = DVDOpen2(this, &kLogger, QFile::encodeName(folder).constData());
}

DvdReadDisc::~DvdReadDisc()
{
    for (ifo_handle_t* h : m_ifos)
        ifoClose(h);
    if (m_dvd)
        DVDClose(m_dvd);
}

void DvdReadDisc::LogLine(void* self, dvd_logger_level_t, const char* fmt, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    static_cast<DvdReadDisc*>(self)->m_log << QString::fromLocal8Bit(line);
}

ifo_handle_t* DvdReadDisc::Open(int title)
{
    if (!m_dvd)
        return nullptr;
    ifo_handle_t* h = ifoOpen(m_dvd, title);
    if (h)
        m_ifos.push_back(h);
    return h;
}

QStringList DvdReadDisc::Complaints() const
{
    return ComplaintLines(m_log.join(QLatin1Char('\n')).toLocal8Bit());
}

QStringList ComplaintLines(const QByteArray& text)
{
    QStringList out;
    for (const QByteArray& line : text.split('\n'))
        if (line.contains("CHECK_VALUE") || line.contains("Zero check failed") ||
            line.contains("Invalid IFO"))
            out << QString::fromLocal8Bit(line.trimmed());
    return out;
}

bool ExpectIfoClean(const QString& folder, int title)
{
    DvdReadDisc disc(folder);
    EXPECT_TRUE(disc.IsOpen()) << "libdvdread cannot open " << folder.toStdString();
    if (!disc.IsOpen())
        return false;
    const ifo_handle_t* h = disc.Open(title);
    EXPECT_NE(h, nullptr) << "ifoOpen(" << title << ") failed: "
                          << disc.Log().join(QLatin1Char('\n')).toStdString();
    const QStringList complaints = disc.Complaints();
    EXPECT_TRUE(complaints.isEmpty())
        << "libdvdread complaints for title " << title << ":\n"
        << complaints.join(QLatin1Char('\n')).toStdString();
    return h && complaints.isEmpty();
}

bool DecodeNavPack(const uint8_t* p, NavPack& out)
{
    static const uint8_t kPack[4] = {0, 0, 1, 0xBA};
    static const uint8_t kSystem[4] = {0, 0, 1, 0xBB};
    static const uint8_t kPrivate2[4] = {0, 0, 1, 0xBF};
    if (std::memcmp(p, kPack, 4) != 0 || std::memcmp(p + 14, kSystem, 4) != 0 ||
        std::memcmp(p + 38, kPrivate2, 4) != 0 || p[44] != 0x00 ||
        std::memcmp(p + 0x400, kPrivate2, 4) != 0 || p[0x406] != 0x01)
        return false;
    // navRead_* take non-const buffers but only read them.
    auto* q = const_cast<unsigned char*>(p);
    const QByteArray printed = CaptureOutput([&] {
        navRead_PCI(&out.pci, q + 0x2D);
        navRead_DSI(&out.dsi, q + 0x407);
    });
    out.complaints = ComplaintLines(printed);
    EXPECT_TRUE(out.complaints.isEmpty())
        << "libdvdread rejects the navigation pack:\n"
        << out.complaints.join(QLatin1Char('\n')).toStdString();
    return true;
}

QByteArray CaptureOutput(const std::function<void()>& call)
{
    // The descriptors are process-wide: one capture at a time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    if (!sink) {
        ADD_FAILURE() << "no temporary file to capture libdvdread's output";
        call();
        return {};
    }
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    QByteArray text;
    std::rewind(sink);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, sink)) > 0;)
        text.append(chunk, qsizetype(n));
    std::fclose(sink);
    return text;
}

std::vector<NavPack> ReadNavPacks(const QString& vobPath)
{
    std::vector<NavPack> packs;
    QFile f(vobPath);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << vobPath.toStdString();
        return packs;
    }
    for (int64_t sector = 0;; ++sector) {
        const QByteArray block = f.read(2048);
        if (block.size() < 2048)
            break;
        NavPack nav;
        nav.sector = sector;
        if (DecodeNavPack(reinterpret_cast<const uint8_t*>(block.constData()), nav))
            packs.push_back(nav);
    }
    return packs;
}

QString DvdauthorDiscFixture()
{
    const QString target = FixtureDir() + QStringLiteral("/dvdauthor-menu-disc");
    if (QFileInfo::exists(target + QStringLiteral("/VIDEO_TS/VTS_01_0.IFO")))
        return target;
    const QString clip = FfmpegFixture(
        QStringLiteral("pal-dvd-3s.mpg"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=352x288:rate=25:duration=3"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3"),
         QStringLiteral("-target"), QStringLiteral("pal-dvd"), QStringLiteral("-s"),
         QStringLiteral("352x288"), QStringLiteral("-b:v"), QStringLiteral("1500k"),
         QStringLiteral("-b:a"), QStringLiteral("192k")});
    if (clip.isEmpty())
        return {};
    // Author into a private folder and move it into place, so parallel tests never
    // see half a disc.
    const QString work = FixtureDir() + QStringLiteral("/.tmp-dvd-") +
                         QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(work);
    auto fail = [&](const std::string& why) {
        ADD_FAILURE() << why;
        QDir(work).removeRecursively();
        return QString();
    };
    // Menu highlight: two red boxes on transparent ground, read by spumux as two buttons.
    const QString box = QStringLiteral("(between(X,40,139)*between(Y,40,79)+between(X,40,139)*between(Y,120,159))");
    const QString highlight = work + QStringLiteral("/highlight.png");
    const ToolResult png = RunTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("color=c=black:s=352x288,format=rgba,geq=r='255*%1':g=0:b=0:a='255*%1'")
             .arg(box),
         QStringLiteral("-frames:v"), QStringLiteral("1"), highlight});
    if (!png.ok())
        return fail("ffmpeg highlight: " + png.err.toStdString());
    const QString spuXml = work + QStringLiteral("/spu.xml");
    QFile sx(spuXml);
    if (!sx.open(QIODevice::WriteOnly))
        return fail("cannot write spu.xml");
    sx.write(QStringLiteral("<subpictures><stream><spu start=\"00:00:00.00\" force=\"yes\" "
                            "highlight=\"%1\" select=\"%1\" autooutline=\"infer\" "
                            "autoorder=\"rows\"/></stream></subpictures>\n")
                 .arg(highlight)
                 .toUtf8());
    sx.close();
    const QString menu = work + QStringLiteral("/menu.mpg");
    {
        QProcess spumux;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VIDEO_FORMAT"), QStringLiteral("PAL"));
        spumux.setProcessEnvironment(env);
        spumux.setStandardInputFile(clip);
        spumux.setStandardOutputFile(menu);
        spumux.start(QStringLiteral("spumux"), {QStringLiteral("-s"), QStringLiteral("0"), spuXml});
        if (!spumux.waitForFinished(60000) || spumux.exitStatus() != QProcess::NormalExit ||
            spumux.exitCode() != 0)
            return fail("spumux failed: " + spumux.readAllStandardError().toStdString());
    }
    const QString xml = work + QStringLiteral("/disc.xml");
    const QString dest = work + QStringLiteral("/disc");
    QFile x(xml);
    if (!x.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << xml.toStdString();
        return {};
    }
    x.write(QStringLiteral(
                "<dvdauthor dest=\"%1\">\n"
                " <vmgm><menus><pgc entry=\"title\"><button>jump title 1;</button>"
                "<button>jump title 2;</button><vob file=\"%3\" pause=\"inf\"/></pgc>"
                "</menus></vmgm>\n"
                " <titleset>\n"
                "  <menus><pgc entry=\"root\"><vob file=\"%2\"/><post>jump title 1;</post></pgc></menus>\n"
                "  <titles>\n"
                "   <pgc><vob file=\"%2\" chapters=\"0,1.5\"/><post>jump title 2;</post></pgc>\n"
                "   <pgc><vob file=\"%2\"/><post>exit;</post></pgc>\n"
                "  </titles>\n"
                " </titleset>\n"
                "</dvdauthor>\n")
                .arg(dest, clip, menu)
                .toUtf8());
    x.close();
    QProcess author;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIDEO_FORMAT"), QStringLiteral("PAL"));
    author.setProcessEnvironment(env);
    author.start(QStringLiteral("dvdauthor"), {QStringLiteral("-x"), xml});
    if (!author.waitForFinished(120000) || author.exitStatus() != QProcess::NormalExit ||
        author.exitCode() != 0)
        return fail("dvdauthor failed: " + author.readAllStandardError().toStdString());
    if (::rename(QFile::encodeName(dest).constData(), QFile::encodeName(target).constData()) != 0 &&
        !QFileInfo::exists(target + QStringLiteral("/VIDEO_TS/VTS_01_0.IFO"))) {
        ADD_FAILURE() << "cannot place the dvdauthor disc";
        QDir(work).removeRecursively();
        return {};
    }
    QDir(work).removeRecursively();
    return target;
}

}  // namespace kf::test
