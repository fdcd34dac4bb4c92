#include "engine/ifo/U_IfoCommands.h"

namespace kf {

namespace {

inline uint8_t B(int v)
{
    return uint8_t(v);
}
inline uint8_t Hi(int v)
{
    return uint8_t(v >> 8);
}
inline uint8_t Cmp(int cmp, int low)
{
    return uint8_t(((cmp & 7) << 4) | low);
}
inline uint8_t Btn(int button)
{
    return uint8_t(button * 4);
}

inline void Put(uint8_t* d, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                uint8_t b6, uint8_t b7)
{
    d[0] = b0;
    d[1] = b1;
    d[2] = b2;
    d[3] = b3;
    d[4] = b4;
    d[5] = b5;
    d[6] = b6;
    d[7] = b7;
}

// Stream byte of SetSTN: bit 7 says the stream is to be set.
inline uint8_t Stn(bool set, int stream, int mask)
{
    return set ? B(0x80 | (stream & mask)) : 0;
}

}  // namespace

void Cmd_CallSS_TitleMenu(uint8_t* dest, int rsmCell, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x08), 0, 0, B(rsmCell), 0x42, B(regA), B(regB));
}

void Cmd_CallSS_VTSM(uint8_t* dest, int menu, int rsmCell, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x08), 0, 0, B(rsmCell), B(menu | 0x80), B(regA), B(regB));
}

void Cmd_CallSS_VMGM_PGC(uint8_t* dest, int pgcn, int rsmCell, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x08), Hi(pgcn), B(pgcn), B(rsmCell), 0xC0, B(regA), B(regB));
}

void Cmd_JumpSS_TitleMenu(uint8_t* dest, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x06), 0, 0, 0, 0x42, B(regA), B(regB));
}

void Cmd_JumpSS_VTSM(uint8_t* dest, int vts, int vtsTitle, int menu, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x06), 0, B(vtsTitle), B(vts), B(menu | 0x80), B(regA), B(regB));
}

void Cmd_JumpSS_VMGM_PGC(uint8_t* dest, int pgcn, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x06), Hi(pgcn), B(pgcn), 0, 0xC0, B(regA), B(regB));
}

void Cmd_JumpTT(uint8_t* dest, int title, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x02), 0, 0, 0, B(title), B(regA), B(regB));
}

void Cmd_JumpVTS_TT(uint8_t* dest, int title, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x03), 0, 0, 0, B(title), B(regA), B(regB));
}

void Cmd_JumpVTS_PTT(uint8_t* dest, int ptt, int title, int regA, int cmp, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x05), B(Hi(ptt) & 0x03), B(ptt), 0, B(title), B(regA), B(regB));
}

void Cmd_Exit(uint8_t* dest, int cmp, int regA, int regB)
{
    Put(dest, 0x30, Cmp(cmp, 0x01), 0, 0, 0, 0, B(regA), B(regB));
}

void Cmd_RSM(uint8_t* dest, int button, int regA, int cmp, int regB)
{
    Put(dest, 0x20, Cmp(cmp, 0x01), 0, B(regA), 0, B(regB), Btn(button), CMD_LINK_RSM);
}

void Cmd_LinkPGCN(uint8_t* dest, int pgcn, int regA, int cmp, int regB)
{
    Put(dest, 0x20, Cmp(cmp, 0x04), 0, B(regA), 0, B(regB), Hi(pgcn), B(pgcn));
}

void Cmd_LinkPGCN_IfImm(uint8_t* dest, int pgcn, int reg, int cmp, int value)
{
    Put(dest, 0x20, Cmp(cmp, 0x84), 0, B(reg), Hi(value), B(value), Hi(pgcn), B(pgcn));
}

void Cmd_LinkCN_IfImm(uint8_t* dest, int cell, int button, int reg, int cmp, int value)
{
    Put(dest, 0x20, Cmp(cmp, 0x87), 0, B(reg), Hi(value), B(value), Btn(button), B(cell));
}

void Cmd_Goto_IfImm(uint8_t* dest, int line, int reg, int cmp, int value)
{
    Put(dest, 0x00, Cmp(cmp, 0x81), 0, B(reg), Hi(value), B(value), 0, B(line));
}

void Cmd_SetReg_Reg(uint8_t* dest, int src, int dst, int setOp, int cmpReg, int cmp, int last)
{
    Put(dest, B(0x60 | (setOp & 0x0F)), Cmp(cmp, 0), B(cmpReg), B(dst), 0, B(src), 0, B(last));
}

void Cmd_SetReg_Imm(uint8_t* dest, int value, int dst, int setOp, int cmpReg, int cmp, int last)
{
    Put(dest, B(0x70 | (setOp & 0x0F)), Cmp(cmp, 0), B(cmpReg), B(dst), Hi(value), B(value), 0,
        B(last));
}

void Cmd_SetReg_Imm_LinkPGCN(uint8_t* dest, int value, int dst, int setOp, int pgcn)
{
    Put(dest, B(0x70 | (setOp & 0x0F)), 0x04, 0, B(dst), Hi(value), B(value), Hi(pgcn), B(pgcn));
}

void Cmd_SetHL_BTN(uint8_t* dest, int value, int cmp, int regA, int regB)
{
    Put(dest, 0x56, Cmp(cmp, 0), 0, 0, Hi(value), B(value), B(regA), B(regB));
}

void Cmd_SetHL_BTN_LinkPGCN(uint8_t* dest, int button, int pgcn)
{
    Put(dest, 0x56, 0x04, 0, 0, Btn(button), 0, Hi(pgcn), B(pgcn));
}

void Cmd_SetSTN(uint8_t* dest, bool setAudio, bool setSubp, bool setAngle, int audio, int subp,
                int angle, int regA, int cmp, int regB)
{
    Put(dest, 0x51, Cmp(cmp, 0), 0, Stn(setAudio, audio, 0x0F), Stn(setSubp, subp, 0x7F),
        Stn(setAngle, angle, 0x0F), B(regA), B(regB));
}

void Cmd_SetSTN_LinkSub(uint8_t* dest, bool setAudio, bool setSubp, bool setAngle, int audio,
                        int subp, int angle, int linkCode, int button)
{
    Put(dest, 0x51, 0x01, 0, Stn(setAudio, audio, 0x0F), Stn(setSubp, subp, 0x7F),
        Stn(setAngle, angle, 0x0F), Btn(button), B(linkCode));
}

void Cmd_SetSTN_LinkPGCN(uint8_t* dest, bool setAudio, bool setSubp, bool setAngle, int audio,
                         int subp, int angle, int pgcn)
{
    Put(dest, 0x51, 0x04, 0, Stn(setAudio, audio, 0x0F), Stn(setSubp, subp, 0x7F),
        Stn(setAngle, angle, 0x0F), Hi(pgcn), B(pgcn));
}

}  // namespace kf
