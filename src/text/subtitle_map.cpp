#include "text/subtitle_map.h"

#include <algorithm>

#include "text/srt_tags.h"

namespace kf {

namespace {

bool IsLineBreakBlock(const TSrtBloc* b)
{
    auto tag = dynamic_cast<const TSrtTag*>(b);
    return tag && tag->IsLineBreak();
}

void StripLeadingSpaces(QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    if (i > 0)
        text.remove(0, i);
}

// Replaces a block's children by one line-break tag that holds a plain
// block with tail and the former children.
void BreakAfterOwnText(TSrtBloc* b, QString tail)
{
    auto plain = std::make_unique<TSrtBloc>(std::move(tail));
    while (b->Children.Count() > 0)
        plain->Children.Add(b->Children.Extract(0));
    auto br = std::make_unique<TSrtBRTag>();
    br->Children.Add(std::move(plain));
    b->Children.Add(std::move(br));
}

}  // namespace

// ---------------------------------------------------------------- map base

TSubtitleMap::TSubtitleMap(const TTypeSettingEntry* style)
    : WrapSeparators(MakeByteSet(u"\t ,-.:;")),
      m_Style(std::make_unique<TTypeSettingEntry>()),
      m_Root(std::make_unique<TSrtBloc>())
{
    // The subclass's SetStyle is not reachable from here; the subclasses
    // apply a given style again in their own constructors.
    if (style)
        TSubtitleMap::SetStyle(*style);
}

TSubtitleMap::~TSubtitleMap() = default;

void TSubtitleMap::SetStyle(const TTypeSettingEntry& entry)
{
    m_Style->Assign(entry);
}

void TSubtitleMap::SetText(const QString& text)
{
    Lines = QStringList{text};
    Changed = true;
}

void TSubtitleMap::AssignLines(const QStringList& lines)
{
    Lines = lines;
    Changed = true;
}

void TSubtitleMap::MeasureText()
{
    MeasureBlock(*m_Root);
}

void TSubtitleMap::MeasureBlock(TSrtBloc& block)
{
    block.Width = 0;
    block.FontHeight = 0;
}

void TSubtitleMap::AllocateColors()
{
    int counter = 0;
    ColorCount = m_Root->AllocateColors(*m_Style, counter);
}

void TSubtitleMap::Render(bool clear)
{
    if (!Changed)
        return;
    PrepareText();
    MeasureText();
    AllocateColors();
    WrapToWidth();
    TrimTextAtBreaks(m_Root.get());
    MeasureText();
    Draw(clear);
    Changed = false;
}

void TSubtitleMap::PrepareText()
{
    const E_Wrap_Style ws = m_Style->WrapStyle();
    QString t;
    for (int i = 0; i < Lines.size(); ++i) {
        QString line = Lines[i];
        switch (ws) {
        case WS_EOL_WORDWRAP:
            line.replace(QStringLiteral("\\N"), QStringLiteral("<BR>"));
            line.replace(QStringLiteral("\\n"), QStringLiteral(" "));
            break;
        case WS_NO_WORDWRAP:
            line.replace(QStringLiteral("\\N"), QStringLiteral("<BR>"));
            line.replace(QStringLiteral("\\n"), QStringLiteral("<BR>"));
            break;
        default:  // smart even, top wider, bottom wider
            line.replace(QStringLiteral("\\N"), QStringLiteral(" "));
            line.replace(QStringLiteral("\\n"), QStringLiteral(" "));
            break;
        }
        t += line;
        if (i + 1 < Lines.size())
            t += QStringLiteral("<BR>");
    }
    m_Root = std::make_unique<TSrtBloc>(t);
    m_Root->Parse();
    const int L = m_Style->LineBreak();
    if (L == 0)
        return;
    ApplyWrappedLines(WrapTextLines(CollectPlainLines(m_Root.get()), ws, L, WrapSeparators),
                      m_Root.get());
}

// ---------------------------------------------------------------- character count

int SplitAtEscapes(const QString& text, E_Wrap_Style mode, QStringList& lines)
{
    if (text.isEmpty()) {
        lines << QString();
        return 0;
    }
    int hard = 0;
    QString cur;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\\' || i + 1 >= n) {
            cur += c;
            continue;
        }
        const QChar e = text.at(i + 1);
        const bool endsLine = (e == u'N' && (mode == WS_EOL_WORDWRAP || mode == WS_NO_WORDWRAP)) ||
                              (e == u'n' && mode == WS_NO_WORDWRAP);
        if (endsLine) {
            lines << cur;
            cur.clear();
            ++hard;
            ++i;
        } else if (e == u'N' || e == u'n') {
            cur += u' ';
            ++i;
        } else if (e == u'\\') {
            cur += u'\\';
            ++i;
        } else {
            cur += c;  // the next character is taken on the next turn
        }
    }
    if (!cur.isEmpty())
        lines << cur;
    return hard;
}

