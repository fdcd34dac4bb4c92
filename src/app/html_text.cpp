/*
 * Turns hint markup into rich text HTML, and also holds a colour lookup and a plain-text line
 * wrapper. The converter scans the input once, gathering text until a complete tag is read. That
 * text is written into the current line's last cell with the formatting in force before the tag,
 * and only then does the tag change the state. Finished lines collect in a list that is rendered
 * at the end, because the table layout of a line depends on its tab stops.
 */
#include "app/html_text.h"

#include <QUrl>
#include <vector>

namespace kf {

namespace {

struct Tag {
    QString name;  // lower case, without '/'
    bool closing = false;
    QList<QPair<QString, QString>> attributes;  // names in lower case

    // The first of duplicate attributes wins, and a missing one gives an empty string. Ask in
    // lower case, as the stored names are lowered.
    QString Attribute(const QString& n) const
    {
        for (const auto& a : attributes)
            if (a.first == n)
                return a.second;
        return {};
    }
};

// A '<' opens a tag only when a letter, or '/' and a letter, follows, so "a < b" stays text.
// ReadTag relies on this check when it reads the character after '<' without a bounds test.
bool IsTagStart(const QString& text, qsizetype i)
{
    if (i + 1 >= text.size())
        return false;
    const QChar c = text[i + 1];
    return c.isLetter() || (c == u'/' && i + 2 < text.size() && text[i + 2].isLetter());
}

// Reads the tag starting at text[i] == '<'; i ends after its '>'. False when
// the tag never closes (the rest is then taken as text).
bool ReadTag(const QString& text, qsizetype& i, Tag& tag)
{
    qsizetype p = i + 1;
    if (text[p] == u'/') {
        tag.closing = true;
        ++p;
    }
    const qsizetype nameStart = p;
    while (p < text.size() && (text[p].isLetterOrNumber()))
        ++p;
    tag.name = text.mid(nameStart, p - nameStart).toLower();
    while (p < text.size() && text[p] != u'>') {
        // Skipping '/' here lets "<br/>" read as a plain br with no attributes.
        if (text[p].isSpace() || text[p] == u'/') {
            ++p;
            continue;
        }
        const qsizetype attrStart = p;
        while (p < text.size() && text[p] != u'=' && text[p] != u'>' && !text[p].isSpace())
            ++p;
        QString attr = text.mid(attrStart, p - attrStart).toLower();
        QString value;
        while (p < text.size() && text[p].isSpace())
            ++p;
        if (p < text.size() && text[p] == u'=') {
            ++p;
            while (p < text.size() && text[p].isSpace())
                ++p;
            // A quoted value may hold blanks and '>', while an unquoted one ends at either.
            if (p < text.size() && (text[p] == u'"' || text[p] == u'\'')) {
                const QChar quote = text[p++];
                const qsizetype valueStart = p;
                while (p < text.size() && text[p] != quote)
                    ++p;
                value = text.mid(valueStart, p - valueStart);
                if (p < text.size())
                    ++p;
            } else {
                const qsizetype valueStart = p;
                while (p < text.size() && text[p] != u'>' && !text[p].isSpace())
                    ++p;
                value = text.mid(valueStart, p - valueStart);
            }
        }
        // An attribute without '=' is kept with an empty value.
        tag.attributes.append({attr, value});
    }
    // i is left untouched here, so the caller can go on from the same '<'.
    if (p >= text.size())
        return false;
    i = p + 1;
    return true;
}

// One line of the hint: its cells (split at IND marks) and where each ends.
struct Line {
    QStringList cells{QString()};
    std::vector<int> stops;  // x of each IND, in order
    bool rule = false;       // an <hr>
};

class Converter {
public:
    // Only a reference to the list is kept, so it must outlive the converter.
    explicit Converter(const QStringList& images) : m_images(images) {}

