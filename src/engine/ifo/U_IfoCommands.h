// Builders of DVD-Video navigation commands. Each one fills the 8 bytes of one
// command in place (a PGC's pre, post or cell command, or a button command);
// none allocates, checks its operands or fails. Operands wider than their field
// are truncated to it.
//
// Operand conventions: `cmp` is one of the CMD_CMP_* operators (CMD_CMP_NONE
// makes the command unconditional); registers are GPRM 0..15 (the GPRM_* roles)
// or a system register (CMD_SPRM_*); `button` is a 1-based button number below
// 64; `menu` is a CMD_MENU_* identifier; 16-bit operands go high byte first.
#pragma once

#include <cstdint>

namespace kf {

// Comparison operators of conditional commands.
constexpr uint8_t CMD_CMP_NONE = 0;
constexpr uint8_t CMD_CMP_AND = 1;
constexpr uint8_t CMD_CMP_EQ = 2;
constexpr uint8_t CMD_CMP_NE = 3;
constexpr uint8_t CMD_CMP_GE = 4;
constexpr uint8_t CMD_CMP_GT = 5;
constexpr uint8_t CMD_CMP_LE = 6;
constexpr uint8_t CMD_CMP_LT = 7;

// Set operators of the general-register commands.
constexpr uint8_t CMD_SET_MOV = 1;
constexpr uint8_t CMD_SET_SWP = 2;
constexpr uint8_t CMD_SET_ADD = 3;
constexpr uint8_t CMD_SET_SUB = 4;
constexpr uint8_t CMD_SET_MUL = 5;
constexpr uint8_t CMD_SET_DIV = 6;
constexpr uint8_t CMD_SET_MOD = 7;
constexpr uint8_t CMD_SET_RND = 8;
constexpr uint8_t CMD_SET_AND = 9;
constexpr uint8_t CMD_SET_OR = 10;
constexpr uint8_t CMD_SET_XOR = 11;

// System registers read by the program (0x80 + register number).
constexpr uint8_t CMD_SPRM_AUDIO = 0x81;  // current audio stream number
constexpr uint8_t CMD_SPRM_SUBP = 0x82;   // current sub-picture stream number

// Menu identifiers of CallSS / JumpSS into a menu domain.
constexpr uint8_t CMD_MENU_TITLE = 2;
constexpr uint8_t CMD_MENU_ROOT = 3;
constexpr uint8_t CMD_MENU_SUBPICTURE = 4;
constexpr uint8_t CMD_MENU_AUDIO = 5;
constexpr uint8_t CMD_MENU_ANGLE = 6;
constexpr uint8_t CMD_MENU_CHAPTER = 7;

// Link-subset codes.
constexpr uint8_t CMD_LINK_TAILPGC = 0x0D;  // to the end of the PGC, runs its post commands
constexpr uint8_t CMD_LINK_RSM = 0x10;      // resume the interrupted title

// The disc's fixed use of the general registers; nothing else is written.
constexpr uint8_t GPRM_INTRO = 0;            // 0: entry chains play a page's intro part
constexpr uint8_t GPRM_LOOP = 1;             // loop playback
constexpr uint8_t GPRM_LINK_TITLES = 2;      // each title is followed by the next
constexpr uint8_t GPRM_PLAYING = 3;          // 1 while a title plays
constexpr uint8_t GPRM_TITLE = 4;            // 0-based current (or next) title
constexpr uint8_t GPRM_DIRECT_PLAY = 5;      // title buttons start the title itself
constexpr uint8_t GPRM_PAGE_LEFT = 6;        // a button left the page; scratch in dispatchers
constexpr uint8_t GPRM_TITLE_PAGE_SEEN = 7;  // disc-menu title page shown once

// CallSS is legal only from the title domain: callers in a menu domain must use
// the JumpSS forms.
void Cmd_CallSS_TitleMenu(uint8_t* dest, int rsmCell, int regA, int cmp, int regB);
void Cmd_CallSS_VTSM(uint8_t* dest, int menu, int rsmCell, int regA, int cmp, int regB);
void Cmd_CallSS_VMGM_PGC(uint8_t* dest, int pgcn, int rsmCell, int regA, int cmp, int regB);

// JumpSS to the video-manager title menu or PGC is legal from the first-play
// PGC, the video-manager menus and the title-set menus. JumpSS into a title-set
// menu domain is legal from the video-manager domain; from a title-set menu it
// may only name the set it is in.
void Cmd_JumpSS_TitleMenu(uint8_t* dest, int regA, int cmp, int regB);
void Cmd_JumpSS_VTSM(uint8_t* dest, int vts, int vtsTitle, int menu, int regA, int cmp, int regB);
void Cmd_JumpSS_VMGM_PGC(uint8_t* dest, int pgcn, int regA, int cmp, int regB);

void Cmd_JumpTT(uint8_t* dest, int title, int regA, int cmp, int regB);
void Cmd_JumpVTS_TT(uint8_t* dest, int title, int regA, int cmp, int regB);
// ptt keeps its low 10 bits.
void Cmd_JumpVTS_PTT(uint8_t* dest, int ptt, int title, int regA, int cmp, int regB);
void Cmd_Exit(uint8_t* dest, int cmp, int regA, int regB);

void Cmd_RSM(uint8_t* dest, int button, int regA, int cmp, int regB);
void Cmd_LinkPGCN(uint8_t* dest, int pgcn, int regA, int cmp, int regB);
// if (reg cmp value) LinkPGCN pgcn
void Cmd_LinkPGCN_IfImm(uint8_t* dest, int pgcn, int reg, int cmp, int value);
// if (reg cmp value) LinkCN cell, highlighting button (0 keeps the highlight)
void Cmd_LinkCN_IfImm(uint8_t* dest, int cell, int button, int reg, int cmp, int value);
// if (reg cmp value) goto command line `line` (lines count from 1)
void Cmd_Goto_IfImm(uint8_t* dest, int line, int reg, int cmp, int value);

// dst setOp= src (a general or system register); callers pass 0 for cmpReg, cmp, last.
void Cmd_SetReg_Reg(uint8_t* dest, int src, int dst, int setOp, int cmpReg, int cmp, int last);
// dst setOp= value; callers pass 0 for cmpReg, cmp, last.
void Cmd_SetReg_Imm(uint8_t* dest, int value, int dst, int setOp, int cmpReg, int cmp, int last);
void Cmd_SetReg_Imm_LinkPGCN(uint8_t* dest, int value, int dst, int setOp, int pgcn);

// value is the button number × 1024.
void Cmd_SetHL_BTN(uint8_t* dest, int value, int cmp, int regA, int regB);
void Cmd_SetHL_BTN_LinkPGCN(uint8_t* dest, int button, int pgcn);

// Stream selection: a stream whose set flag is false stays as it is. A
// sub-picture stream being switched on carries the display bit 0x40 in subp.
void Cmd_SetSTN(uint8_t* dest, bool setAudio, bool setSubp, bool setAngle, int audio, int subp,
                int angle, int regA, int cmp, int regB);
void Cmd_SetSTN_LinkSub(uint8_t* dest, bool setAudio, bool setSubp, bool setAngle, int audio,
                        int subp, int angle, int linkCode, int button);
void Cmd_SetSTN_LinkPGCN(uint8_t* dest, bool setAudio, bool setSubp, bool setAngle, int audio,
                         int subp, int angle, int pgcn);

}  // namespace kf