QStringList CollectPlainLines(const TSrtBloc* root)
{
    QStringList out{QString()};
    auto walk = [&](auto&& self, const TSrtBloc* b) -> void {
        if (IsLineBreakBlock(b))
            out << QString();
        else
            out.last() += b->Text;
        for (int i = 0; i < b->Children.Count(); ++i)
            self(self, b->Children[i]);
    };
    if (root)
        walk(walk, root);
    return out;
}

namespace {

// One cut: the characters taken from the front of s (without the spaces
// around the cut, without an appended hyphen) and the line length the cut
// function answered (hyphen included), which the top-wider rule follows.
template <typename Cut>
QString TakeLine(QString& s, int& cutLength, Cut cut)
{
    const QString before = s;
    QString line;
    cut(s, line);
    cutLength = int(line.size());
    const qsizetype consumed = before.size() - s.size();
    return TrimControl(before.left(consumed));
}

QString Reversed(const QString& s)
{
    QString r = s;
    std::reverse(r.begin(), r.end());
    return r;
}

void WrapTopWider(QString s, int L, const TByteSet& seps, int& start, QStringList& out)
{
    const int W = std::max(3 * L / 4, 1);
    do {
        int len = 0;
        out << TakeLine(s, len, [&](QString& t, QString& line) {
            CutTextLineAtSeparatorAlt(t, seps, W, line, start);
        });
        start = std::max(len, L / 3);
    } while (!s.isEmpty());
}

void WrapPiece(const QString& piece, E_Wrap_Style ws, int L, const TByteSet& seps, int& start,
               QStringList& out)
{
    QString s = TrimControl(piece);
    if (s.isEmpty()) {
        out << s;
        return;
    }
    switch (ws) {
    case WS_SMART_EVEN: {
        if (s.size() <= L) {
            out << s;
            return;
        }
        const int n = int(s.size()) / L + 1;
        const int W = int(s.size()) / n + 1;
        while (!s.isEmpty()) {
            int len = 0;
            out << TakeLine(s, len, [&](QString& t, QString& line) {
                CutTextLineAtSeparator(t, seps, W, line, L);
            });
        }
        return;
    }
    case WS_TOP_WIDER:
        WrapTopWider(s, L, seps, start, out);
        return;
    case WS_BOTTOM_WIDER: {
        // The top-wider rule read from the end: lower lines are the wider.
        QStringList rev;
        WrapTopWider(Reversed(s), L, seps, start, rev);
        for (qsizetype i = rev.size() - 1; i >= 0; --i)
            out << TrimControl(Reversed(rev[i]));
        return;
    }
    case WS_EOL_WORDWRAP: {
        const int W = std::max(L / 2, 1);
        while (!s.isEmpty()) {
            int len = 0;
            out << TakeLine(s, len, [&](QString& t, QString& line) {
                CutTextLineAtSeparatorAlt(t, seps, W, line, L);
            });
        }
        return;
    }
    case WS_NO_WORDWRAP:
    default:
        out << s;
        return;
    }
}

}  // namespace

