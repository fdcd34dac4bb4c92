// What the style editor and the font dialog share: the rendering-hint rows,
// the style set of the style boxes and the font-file open dialog.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/graphics/font.h"

namespace kf {

// Rows 0..5 are the styles' rendering hints 0..5.
inline const QStringList& AntiAliasRows()
{
    static const QStringList rows = {
        QStringLiteral("system default rendering"),
        QStringLiteral("bitmap with hinting"),
        QStringLiteral("bitmap without hinting"),
        QStringLiteral("anti-alias bitmap with hinting"),
        QStringLiteral("anti-alias bitmap without hinting"),
        QStringLiteral("ClearType bitmap with hinting"),
    };
    return rows;
}
constexpr int kMaxAntiAliasRow = 5;

// A font size typed into a box: an integer above 0, else false.
inline bool ReadFontSize(const QString& text, int& size)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v <= 0)
        return false;
    size = v;
    return true;
}

// The style set of four checked boxes.
inline TFontStyles FontStyleBits(bool bold, bool italic, bool underline, bool strikeOut)
{
    return TFontStyles((bold ? FontStyleBit(fsBold) : 0) | (italic ? FontStyleBit(fsItalic) : 0) |
                       (underline ? FontStyleBit(fsUnderline) : 0) |
                       (strikeOut ? FontStyleBit(fsStrikeOut) : 0));
}

inline QString FontFileDialogTitle()
{
    return QStringLiteral("Select font file to load");
}
// The seven filters, in the open dialog's "name (patterns)" form.
inline const QStringList& FontFileFilters()
{
    static const QStringList filters = {
        QStringLiteral("TrueType font (*.ttf *.tt *.ttr)"),
        QStringLiteral("TrueType font collection (*.ttc)"),
        QStringLiteral("Font file (*.fon *.fnt)"),
        QStringLiteral("Type 3 font (*.pfa)"),
        QStringLiteral("Type 1 font (*.pfb)"),
        QStringLiteral("OpenType font (*.otf)"),
        QStringLiteral("Any (*)"),
    };
    return filters;
}

}  // namespace kf
