// A DVD player over libdvdnav for tests: plays a disc from first play (or one
// title), presses menu buttons, and reports what it went through. It runs in a
// forked child, because libdvdnav aborts the process on some bad commands; the
// child's standard output and error are captured, and any failed libdvdread
// check in them fails the calling test.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kf::test {

struct DvdPlayOptions {
    int title = 0;                // 0: start at first play, else play this title
    std::vector<int> buttons;     // buttons to activate at successive menus (1-based);
                                  // when they run out, the highlighted one is activated
    long maxBlocks = 200000;      // stop after this many blocks
    int menuKey = -1;             // a DVD_MENU_* key pressed once, at the first cell of a title;
                                  // "key N" then "menu pgc N" (the menu PGC of each cell) are traced
    int timeoutMs = 60000;
    // Stop once every listed button was pressed and playback then reached a
    // title cell or another menu with buttons (where it would press next);
    // the landing says which.
    bool stopAfterButtons = false;
};

// A title cell entered, with the streams playing there.
struct DvdCellReached {
    int title = 0, part = 0;
    int audio = -1;  // active logical audio stream, -1 none
    int spu = -1;    // active logical sub-picture stream, -1 none (or hidden)
};

struct DvdPlayResult {
    bool ran = false;           // the child ran to its end and reported
    bool stopped = false;       // playback reached DVDNAV_STOP
    QString error;              // libdvdnav's error text, or why the child failed
    QByteArray stderrText;      // everything the child wrote to stdout and stderr
    QStringList complaints;     // libdvdread's failed checks among them
    long blocks = 0;            // data blocks played
    int cellChanges = 0;
    int navPackets = 0;
    std::vector<int> titles;    // titles entered, in order (0 = a menu)
    QStringList trace;          // one line per domain/title/cell change ("domain vmgm",
                                // "domain vtsm N", "domain vts N", "cell", "title", ...)
    std::vector<DvdCellReached> cells;  // every title cell entered, in order
    std::vector<int> menuButtons;        // button count of each menu where a press happened
    // With stopAfterButtons: "title T P" or "menu vmgm|vtsmN PGC BUTTONS" where
    // playback went after the last listed press; empty when it got nowhere.
    QString landing;
};

DvdPlayResult PlayDvd(const QString& folder, const DvdPlayOptions& options = {});

}  // namespace kf::test
