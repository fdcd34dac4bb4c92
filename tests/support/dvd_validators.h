// Independent checks of DVD structures through libdvdread: an IFO opened by
// ifoOpen with every complaint of its logger collected, and navigation packs
// decoded by navRead_PCI/navRead_DSI.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <dvdread/nav_read.h>
#include <dvdread/nav_types.h>

namespace kf::test {

// An opened DVD folder (the folder holding VIDEO_TS, or VIDEO_TS itself) with
// libdvdread's log lines collected.
class DvdReadDisc {
public:
    explicit DvdReadDisc(const QString& folder);
    ~DvdReadDisc();
    DvdReadDisc(const DvdReadDisc&) = delete;
    DvdReadDisc& operator=(const DvdReadDisc&) = delete;

    bool IsOpen() const { return m_dvd != nullptr; }
    // ifoOpen(title); 0 is the video manager. The handle stays owned by this object.
    ifo_handle_t* Open(int title);
    // Every line libdvdread logged so far.
    const QStringList& Log() const { return m_log; }
    // Lines that report a failed check ("CHECK_VALUE failed", "Zero check failed",
    // "Invalid IFO").
    QStringList Complaints() const;

private:
    static void LogLine(void* self, dvd_logger_level_t level, const char* fmt, va_list args);

    dvd_reader_t* m_dvd = nullptr;
    std::vector<ifo_handle_t*> m_ifos;
    QStringList m_log;
};

// Opens the IFO of title (0 = video manager) and fails the calling test on a missing
// handle or on any complaint of libdvdread. Answers whether it was clean.
bool ExpectIfoClean(const QString& folder, int title);

struct NavPack {
    int64_t sector = 0;
    pci_t pci{};
    dsi_t dsi{};
    QStringList complaints;  // libdvdread's failed checks while decoding
};

// The lines of text that report a failed libdvdread check ("CHECK_VALUE failed",
// "Zero check failed", "Invalid IFO").
QStringList ComplaintLines(const QByteArray& text);
// Runs call with standard output and standard error going to a buffer, and
// answers what it printed (libdvdread prints some checks there, not to its logger).
QByteArray CaptureOutput(const std::function<void()>& call);

// Decodes one 2048-byte sector as a navigation pack (pack header, system header,
// PCI and DSI packets); false when the sector is not one. A pack that libdvdread
// complains about fails the calling test (the complaints are kept in out).
bool DecodeNavPack(const uint8_t* sector, NavPack& out);
// Every navigation pack of a VOB file, in order.
std::vector<NavPack> ReadNavPacks(const QString& vobPath);

// A small PAL disc authored by dvdauthor once per build tree over a 3-second clip
// made by ffmpeg: a video-manager title menu with two spumux buttons (title 1,
// title 2), a title-set root menu, and two titles (the first with two chapters;
// title 1 ends by jumping to title 2, title 2 exits). Answers the folder holding VIDEO_TS (empty on failure,
// with the test failed).
QString DvdauthorDiscFixture();

}  // namespace kf::test
