#include "text/sub_palette.h"

#include <QImage>
#include <QRect>
#include <algorithm>
#include <climits>

#include "platform/property_table.h"
#include "text/sub_picture.h"

namespace kf {

namespace {

int64_t ColourDistance(uint32_t a, uint32_t b)
{
    const int64_t dr = int64_t((a >> 16) & 0xFF) - int64_t((b >> 16) & 0xFF);
    const int64_t dg = int64_t((a >> 8) & 0xFF) - int64_t((b >> 8) & 0xFF);
    const int64_t db = int64_t(a & 0xFF) - int64_t(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

int HexValue(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

TSub_Palette& TSub_Palette::operator=(const TSub_Palette& other)
{
    m_color_limit = other.m_color_limit;
    std::copy(std::begin(other.m_entries), std::end(other.m_entries), std::begin(m_entries));
    m_color_used = other.m_color_used;
    return *this;
}

bool TSub_Palette::operator==(const TSub_Palette& other) const
{
    return m_color_limit == other.m_color_limit && m_color_used == other.m_color_used &&
           std::equal(std::begin(m_entries), std::end(m_entries), std::begin(other.m_entries));
}

void TSub_Palette::AssignTo(TPersistent& target) const
{
    if (auto* palette = dynamic_cast<TSub_Palette*>(&target))
        *palette = *this;
    else
        TPersistent::AssignTo(target);
}

const PropertyTable& TSub_Palette::Table()
{
    static const PropertyTable table =
        PropertyTableBuilder<TSub_Palette>()
            .Value(QStringLiteral("color_limit"), &TSub_Palette::color_limit,
                   &TSub_Palette::set_color_limit)
            .Value(QStringLiteral("color_used"), &TSub_Palette::color_used,
                   &TSub_Palette::set_color_used)
            .Value(QStringLiteral("Palette_String"), &TSub_Palette::Palette_String,
                   &TSub_Palette::setPalette_String)
            .Build();
    return table;
}

void TSub_Palette::Clear()
{
    m_color_used = 0;
    std::fill(std::begin(m_entries), std::end(m_entries), 0u);
}

void TSub_Palette::set_color_limit(int limit)
{
    // Stored values come from files: a limit above the table would let
    // AddColor write past it.
    m_color_limit = uint16_t(std::clamp(limit, 0, kEntries));
}

void TSub_Palette::set_color_used(int used)
{
    m_color_used = uint8_t(std::clamp(used, 0, kEntries));
}

void TSub_Palette::LoadColors(std::span<const uint32_t> rgbaColours)
{
    const size_t n = std::min<size_t>(m_color_limit, rgbaColours.size());
    for (size_t i = 0; i < n; ++i)
        m_entries[i] = RGBAToColor32(rgbaColours[i]);
    m_color_used = kEntries;
}

int TSub_Palette::IndexOfColor(uint32_t c) const
{
    for (int i = 0; i < m_color_used; ++i)
        if ((m_entries[i] & 0xFFFFFF) == (c & 0xFFFFFF))
            return i;
    return -1;
}

int TSub_Palette::NearestColor(uint32_t c) const
{
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < m_color_used; ++i) {
        const int64_t d = ColourDistance(m_entries[i], c);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int TSub_Palette::AddColor(uint32_t c)
{
    const int i = IndexOfColor(c);
    if (i >= 0)
        return i;
    if (m_color_used < m_color_limit) {
        m_entries[m_color_used] = c;
        return m_color_used++;
    }
    return NearestColor(c);
}

QString TSub_Palette::Palette_String() const
{
    QString text;
    for (int i = 0; i < m_color_used; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        const uint32_t c = m_entries[i];
        text += QStringLiteral("RGB[%1]=%2 %3 %4")
                    .arg(i)
                    .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
                    .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                    .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                    .toUpper();
    }
    return text;
}

void TSub_Palette::setPalette_String(const QString& text)
{
    Clear();
    const qsizetype n = text.size();
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1String("RGB["), pos);
        if (open < 0)
            return;
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 4);
        if (close < 0)
            return;
        bool ok = false;
        const int index = text.mid(open + 4, close - open - 4).toInt(&ok);
        if (!ok)
            return;
        pos = close + 1;
        uint32_t bytes[3] = {};
        for (uint32_t& b : bytes) {
            while (pos < n && HexValue(text[pos]) < 0)
                ++pos;
            if (pos >= n)
                return;
            b = uint32_t(HexValue(text[pos++]));
            if (pos < n && HexValue(text[pos]) >= 0)
                b = b * 16 + uint32_t(HexValue(text[pos++]));
        }
        // The text carries no alpha: entries read from it are opaque. A
        // negative index would land outside the table; it is skipped like
        // one above the limit.
        if (index >= 0 && index < m_color_limit) {
            m_entries[index] = 0xFF000000u | (bytes[2] << 16) | (bytes[1] << 8) | bytes[0];
            m_color_used = uint8_t(std::max<int>(m_color_used, index + 1));
        }
    }
}

void TRGBA_Color_Histogram::CountPixels(const SubPictureRect& rect)
{
    m_items.clear();
    for (int i = 0; i < rect.nb_colors && size_t(i) < rect.palette.size(); ++i)
        m_items.push_back({rect.palette[size_t(i)], i, 0});
    if (!rect.IsConsistent())
        return;
    const int colours = int(m_items.size());
    for (int row = 0; row < rect.h; ++row)
        for (int col = 0; col < rect.w; ++col) {
            const int index = rect.Pixel(col, row);
            if (index < colours)
                ++m_items[size_t(index)].count;
        }
}

void TRGBA_Color_Histogram::SortByUse()
{
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const TRGBA_Color_Entry& a, const TRGBA_Color_Entry& b) {
                         if (a.count != b.count)
                             return a.count > b.count;
                         return a.color > b.color;
                     });
}

void TRGBA_Color_Histogram::SortByColor(bool moveLast)
{
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const TRGBA_Color_Entry& a, const TRGBA_Color_Entry& b) {
                         return a.color > b.color;
                     });
    // The smallest value (usually the transparent background) goes first so
    // that it becomes pixel value 0.
    if (moveLast && m_items.size() > 1)
        std::rotate(m_items.begin(), m_items.end() - 1, m_items.end());
}

