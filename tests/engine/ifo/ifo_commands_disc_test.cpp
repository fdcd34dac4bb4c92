// The command builders checked by an outside decoder: the commands go into the
// first-play and title PGCs of a small disc, and dvdauthor's decompiler prints them back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/packet.h>
}

#include <functional>
#include <vector>

#include "engine/ifo/U_IfoCommands.h"
#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "engine/mux/mux_feeder.h"
#include "engine/mux/minimal_video_ts.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "model/U_IFO.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"

using namespace kf;
using namespace kf::test;

namespace {

using Builder = TCommandWriter;

// One command paired with the text it must come back as. The same list supplies the commands
// through Builders and the expected text through Expected, so the order of its entries is both the
// order on the disc and the order of the comparison.
struct Decoded {
    Builder build;
    const char* statement;  // as the decompiler prints it
};

// 1 s of 720 x 576 PAL MPEG-2, one GOP.
QString ShortPalEs()
{
    return FfmpegFixture(QStringLiteral("ifo_cmd_pal_1s.m2v"),
                         {"-f",       "lavfi",     "-i",       "testsrc2=size=720x576:rate=25",
                          "-t",       "1",         "-c:v",     "mpeg2video",
                          "-g",       "12",        "-bf",      "2",
                          "-b:v",     "2M",        "-maxrate", "8M",
                          "-bufsize", "1835008",   "-pix_fmt", "yuv420p",
                          "-f",       "mpeg2video"});
}

// Muxes the elementary stream at esPath into the first VOB of title set 1, in folder, which must
// already exist. The muxer works with ts by address, and the test passes the same object on to
// WriteMinimalVideoTs, so the muxing has to come before the IFO files are written.
void MuxTitle(const QString& folder, tmux_titleset& ts, const QString& esPath)
{
    MuxFeeder feeder(MuxFeeder::ReadFile(esPath), 3600);
    TFileCluster cluster;
    cluster.SetPath(folder);
    // One second at the 8 Mbit/s peak of the fixture is about 1 MB of video, far below the 16 MiB
    // given here, so a single VOB is enough.
    cluster.AddFile(folder + QStringLiteral("/VTS_01_1.VOB"), 16 * 1024 * 1024);
    // Declared before the muxer that refers to it, so on return the muxer is destroyed first, then
    // the stream, then the cluster.
    auto out = cluster.OpenWriteStream();
    const int frames = int(feeder.Pictures().size());
    ts.SetPath(folder);
    ts.nb_frames = frames;
    DvdMuxer mux(*out);
    mux.AddStream(0, MUX_KIND_VIDEO, CODEC_ID_MPEG2VIDEO);
    mux.AdvDvdMuxSetParameters(QStringLiteral("pal"), &ts);
    // At 25 frames per second a frame lasts 40000 microseconds, so 25 frames make 1000000. The
    // cast comes before the multiplication to keep the product in 64 bits.
    mux.AdvDvdMuxWriteHeader(int64_t(frames) * 40000);
    // One packet and one info record serve the whole stream; Make is handed both again for every
    // picture before the write.
    AVPacket* pkt = av_packet_alloc();
    TMuxPacketInfo info;
    for (int i = 0; i < frames; ++i) {
        feeder.Make(i, pkt, info);
        mux.AdvDvdMuxWritePacket(pkt, &info);
    }
    // Drops any data the last Make left referenced, frees the packet and sets pkt to null.
    av_packet_free(&pkt);
    mux.AdvDvdMuxWriteTrailer();
}

// Keeps only the commands of a list, in the same order and in the type that the disc writer takes.
std::vector<Builder> Builders(const std::vector<Decoded>& list)
{
    std::vector<Builder> out;
    for (const Decoded& d : list)
        out.push_back(d.build);
    return out;
}

// Whitespace collapsed to single spaces, so statements compare whatever the indentation.
std::string Simplified(const QString& text)
{
    return text.simplified().toStdString();
}

// The text of the first <block> of dvdunauthor's XML, without its comments.
std::string Block(const QString& xml, const QString& block)
{
    // The lazy group stops at the first closing tag, and the dot option lets it run across the
    // lines of the block. The opening tag has to be bare, without attributes. With no match the
    // capture is empty, so the result is an empty string and the comparison with a filled list
    // fails.
    const auto m = QRegularExpression(QStringLiteral("<%1>(.*?)</%1>").arg(block),
                                      QRegularExpression::DotMatchesEverythingOption)
                       .match(xml);
    QString body = m.captured(1);
    // This pattern lacks the dot option, so it removes comments that open and close on one line.
    // The gaps they leave are collapsed by Simplified on return.
    body.remove(QRegularExpression(QStringLiteral("<!--.*?-->")));
    return Simplified(body);
}

// Joins the statements into one line, in the same normal form that Block gives the XML, so the two
// can be compared as plain strings.
std::string Expected(const std::vector<Decoded>& list)
{
    QStringList parts;
    for (const Decoded& d : list)
        parts << QString::fromLatin1(d.statement);
    return Simplified(parts.join(QLatin1Char(' ')));
}

}  // namespace