QStringList WrapTextLines(const QStringList& plainLines, E_Wrap_Style style, int lineBreak,
                          const TByteSet& separators)
{
    QStringList out;
    const int L = std::max(lineBreak, 1);
    int start = L;  // top-wider: set once for the whole text
    for (const QString& line : plainLines) {
        QStringList pieces;
        SplitAtEscapes(line, style, pieces);
        for (const QString& piece : pieces)
            WrapPiece(piece, style, L, separators, start, out);
    }
    return out;
}

void ApplyWrappedLines(const QStringList& wrapped, TSrtBloc* root)
{
    if (!root)
        return;
    int line = 0;
    qsizetype pos = 0;  // characters of the current wrapped line consumed
    auto walk = [&](auto&& self, TSrtBloc* b) -> void {
        if (IsLineBreakBlock(b)) {
            ++line;
            pos = 0;
        } else {
            if (pos == 0)
                StripLeadingSpaces(b->Text);
            const qsizetype len = b->Text.size();
            if (line < wrapped.size()) {
                const qsizetype R = std::max<qsizetype>(wrapped[line].size() - pos, 0);
                if (R < len) {
                    qsizetype keep = R;
                    while (keep < len && b->Text.at(keep) == u' ')
                        ++keep;
                    if (keep < len) {
                        BreakAfterOwnText(b, b->Text.mid(keep));
                        b->Text.truncate(keep);
                    }
                    pos = wrapped[line].size();
                } else {
                    pos += len;
                }
            } else {
                pos += len;
            }
        }
        for (int i = 0; i < b->Children.Count(); ++i)
            self(self, b->Children[i]);
    };
    walk(walk, root);
}

// ---------------------------------------------------------------- pixel width

namespace {

// lineRoom: the room the current line started with.
void BreakToWidth(TSrtBloc* block, int fullWidth, int& room, int& lineRoom, bool topWider,
                  TWidthMeasurer& measurer)
{
    measurer.Enter(*block);
    if (IsLineBreakBlock(block)) {
        // The next line gets at most the width used on this one; a line
        // that used nothing does not narrow the next.
        const int used = lineRoom - room;
        room = topWider && used > 0 ? used : fullWidth;
        lineRoom = room;
    } else {
        if (block->Width > room) {
            const QString& text = block->Text;
            int n = int(text.size());
            // Back to the nearest separator at or before n (0 when none).
            auto toSeparator = [&](int k) {
                while (k > 0 && !measurer.IsSeparator(text.at(k - 1)))
                    --k;
                return k;
            };
            for (;;) {
                if (n < 1)
                    break;
                if (measurer.TextWidth(text.left(n)) > room)
                    --n;
                n = toSeparator(n);
                if (n < 1 || measurer.TextWidth(text.left(n)) <= room)
                    break;
            }
            if (n < 1 && room == lineRoom) {
                // The first word alone is wider than a line: it overflows on
                // its own line, and the words after it wrap as usual.
                n = 0;
                while (n < int(text.size()) && !measurer.IsSeparator(text.at(n)))
                    ++n;
                ++n;
            }
            n = std::max(n, 0);
            if (n < int(text.size())) {
                BreakAfterOwnText(block, text.mid(n));
                block->Text.truncate(n);
                block->Width = block->Text.isEmpty() ? 0 : measurer.TextWidth(block->Text);
                // The rest is drawn in this block's style.
                TSrtBloc* rest = block->Children[0]->Children[0];
                rest->Width = measurer.TextWidth(rest->Text);
            }
        }
        room -= block->Width;
    }
    for (int i = 0; i < block->Children.Count(); ++i)
        BreakToWidth(block->Children[i], fullWidth, room, lineRoom, topWider, measurer);
    measurer.Leave();
}

}  // namespace

void BreakBlocksToWidth(TSrtBloc* block, int fullWidth, int& room, bool topWider,
                        TWidthMeasurer& measurer)
{
    if (!block)
        return;
    int lineRoom = room;
    BreakToWidth(block, fullWidth, room, lineRoom, topWider, measurer);
}

}  // namespace kf
