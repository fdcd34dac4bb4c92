// Helpers for the styled-text tests: the tag factory filled once, and a
// compact text form of a block tree that a table of cases can compare.
#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

#include "support/qt_printers.h"
#include "text/srt_tags.h"
#include "text/styled_text.h"

namespace kf::test {

inline void EnsureSrtTags()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!GSrtTagFactory) {
            RegisterSrtTags();
            RegisterSsaTag();
        }
    });
}

inline QString TagName(const TSrtBloc* b)
{
    if (dynamic_cast<const TSrtBRTag*>(b))
        return "br";
    if (dynamic_cast<const TSrtITag*>(b))
        return "i";
    if (dynamic_cast<const TSrtBTag*>(b))
        return "b";
    if (dynamic_cast<const TSrtUTag*>(b))
        return "u";
    if (dynamic_cast<const TSrtSTag*>(b))
        return "s";
    if (dynamic_cast<const TSrtNITag*>(b))
        return "!i";
    if (dynamic_cast<const TSrtNBTag*>(b))
        return "!b";
    if (dynamic_cast<const TSrtNUTag*>(b))
        return "!u";
    if (dynamic_cast<const TSrtNSTag*>(b))
        return "!s";
    if (auto f = dynamic_cast<const TSrtFontTag*>(b)) {
        QStringList a;
        if (f->HasSize)
            a << QStringLiteral("size=%1").arg(f->Size);
        if (f->HasFace)
            a << "face=" + f->Face;
        if (f->HasColor)
            a << "color=" + QStringLiteral("%1").arg(f->Color, 8, 16, QLatin1Char('0')).toUpper();
        return a.isEmpty() ? QStringLiteral("font") : "font(" + a.join(',') + ")";
    }
    if (dynamic_cast<const TSsaTag*>(b))
        return "ssa";
    if (dynamic_cast<const TSrtTag*>(b))
        return "tag?";
    return {};
}

// Plain text in quotes, a tag by its name; children in brackets.
// 'a <i>b</i>' -> ['a ', i['b']]
inline QString Serialise(const TSrtBloc* b)
{
    QString s = TagName(b);
    if (!b->Text.isEmpty() || s.isEmpty())
        s += "'" + b->Text + "'";
    if (b->Children.Count() > 0) {
        QStringList c;
        for (int i = 0; i < b->Children.Count(); ++i)
            c << Serialise(b->Children[i]);
        s += "[" + c.join(", ") + "]";
    }
    // A root without text shows only its children.
    if (s.startsWith("''["))
        s.remove(0, 2);
    return s;
}

inline QString ParseToString(const QString& text)
{
    EnsureSrtTags();
    TSrtBloc root(text);
    root.Parse();
    return Serialise(&root);
}

}  // namespace kf::test