    // Meant for one call per object, since the finished lines and the formatting state are not
    // reset.
    QString Run(const QString& text)
    {
        qsizetype i = 0;
        QString pending;
        while (i < text.size()) {
            if (text[i] == u'<' && IsTagStart(text, i)) {
                qsizetype end = i;
                Tag tag;
                if (ReadTag(text, end, tag)) {
                    // Flushed before Apply, so that in "a<b>b" the "a" is still written without
                    // bold.
                    AddText(pending);
                    pending.clear();
                    Apply(tag);
                    i = end;
                    continue;
                }
            }
            // Only a '<' that starts no complete tag is escaped. Other characters pass through
            // unchanged, so entities in the input stay entities.
            if (text[i] == u'<')
                pending += QStringLiteral("&lt;");
            else
                pending += text[i];
            ++i;
        }
        AddText(pending);
        EndLine(false);
        return Render();
    }

private:
    // Wraps the run in its own complete set of tags, closing in reverse order of opening.
    // Overlapping input such as "<b>x<u>y</b>z</u>" thus still gives properly nested output.
    void AddText(const QString& t)
    {
        if (t.isEmpty())
            return;
        QString open, close;
        if (m_bold > 0) {
            open += QStringLiteral("<b>");
            close.prepend(QStringLiteral("</b>"));
        }
        if (m_underline > 0) {
            open += QStringLiteral("<u>");
            close.prepend(QStringLiteral("</u>"));
        }
        if (!m_colors.empty() && !m_colors.back().isEmpty()) {
            open += QStringLiteral("<font color=\"%1\">").arg(m_colors.back());
            close.prepend(QStringLiteral("</font>"));
        }
        m_line.cells.back() += open + t + close;
    }

    // Tags not named here have no effect and vanish from the output. The formatting state is not
    // tied to a line, so bold carries on past a br.
    void Apply(const Tag& tag)
    {
        const int step = tag.closing ? -1 : 1;
        if (tag.name == u"b") {
            // Clamped at zero, so a stray closing tag does not cancel a later opening one.
            m_bold = std::max(0, m_bold + step);
        } else if (tag.name == u"u") {
            m_underline = std::max(0, m_underline + step);
        } else if (tag.name == u"font") {
            if (tag.closing) {
                if (!m_colors.empty())
                    m_colors.pop_back();
            } else {
                // Pushed even when the colour is unknown and the string empty, so that the
                // matching closing tag removes this entry and not an outer one.
                m_colors.push_back(VclColorToHtml(tag.Attribute(QStringLiteral("color"))));
            }
        } else if (tag.name == u"br" && !tag.closing) {
            EndLine(true);
        } else if (tag.name == u"hr" && !tag.closing) {
            // Ends the text before the rule, but without adding a blank line if there is none.
            EndLine(false);
            Line rule;
            rule.rule = true;
            m_lines.push_back(rule);
        } else if (tag.name == u"ind" && !tag.closing) {
            bool ok = false;
            const int x = tag.Attribute(QStringLiteral("x")).toInt(&ok);
            // A missing or unreadable x counts as 0, as does a negative one.
            m_line.stops.push_back(ok ? std::max(0, x) : 0);
            m_line.cells.append(QString());
        } else if (tag.name == u"img" && !tag.closing) {
            AddImage(tag);
        }
    }

    void AddImage(const Tag& tag)
    {
        const QString src = tag.Attribute(QStringLiteral("src"));
        QString source;
        if (src.startsWith(QStringLiteral("idx:"), Qt::CaseInsensitive)) {
            bool ok = false;
            const int n = src.mid(4).toInt(&ok);
            // An index that is not a number or is out of range leaves source empty, and the image
            // is dropped.
            if (ok && n >= 0 && n < m_images.size())
                source = m_images[n];
        } else if (src.startsWith(QStringLiteral("file://"), Qt::CaseInsensitive)) {
            source = QUrl::fromLocalFile(src.mid(7)).toString(QUrl::FullyEncoded);
        }
        if (source.isEmpty())
            return;
        QString img = QStringLiteral("<img src=\"%1\"").arg(source.toHtmlEscaped());
        const QString align = tag.Attribute(QStringLiteral("align")).toLower();
        if (align == u"middle" || align == u"top" || align == u"bottom")
            img += QStringLiteral(" align=\"%1\"").arg(align);
        m_line.cells.back() += img + QStringLiteral(">");
    }

    // keepEmpty: a <br> ends the line even when it is empty (a blank line).
    void EndLine(bool keepEmpty)
    {
        // A line with a stop counts as filled even if its cells are empty.
        const bool empty = m_line.stops.empty() && m_line.cells.front().isEmpty();
        if (!empty || keepEmpty)
            m_lines.push_back(m_line);
        m_line = Line();
    }

