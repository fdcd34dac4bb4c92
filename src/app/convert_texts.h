// The texts of the conversion, by the window's table that translates them:
// boxes and titles (main_ts), log lines (engine_ts), the status line's HTML
// (Htm_ts) and every message the engine hands to its translation event
// (converter_ts).
#pragma once

#include <QStringList>

namespace kf {

const QStringList& ConvertMainTexts();
const QStringList& ConvertEngineTexts();
const QStringList& ConvertHtmTexts();
const QStringList& ConverterMessageTexts();

}  // namespace kf
