#include "support/dvd_player.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dvdnav/dvdnav.h>

#include "support/dvd_validators.h"

namespace kf::test {

namespace {

// Child side: plays and writes one report line per fact to fd.
void Play(const QByteArray& path, const DvdPlayOptions& o, int fd)
{
    auto say = [fd](const QByteArray& line) {
        const QByteArray l = line + '\n';
        (void)!write(fd, l.constData(), size_t(l.size()));
    };
    dvdnav_t* nav = nullptr;
    if (dvdnav_open(&nav, path.constData()) != DVDNAV_STATUS_OK) {
        say("error cannot open");
        return;
    }
    dvdnav_set_PGC_positioning_flag(nav, 1);
    if (o.title > 0 && dvdnav_title_play(nav, o.title) != DVDNAV_STATUS_OK) {
        say("error " + QByteArray(dvdnav_err_to_string(nav)));
        dvdnav_close(nav);
        return;
    }
    static uint8_t buf[DVD_VIDEO_LB_LEN];
    size_t nextButton = 0;
    int32_t lastTitle = -1;
    bool pressed = false;
    bool keyPressed = false;
    int vtsN = 0;
    for (long blocks = 0; blocks < o.maxBlocks;) {
        int32_t event = 0, len = 0;
        if (dvdnav_get_next_block(nav, buf, &event, &len) != DVDNAV_STATUS_OK) {
            say("error " + QByteArray(dvdnav_err_to_string(nav)));
            break;
        }
        switch (event) {
        case DVDNAV_BLOCK_OK:
            ++blocks;
            say("block");
            break;
        case DVDNAV_STILL_FRAME:
            dvdnav_still_skip(nav);
            break;
        case DVDNAV_WAIT:
            dvdnav_wait_skip(nav);
            break;
        case DVDNAV_VTS_CHANGE: {
            const auto* e = reinterpret_cast<const dvdnav_vts_change_event_t*>(buf);
            vtsN = e->new_vtsN;
            QByteArray where = "domain ";
            if (e->new_domain == DVD_DOMAIN_VMGM)
                where += "vmgm";
            else if (e->new_domain == DVD_DOMAIN_VTSMenu)
                where += "vtsm " + QByteArray::number(e->new_vtsN);
            else if (e->new_domain == DVD_DOMAIN_VTSTitle)
                where += "vts " + QByteArray::number(e->new_vtsN);
            else
                where += "first play";
            say(where);
            break;
        }
        case DVDNAV_CELL_CHANGE: {
            int32_t title = 0, part = 0;
            dvdnav_current_title_info(nav, &title, &part);
            say(QByteArray("cell ") + QByteArray::number(title) + ' ' + QByteArray::number(part));
            if (title != lastTitle) {
                say(QByteArray("title ") + QByteArray::number(title));
                lastTitle = title;
                pressed = false;
            }
            if (dvdnav_is_domain_vmgm(nav) || dvdnav_is_domain_vtsm(nav)) {
                int32_t t = 0, pgcn = 0, pgn = 0;
                if (dvdnav_current_title_program(nav, &t, &pgcn, &pgn) == DVDNAV_STATUS_OK)
                    say(QByteArray("menu pgc ") + QByteArray::number(pgcn));
                // Exploring: every menu entered gets its press.
                if (o.stopAfterButtons)
                    pressed = false;
            } else if (dvdnav_is_domain_vts(nav)) {
                say("reached " + QByteArray::number(title) + ' ' + QByteArray::number(part) + ' ' +
                    QByteArray::number(dvdnav_get_active_audio_stream(nav)) + ' ' +
                    QByteArray::number(dvdnav_get_active_spu_stream(nav)));
                if (o.stopAfterButtons && nextButton >= o.buttons.size()) {
                    say("landing title " + QByteArray::number(title) + ' ' + QByteArray::number(part));
                    dvdnav_close(nav);
                    return;
                }
            }
            if (o.menuKey >= 0 && !keyPressed && title > 0 &&
                !(dvdnav_is_domain_vmgm(nav) || dvdnav_is_domain_vtsm(nav))) {
                keyPressed = true;
                const bool ok = dvdnav_menu_call(nav, DVDMenuID_t(o.menuKey)) == DVDNAV_STATUS_OK;
                say(QByteArray("key ") + QByteArray::number(o.menuKey) + (ok ? "" : " refused"));
            }
            break;
        }
        case DVDNAV_NAV_PACKET: {
            say("nav");
            const bool menu = dvdnav_is_domain_vmgm(nav) || dvdnav_is_domain_vtsm(nav);
            pci_t* pci = dvdnav_get_current_nav_pci(nav);
            if (menu && !pressed && pci && pci->hli.hl_gi.btn_ns > 0) {
                if (o.stopAfterButtons && nextButton >= o.buttons.size()) {
                    int32_t t = 0, pgcn = 0, pgn = 0;
                    dvdnav_current_title_program(nav, &t, &pgcn, &pgn);
                    say(QByteArray("landing menu ") +
                        (dvdnav_is_domain_vmgm(nav) ? QByteArray("vmgm ")
                                                     : "vtsm" + QByteArray::number(vtsN) + ' ') +
                        QByteArray::number(pgcn) +
                        ' ' + QByteArray::number(pci->hli.hl_gi.btn_ns));
                    dvdnav_close(nav);
                    return;
                }
                pressed = true;
                say("buttons " + QByteArray::number(pci->hli.hl_gi.btn_ns));
                int32_t button = 0;
                if (nextButton < o.buttons.size())
                    button = o.buttons[nextButton++];
                else
                    dvdnav_get_current_highlight(nav, &button);
                say(QByteArray("press ") + QByteArray::number(button));
                dvdnav_button_select_and_activate(nav, pci, button);
            }
            break;
        }
        case DVDNAV_STOP:
            say("stop");
            dvdnav_close(nav);
            return;
        default:
            break;
        }
    }
    say("limit");
    dvdnav_close(nav);
}

}  // namespace

DvdPlayResult PlayDvd(const QString& folder, const DvdPlayOptions& options)
{
    DvdPlayResult r;
    QTemporaryFile errFile;
    if (!errFile.open()) {
        r.error = QStringLiteral("no temporary file");
        return r;
    }
    int pipeFd[2];
    if (pipe(pipeFd) != 0) {
        r.error = QStringLiteral("no pipe");
        return r;
    }
    const QByteArray path = QFile::encodeName(folder);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        r.error = QStringLiteral("fork failed");
        return r;
    }
    if (pid == 0) {
        close(pipeFd[0]);
        // libdvdread prints its navigation-pack checks to standard output.
        dup2(errFile.handle(), STDOUT_FILENO);
        dup2(errFile.handle(), STDERR_FILENO);
        // Unbuffered, so that lines printed before an abort are kept.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        Play(path, options, pipeFd[1]);
        std::fflush(nullptr);
        (void)!write(pipeFd[1], "end\n", 4);
        _exit(0);
    }
    close(pipeFd[1]);
    QByteArray report;
    bool timedOut = false;
    for (;;) {
        pollfd p{pipeFd[0], POLLIN, 0};
        const int ready = poll(&p, 1, options.timeoutMs);
        if (ready == 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        char chunk[65536];
        const ssize_t n = read(pipeFd[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        report.append(chunk, n);
    }
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    QFile err(errFile.fileName());
    if (err.open(QIODevice::ReadOnly))
        r.stderrText = err.readAll();
    r.complaints = ComplaintLines(r.stderrText);
    EXPECT_TRUE(r.complaints.isEmpty()) << "libdvdread complains while libdvdnav plays:\n"
                                        << r.complaints.join(QLatin1Char('\n')).toStdString();

    for (const QByteArray& line : report.split('\n')) {
        if (line == "block") {
            ++r.blocks;
        } else if (line == "nav") {
            ++r.navPackets;
        } else if (line.startsWith("cell ")) {
            ++r.cellChanges;
            r.trace << QString::fromLatin1(line);
        } else if (line.startsWith("title ")) {
            r.titles.push_back(line.mid(6).toInt());
            r.trace << QString::fromLatin1(line);
        } else if (line.startsWith("press ") || line.startsWith("key ") ||
                   line.startsWith("domain ") || line.startsWith("menu pgc ")) {
            r.trace << QString::fromLatin1(line);
        } else if (line.startsWith("reached ")) {
            const QList<QByteArray> f = line.mid(8).split(' ');
            if (f.size() == 4)
                r.cells.push_back({f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt()});
        } else if (line.startsWith("buttons ")) {
            r.menuButtons.push_back(line.mid(8).toInt());
        } else if (line.startsWith("landing ")) {
            r.landing = QString::fromLatin1(line.mid(8));
        } else if (line == "stop") {
            r.stopped = true;
        } else if (line.startsWith("error ")) {
            r.error = QString::fromLocal8Bit(line.mid(6));
        } else if (line == "end") {
            r.ran = true;
        }
    }
    if (timedOut)
        r.error = QStringLiteral("player timed out");
    else if (WIFSIGNALED(status))
        r.error = QStringLiteral("player died with signal %1").arg(WTERMSIG(status));
    return r;
}

}  // namespace kf::test
