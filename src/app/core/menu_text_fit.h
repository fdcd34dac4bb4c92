// Menu texts that overflow their boxes, and what each answer to that does:
// a smaller font for the style, a cropped text, a warning, or a refused job.
// Widget-free: the window, its headless run and kf_convert share it.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/log.h"

namespace kf {

class TMenu_customizer;
class Tinput_titlesets;

// The answers to overflowing menu texts, as the settings store them.
enum TMenuTextRedux : int32_t { MTR_ASK, MTR_REDUCE, MTR_CROP, MTR_IGNORE, MTR_FAIL };

// Where the fit's lines go: severity, English format and its arguments.
using TFitLog = std::function<void(TSeverity severity, const QString& format,
                                   std::initializer_list<TFormatArg> args)>;

// Marks the project's overflowing texts and answers them, titles' snapshots,
// chapters and title menu first, then the disc's own.
std::vector<TMenu_customizer*> OverflowingMenuTexts(Tinput_titlesets& project);

// The current text of a customizer (a chapter's label or the value).
QString MenuTextOf(const TMenu_customizer& customizer);

// Applies answer to the overflowing texts: MTR_REDUCE shrinks each style's
// font until its texts fit (later texts of the style start from the reduced
// size), MTR_CROP cuts texts (reducing instead when a text cannot be cut),
// MTR_IGNORE warns per text. False only for MTR_FAIL (logged as an error);
// MTR_ASK, the dialog closed without a choice, changes nothing.
bool ApplyMenuTextAnswer(Tinput_titlesets& project,
                         const std::vector<TMenu_customizer*>& overflowing,
                         TMenuTextRedux answer, const TFitLog& log);

}  // namespace kf