int TRGBA_Color_Histogram::FindNearest(uint32_t c) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].color == c)
            return int(i);
    int best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const uint32_t e = m_items[i].color;
        // Darker entries are penalised: a colour is rather mapped up than down.
        const uint64_t d = e >= c ? uint64_t(e - c) : 4 * uint64_t(c - e);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

bool DrawSubpictureRects(const SubPicture& subtitle, QImage& bitmap, QRect& bounds)
{
    if (subtitle.rects.empty()) {
        bounds = QRect();
        bitmap = QImage();
        return false;
    }
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const SubPictureRect& r : subtitle.rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    bounds = QRect(left, top, right - left, bottom - top);
    bitmap = QImage(bounds.width(), bounds.height(), QImage::Format_ARGB32);
    bitmap.fill(0u);
    for (const SubPictureRect& r : subtitle.rects) {
        if (!r.IsConsistent())
            continue;
        uint32_t colours[4] = {};
        for (size_t k = 0; k < 4 && k < r.palette.size(); ++k)
            colours[k] = RGBAToColor32(r.palette[k]);
        for (int row = 0; row < r.h; ++row) {
            auto* line = reinterpret_cast<uint32_t*>(bitmap.scanLine(r.y - top + row));
            for (int col = 0; col < r.w; ++col) {
                const uint8_t index = r.Pixel(col, row);
                if (index < 4)
                    line[r.x - left + col] = colours[index];
            }
        }
    }
    return true;
}

}  // namespace kf
