/*
 * Checks the DVD navigation command builders byte by byte against a table of expected encodings. A
 * single test walks the table, lets each row's builder write into the middle of a pre-filled
 * buffer, and compares the result as hex text, so a failure shows both commands in readable form.
 * The buffer is filled again for every row, so rows do not depend on each other or on their order.
 * Covering another command or operand takes only a new row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/ifo/U_IfoCommands.h"

using namespace kf;

namespace {

using Bytes = std::array<uint8_t, 8>;

// One row of the table: a label for failure messages, the call under test with its operands bound,
// and the bytes it must produce.
struct CommandCase {
    const char* what;
    // Gets only a pointer, with no length, so the caller must provide room for eight bytes.
    std::function<void(uint8_t*)> build;
    // Listed in the order they are written, with two-byte operands high byte first: chapter 300 is
    // 0x012C and fills bytes 2 and 3 as 0x01, 0x2C. A button number takes the top six bits of its
    // two bytes: button 63 is 63 * 1024, or 0xFC00, and button 1 with cell 2 is 0x0400 + 2, or
    // 0x0402. Button 65 would need 0x10400, whose top bit falls away, leaving 0x0400, button 1.
    Bytes expected;
};

// Formats exactly eight bytes, so b must point at a whole command.
std::string Hex(const uint8_t* b)
{
    std::string s;
    // Room for the longest piece: a space, two hex digits and the terminating zero.
    char buf[4];
    for (int i = 0; i < 8; ++i) {
        // The first byte gets no leading space, so a command reads like 30 05 01 2C 00 01 00 00.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

// Byte 1 combines the comparison with the command. Equality adds 0x20, so a conditional Exit,
// 0x01, becomes 0x21 between two registers; against an immediate value 0x80 is added too, so Goto,
// also 0x01, becomes 0xA1. In the SetSTN rows a stream that is set carries 0x80 in its own byte:
// sub-picture 0x42 becomes 0xC2, and audio 0x13 loses the bit above its low four and becomes 0x83.
// A stream that is not set stays 0x00.
const CommandCase kCases[] = {
    // Byte layouts given with the builders.
    {"JumpVTS_PTT chapter 300",
     [](uint8_t* d) { Cmd_JumpVTS_PTT(d, 300, 1, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x05, 0x01, 0x2C, 0x00, 0x01, 0x00, 0x00}},
    {"JumpVTS_PTT chapter 12",
     [](uint8_t* d) { Cmd_JumpVTS_PTT(d, 12, 1, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x05, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00}},
    {"LinkPGCN 7",
     [](uint8_t* d) { Cmd_LinkPGCN(d, 7, 0, CMD_CMP_NONE, 0); },
     {0x20, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
    {"if g4 > 49 LinkPGCN 3",
     [](uint8_t* d) { Cmd_LinkPGCN_IfImm(d, 3, GPRM_TITLE, CMD_CMP_GT, 49); },
     {0x20, 0xD4, 0x00, 0x04, 0x00, 0x31, 0x00, 0x03}},
    {"g3 = 1",
     [](uint8_t* d) { Cmd_SetReg_Imm(d, 1, GPRM_PLAYING, CMD_SET_MOV, 0, 0, 0); },
     {0x71, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00}},
    {"g6 = audio stream",
     [](uint8_t* d) { Cmd_SetReg_Reg(d, CMD_SPRM_AUDIO, GPRM_PAGE_LEFT, CMD_SET_MOV, 0, 0, 0); },
     {0x61, 0x00, 0x00, 0x06, 0x00, 0x81, 0x00, 0x00}},
    {"highlight 2, LinkPGCN 5",
     [](uint8_t* d) { Cmd_SetHL_BTN_LinkPGCN(d, 2, 5); },
     {0x56, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00, 0x05}},
    {"highlight 3",
     [](uint8_t* d) { Cmd_SetHL_BTN(d, 3 * 1024, CMD_CMP_NONE, 0, 0); },
     {0x56, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00}},
    {"SetSTN sub-picture 2 shown",
     [](uint8_t* d) { Cmd_SetSTN(d, false, true, false, 0, 0x42, 0, 0, CMD_CMP_NONE, 0); },
     {0x51, 0x00, 0x00, 0x00, 0xC2, 0x00, 0x00, 0x00}},
    {"if g2 == 0 goto 5",
     [](uint8_t* d) { Cmd_Goto_IfImm(d, 5, GPRM_LINK_TITLES, CMD_CMP_EQ, 0); },
     {0x00, 0xA1, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05}},

    // Every other builder, with operands that show where each one lands.
    {"CallSS title menu resume 1",
     [](uint8_t* d) { Cmd_CallSS_TitleMenu(d, 1, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x08, 0x00, 0x00, 0x01, 0x42, 0x00, 0x00}},
    {"if g3 != g5 CallSS title menu",
     [](uint8_t* d) { Cmd_CallSS_TitleMenu(d, 2, GPRM_PLAYING, CMD_CMP_NE, GPRM_DIRECT_PLAY); },
     {0x30, 0x38, 0x00, 0x00, 0x02, 0x42, 0x03, 0x05}},
    {"CallSS chapter menu resume 3",
     [](uint8_t* d) { Cmd_CallSS_VTSM(d, CMD_MENU_CHAPTER, 3, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x08, 0x00, 0x00, 0x03, 0x87, 0x00, 0x00}},
    {"CallSS video-manager PGC 258",
     [](uint8_t* d) { Cmd_CallSS_VMGM_PGC(d, 258, 1, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x08, 0x01, 0x02, 0x01, 0xC0, 0x00, 0x00}},
    {"JumpSS title menu",
     [](uint8_t* d) { Cmd_JumpSS_TitleMenu(d, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x06, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00}},
    {"JumpSS set 2 root menu",
     [](uint8_t* d) { Cmd_JumpSS_VTSM(d, 2, 1, CMD_MENU_ROOT, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x06, 0x00, 0x01, 0x02, 0x83, 0x00, 0x00}},
    {"JumpSS video-manager PGC 2",
     [](uint8_t* d) { Cmd_JumpSS_VMGM_PGC(d, 2, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x06, 0x00, 0x02, 0x00, 0xC0, 0x00, 0x00}},
    {"JumpTT 5",
     [](uint8_t* d) { Cmd_JumpTT(d, 5, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}},
    {"JumpVTS_TT 1",
     [](uint8_t* d) { Cmd_JumpVTS_TT(d, 1, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
    {"JumpVTS_PTT keeps 10 bits of the chapter",
     [](uint8_t* d) { Cmd_JumpVTS_PTT(d, 0xFFFF, 2, 0, CMD_CMP_NONE, 0); },
     {0x30, 0x05, 0x03, 0xFF, 0x00, 0x02, 0x00, 0x00}},
    {"Exit",
     [](uint8_t* d) { Cmd_Exit(d, CMD_CMP_NONE, 0, 0); },
     {0x30, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"if g1 == g2 Exit",
     [](uint8_t* d) { Cmd_Exit(d, CMD_CMP_EQ, GPRM_LOOP, GPRM_LINK_TITLES); },
     {0x30, 0x21, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}},
    {"RSM button 1",
     [](uint8_t* d) { Cmd_RSM(d, 1, 0, CMD_CMP_NONE, 0); },
     {0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x10}},
    {"RSM button 65 wraps to 1",
     [](uint8_t* d) { Cmd_RSM(d, 65, 0, CMD_CMP_NONE, 0); },
     {0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x10}},
    {"if g0 < g7 LinkPGCN 0x0203",
     [](uint8_t* d) { Cmd_LinkPGCN(d, 0x0203, GPRM_INTRO, CMD_CMP_LT, GPRM_TITLE_PAGE_SEEN); },
     {0x20, 0x74, 0x00, 0x00, 0x00, 0x07, 0x02, 0x03}},
    {"if g6 & 0x1234 LinkPGCN 300",
     [](uint8_t* d) { Cmd_LinkPGCN_IfImm(d, 300, GPRM_PAGE_LEFT, CMD_CMP_AND, 0x1234); },
     {0x20, 0x94, 0x00, 0x06, 0x12, 0x34, 0x01, 0x2C}},
    {"if g0 == 0 LinkCN 2 button 1",
     [](uint8_t* d) { Cmd_LinkCN_IfImm(d, 2, 1, GPRM_INTRO, CMD_CMP_EQ, 0); },
     {0x20, 0xA7, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02}},
    {"if g4 >= 1000 goto 12",
     [](uint8_t* d) { Cmd_Goto_IfImm(d, 12, GPRM_TITLE, CMD_CMP_GE, 1000); },
     {0x00, 0xC1, 0x00, 0x04, 0x03, 0xE8, 0x00, 0x0C}},
    {"g4 += g6",
     [](uint8_t* d) { Cmd_SetReg_Reg(d, GPRM_PAGE_LEFT, GPRM_TITLE, CMD_SET_ADD, 0, 0, 0); },
     {0x63, 0x00, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00}},
    {"set builder carries cmpReg, cmp and last",
     [](uint8_t* d) { Cmd_SetReg_Reg(d, 1, 2, CMD_SET_XOR, 3, CMD_CMP_LE, 4); },
     {0x6B, 0x60, 0x03, 0x02, 0x00, 0x01, 0x00, 0x04}},
    {"g4 %= 0x0102",
     [](uint8_t* d) { Cmd_SetReg_Imm(d, 0x0102, GPRM_TITLE, CMD_SET_MOD, 0, 0, 0); },
     {0x77, 0x00, 0x00, 0x04, 0x01, 0x02, 0x00, 0x00}},
    {"g4 = 1, LinkPGCN 2",
     [](uint8_t* d) { Cmd_SetReg_Imm_LinkPGCN(d, 1, GPRM_TITLE, CMD_SET_MOV, 2); },
     {0x71, 0x04, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02}},
    {"g6 -= 0xFFFF, LinkPGCN 0x1FF",
     [](uint8_t* d) { Cmd_SetReg_Imm_LinkPGCN(d, 0xFFFF, GPRM_PAGE_LEFT, CMD_SET_SUB, 0x1FF); },
     {0x74, 0x04, 0x00, 0x06, 0xFF, 0xFF, 0x01, 0xFF}},
    {"if g5 == g3 highlight 63",
     [](uint8_t* d) { Cmd_SetHL_BTN(d, 63 * 1024, CMD_CMP_EQ, GPRM_DIRECT_PLAY, GPRM_PLAYING); },
     {0x56, 0x20, 0x00, 0x00, 0xFC, 0x00, 0x05, 0x03}},
    {"SetSTN masks each stream to its field",
     [](uint8_t* d) { Cmd_SetSTN(d, true, true, true, 0x13, 0xFF, 0x12, 0, CMD_CMP_NONE, 0); },
     {0x51, 0x00, 0x00, 0x83, 0xFF, 0x82, 0x00, 0x00}},
    {"SetSTN unset streams are 0 whatever is passed",
     [](uint8_t* d) { Cmd_SetSTN(d, false, false, false, 7, 0x41, 3, 1, CMD_CMP_GT, 2); },
     {0x51, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}},
    {"SetSTN audio 1, LinkTailPGC button 2",
     [](uint8_t* d) { Cmd_SetSTN_LinkSub(d, true, false, false, 1, 0, 0, CMD_LINK_TAILPGC, 2); },
     {0x51, 0x01, 0x00, 0x81, 0x00, 0x00, 0x08, 0x0D}},
    {"SetSTN sub-picture 1 shown, LinkPGCN 4",
     [](uint8_t* d) { Cmd_SetSTN_LinkPGCN(d, false, true, false, 0, 0x41, 0, 4); },
     {0x51, 0x04, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x04}},
    {"SetSTN angle 2, LinkPGCN 0x0100",
     [](uint8_t* d) { Cmd_SetSTN_LinkPGCN(d, false, false, true, 0, 0, 2, 0x0100); },
     {0x51, 0x04, 0x00, 0x00, 0x00, 0x82, 0x01, 0x00}},
};

}  // namespace

// Each builder writes all eight bytes of its command and nothing around them.
TEST(IfoCommands, BuildersWriteTheirEightBytes)
{
    // The checks in the loop are EXPECT, so one wrong row does not stop the rows after it.
    for (const CommandCase& c : kCases) {
        // Adds the row's label to any failure in this pass; without it the messages would not say
        // which command was wrong.
        SCOPED_TRACE(c.what);
        // Two guard bytes, eight for the command, two more guard bytes.
        uint8_t buf[12];
        // The filler also exposes a byte the builder leaves unwritten: it would show as AA, a
        // value that no expected row contains.
        std::fill(std::begin(buf), std::end(buf), 0xAA);
        c.build(buf + 2);
        // Comparing strings makes a failure print both commands in full instead of a single
        // differing byte.
        EXPECT_EQ(Hex(buf + 2), Hex(c.expected.data()));
        // The command covers indexes 2 to 9, so 0 and 1 before it and 10 and 11 after it must
        // still hold the filler.
        EXPECT_EQ(buf[0], 0xAA);
        EXPECT_EQ(buf[1], 0xAA);
        EXPECT_EQ(buf[10], 0xAA);
        EXPECT_EQ(buf[11], 0xAA);
    }
}