// Builds a one-title disc whose three command lists come from the builders, has it validated, then
// lets dvdunauthor turn it back into text. A field put in the wrong place shows up as a different
// statement, without relying on byte values written down by hand.
TEST(IfoCommandsDisc, DecompilerReadsTheStatementsMeant)
{
    const QString es = ShortPalEs();
    ASSERT_FALSE(es.isEmpty());
    QTemporaryDir dir;
    const QString videoTs = dir.filePath(QStringLiteral("VIDEO_TS"));
    ASSERT_TRUE(QDir().mkpath(videoTs));
    tmux_titleset ts;
    MuxTitle(videoTs, ts, es);

    // Title domain: register arithmetic, stream selection, jumps and calls.
    // Line 9 is the goto target, so the decompiler puts its label there.
    const std::vector<Decoded> pre = {
        {[](uint8_t* d) { Cmd_SetReg_Imm(d, 1, GPRM_PLAYING, CMD_SET_MOV, 0, 0, 0); }, "g3 = 1;"},
        {[](uint8_t* d) {
             // The source register comes first and the destination second: the audio system
             // register is read and g6 is written.
             Cmd_SetReg_Reg(d, CMD_SPRM_AUDIO, GPRM_PAGE_LEFT, CMD_SET_MOV, 0, 0, 0);
         },
         "g6 = audio;"},
        {[](uint8_t* d) { Cmd_SetReg_Reg(d, CMD_SPRM_SUBP, GPRM_PAGE_LEFT, CMD_SET_ADD, 0, 0, 0); },
         "g6 = g6 + subtitle;"},
        {[](uint8_t* d) { Cmd_SetReg_Imm(d, 300, GPRM_TITLE, CMD_SET_SUB, 0, 0, 0); },
         "g4 = g4 - 300;"},
        {[](uint8_t* d) { Cmd_SetReg_Imm(d, 3, GPRM_TITLE, CMD_SET_MOD, 0, 0, 0); },
         "g4 = g4 % 3;"},
        {[](uint8_t* d) { Cmd_SetReg_Reg(d, GPRM_LOOP, GPRM_TITLE, CMD_SET_XOR, 0, 0, 0); },
         "g4 = g4 xor g1;"},
        {[](uint8_t* d) { Cmd_Goto_IfImm(d, 9, GPRM_LINK_TITLES, CMD_CMP_EQ, 0); },
         "if (g2 == 0) { goto l9; }"},
        {[](uint8_t* d) { Cmd_SetSTN(d, false, true, false, 0, 0x42, 0, 0, CMD_CMP_NONE, 0); },
         "subtitle = 0x42;"},
        {[](uint8_t* d) { Cmd_SetSTN(d, true, false, true, 2, 0, 1, 0, CMD_CMP_NONE, 0); },
         "l9: audio = 0x2; angle = 0x1;"},
        {[](uint8_t* d) {
             // The flag decides whether a stream is set, not its number: audio 0 with a true flag
             // still prints as audio = 0x0. The last three operands read as the condition, left
             // register, comparison, right register.
             Cmd_SetSTN(d, true, false, false, 0, 0, 0, GPRM_TITLE, CMD_CMP_NE, GPRM_DIRECT_PLAY);
         },
         "if (g4 != g5) { audio = 0x0; }"},
        {[](uint8_t* d) { Cmd_JumpVTS_PTT(d, 300, 1, 0, CMD_CMP_NONE, 0); },
         "jump title 1 chapter 300;"},
        {[](uint8_t* d) { Cmd_JumpVTS_TT(d, 1, GPRM_LOOP, CMD_CMP_GE, GPRM_LINK_TITLES); },
         "if (g1 ge g2) { jump title 1; }"},
        {[](uint8_t* d) { Cmd_JumpTT(d, 2, 0, CMD_CMP_NONE, 0); }, "jump title 2;"},
        {[](uint8_t* d) { Cmd_CallSS_TitleMenu(d, 1, 0, CMD_CMP_NONE, 0); },
         "call vmgm menu entry title resume 1;"},
        {[](uint8_t* d) { Cmd_CallSS_VTSM(d, CMD_MENU_ROOT, 1, 0, CMD_CMP_NONE, 0); },
         "call menu entry root resume 1;"},
        {[](uint8_t* d) { Cmd_CallSS_VTSM(d, CMD_MENU_CHAPTER, 2, 0, CMD_CMP_NONE, 0); },
         "call menu entry ptt resume 2;"},
        {[](uint8_t* d) { Cmd_CallSS_VMGM_PGC(d, 258, 1, GPRM_PLAYING, CMD_CMP_LT, GPRM_TITLE); },
         "if (g3 lt g4) { call vmgm menu 258 resume 1; }"},
        {[](uint8_t* d) { Cmd_Exit(d, CMD_CMP_EQ, GPRM_LOOP, GPRM_LINK_TITLES); },
         "if (g1 == g2) { exit; }"},
        {[](uint8_t* d) { Cmd_Exit(d, CMD_CMP_NONE, 0, 0); }, "exit;"},
    };
    // The link and highlight commands of menu pages and buttons.
    const std::vector<Decoded> post = {
        {[](uint8_t* d) { Cmd_LinkPGCN_IfImm(d, 3, GPRM_TITLE, CMD_CMP_GT, 49); },
         "if (g4 gt 49) { jump pgc 3; }"},
        {[](uint8_t* d) { Cmd_LinkPGCN(d, 7, 0, CMD_CMP_NONE, 0); }, "jump pgc 7;"},
        {[](uint8_t* d) { Cmd_LinkPGCN(d, 4, GPRM_INTRO, CMD_CMP_AND, GPRM_TITLE_PAGE_SEEN); },
         "if ((g0 and g7) != 0) { jump pgc 4; }"},
        {[](uint8_t* d) { Cmd_LinkCN_IfImm(d, 2, 1, GPRM_INTRO, CMD_CMP_EQ, 0); },
         "if (g0 == 0) { button = 1k; jump cell 2; }"},
        {[](uint8_t* d) { Cmd_LinkCN_IfImm(d, 1, 0, GPRM_INTRO, CMD_CMP_LE, 5); },
         "if (g0 le 5) { jump cell 1; }"},
        {[](uint8_t* d) { Cmd_RSM(d, 1, 0, CMD_CMP_NONE, 0); }, "button = 1k; resume;"},
        {[](uint8_t* d) { Cmd_SetReg_Imm_LinkPGCN(d, 1, GPRM_PAGE_LEFT, CMD_SET_MOV, 2); },
         "g6 = 1; jump pgc 2;"},
        {[](uint8_t* d) { Cmd_SetHL_BTN(d, 3 * 1024, CMD_CMP_NONE, 0, 0); }, "button = 3k;"},
        {[](uint8_t* d) {
             // This builder takes the button already multiplied by 1024: 2 * 1024 is 2048, printed
             // as 2k. Cmd_SetHL_BTN_LinkPGCN below takes the plain number 2 and gives the same 2k.
             // The comparison also stands before both registers here, while the jump builders put
             // it between them.
             Cmd_SetHL_BTN(d, 2 * 1024, CMD_CMP_NE, GPRM_TITLE_PAGE_SEEN, GPRM_INTRO);
         },
         "if (g7 != g0) { button = 2k; }"},
        {[](uint8_t* d) { Cmd_SetHL_BTN_LinkPGCN(d, 2, 5); }, "button = 2k; jump pgc 5;"},
        {[](uint8_t* d) {
             // The last operand is a plain button number, and 2 adds the statement button = 2k
             // between the stream and the link.
             Cmd_SetSTN_LinkSub(d, true, false, false, 1, 0, 0, CMD_LINK_TAILPGC, 2);
         },
         "audio = 0x1; button = 2k; jump pgc tail;"},
        {[](uint8_t* d) {
             // With button 0 no highlight statement is printed. The value 0x41 is stream 1 plus
             // the 0x40 bit that turns the sub-picture on.
             Cmd_SetSTN_LinkSub(d, false, true, false, 0, 0x41, 0, CMD_LINK_TAILPGC, 0);
         },
         "subtitle = 0x41; jump pgc tail;"},
        {[](uint8_t* d) { Cmd_SetSTN_LinkPGCN(d, false, true, false, 0, 0x41, 0, 4); },
         "subtitle = 0x41; jump pgc 4;"},
    };
    // First play: the JumpSS forms into the menu domains, then the title.
    const std::vector<Decoded> firstPlay = {
        {[](uint8_t* d) { Cmd_JumpSS_TitleMenu(d, 0, CMD_CMP_NONE, 0); },
         "jump vmgm menu entry title;"},
        {[](uint8_t* d) { Cmd_JumpSS_VMGM_PGC(d, 2, GPRM_LOOP, CMD_CMP_EQ, GPRM_LINK_TITLES); },
         "if (g1 == g2) { jump vmgm menu 2; }"},
        {[](uint8_t* d) { Cmd_JumpSS_VTSM(d, 1, 1, CMD_MENU_ROOT, 0, CMD_CMP_NONE, 0); },
         "jump titleset 1 menu entry root;"},
        {[](uint8_t* d) { Cmd_JumpSS_VTSM(d, 1, 1, CMD_MENU_AUDIO, 0, CMD_CMP_NONE, 0); },
         "jump titleset 1 menu entry audio;"},
        {[](uint8_t* d) { Cmd_JumpTT(d, 1, 0, CMD_CMP_NONE, 0); }, "jump title 1;"},
    };
    // The lists go in as pre, post and first play, and are read back below from the blocks pre,
    // post and fpc. Swapping two of them here would make both comparisons fail.
    WriteMinimalVideoTs(videoTs, ts, {Builders(pre), Builders(post), Builders(firstPlay)});
    EXPECT_TRUE(ExpectIfoClean(dir.path(), 0));
    EXPECT_TRUE(ExpectIfoClean(dir.path(), 1));

    // dvdunauthor writes its XML (and the VOBs) into its working folder.
    const QString work = dir.filePath(QStringLiteral("unauthor"));
    // QProcess does not create its working directory, so it has to exist before the start. It lies
    // beside VIDEO_TS in the temporary folder and is deleted along with it.
    ASSERT_TRUE(QDir().mkpath(work));
    QProcess p;
    p.setWorkingDirectory(work);
    p.start(QStringLiteral("dvdunauthor"), {dir.path()});
    // Returns false when the program cannot be started as well as after 60 seconds, so a machine
    // without dvdunauthor fails here.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile xmlFile(work + QStringLiteral("/dvdauthor.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(xmlFile.readAll());

    // Each block is compared whole, so an extra, missing or reordered statement fails as surely as
    // a wrong one, and a mismatch in one block does not hide the other two.
    EXPECT_EQ(Block(xml, QStringLiteral("fpc")), Expected(firstPlay));
    EXPECT_EQ(Block(xml, QStringLiteral("pre")), Expected(pre));
    EXPECT_EQ(Block(xml, QStringLiteral("post")), Expected(post));
}