    QString Render() const
    {
        QString out;
        for (const Line& l : m_lines) {
            if (l.rule) {
                out += QStringLiteral("<hr>");
            } else if (l.stops.empty()) {
                out += QStringLiteral("<p style=\"margin:0\">%1</p>")
                           .arg(l.cells.front().isEmpty() ? QStringLiteral("&nbsp;")
                                                          : l.cells.front());
            } else {
                out += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\"><tr>");
                int x = 0;
                for (size_t c = 0; c < l.stops.size(); ++c) {
                    // Stops are absolute positions but cells need widths: stops 20 and 100 give
                    // widths 20 and 80. A stop at 60 after that gives width 0 and x stays 100.
                    const int width = std::max(0, l.stops[c] - x);
                    x = std::max(x, l.stops[c]);
                    // The cell text goes in last, so a "%1" within it is not taken for a
                    // placeholder.
                    out += QStringLiteral("<td width=\"%1\" valign=\"middle\">%2</td>")
                               .arg(width)
                               .arg(l.cells[qsizetype(c)]);
                }
                out += QStringLiteral("<td valign=\"middle\">%1</td></tr></table>")
                           .arg(l.cells.back());
            }
        }
        return out;
    }

    const QStringList& m_images;
    int m_bold = 0;
    int m_underline = 0;
    std::vector<QString> m_colors;
    Line m_line;
    std::vector<Line> m_lines;
};

struct NamedColor {
    const char* name;
    const char* html;
};

// The VCL's named colours.
constexpr NamedColor kVclColors[] = {
    {"clblack", "#000000"},   {"clmaroon", "#800000"}, {"clgreen", "#008000"},
    {"clolive", "#808000"},   {"clnavy", "#000080"},   {"clpurple", "#800080"},
    {"clteal", "#008080"},    {"clgray", "#808080"},   {"clgrey", "#808080"},
    {"clsilver", "#c0c0c0"},  {"clred", "#ff0000"},    {"cllime", "#00ff00"},
    {"clyellow", "#ffff00"},  {"clblue", "#0000ff"},   {"clfuchsia", "#ff00ff"},
    {"claqua", "#00ffff"},    {"clwhite", "#ffffff"},  {"clmoneygreen", "#c0dcc0"},
    {"clskyblue", "#a6caf0"}, {"clcream", "#fffbf0"},  {"clmedgray", "#a0a0a4"},
};

}  // namespace

QString TmsToRichText(const QString& text, const QStringList& images)
{
    return Converter(images).Run(text);
}

QString VclColorToHtml(const QString& name)
{
    // The table holds lower-case names, so " clRed " must be trimmed and lowered to match. Besides
    // names, only '#' with six hex digits is accepted, and anything else gives an empty string.
    const QString n = name.trimmed().toLower();
    for (const NamedColor& c : kVclColors)
        if (n == QLatin1String(c.name))
            return QString::fromLatin1(c.html);
    if (n.size() == 7 && n.startsWith(u'#')) {
        bool ok = false;
        n.mid(1).toUInt(&ok, 16);
        if (ok)
            return n;
    }
    return {};
}

// Breaks after a break character, which stays on its line. With "," and maxColumns 5, "aaa, bbb"
// gives "aaa," and "bbb". A stretch without a break character is not cut, so a line can exceed
// maxColumns. Empty text gives an empty list.
QStringList WrapAtBreakChars(const QString& text, const QString& breakChars, int maxColumns)
{
    QStringList lines;
    qsizetype lineStart = 0;
    qsizetype lastBreak = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (breakChars.contains(text[i]))
            lastBreak = i;
        const qsizetype column = i - lineStart + 1;
        // The break must lie beyond the line's first character, so a line is never cut right after
        // a leading break character.
        if (column > maxColumns && lastBreak > lineStart) {
            lines << text.mid(lineStart, lastBreak - lineStart + 1);
            lineStart = lastBreak + 1;
            // The blanks after a break start no line of their own.
            while (lineStart < text.size() && text[lineStart] == u' ')
                ++lineStart;
            // Scanned again from the new line's start.
            i = lineStart - 1;
            lastBreak = -1;
        }
    }
    // Nothing is left here if the blanks skipped after a break ran to the end of the text.
    if (lineStart < text.size())
        lines << text.mid(lineStart);
    return lines;
}

}  // namespace kf
