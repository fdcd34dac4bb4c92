#include "engine/shown_subtitles.h"

#include <algorithm>

namespace kf {

namespace {

QRect BoxOf(const SubPicture& picture)
{
    QRect box;
    for (const SubPictureRect& r : picture.rects)
        box |= QRect(r.x, r.y, r.w, r.h);
    return box;
}

bool ShownAt(int64_t t, int64_t start, int64_t end)
{
    return start <= t && t < end;
}

}  // namespace

void TShownSubtitles::Add(int64_t startUs, int64_t endUs, SubPicture picture)
{
    if (m_written != INT64_MIN && startUs <= m_written)
        startUs = m_written + kLateStart;
    if (endUs <= startUs || picture.rects.empty())
        return;
    Event e;
    e.start = startUs;
    e.end = endUs;
    e.box = BoxOf(picture);
    e.picture = std::move(picture);
    Place(e);
    m_events.push_back(std::move(e));
}

void TShownSubtitles::Place(Event& e) const
{
    if (e.box.isEmpty())
        return;
    const bool lower = e.box.center().y() >= m_frame.height() / 2;
    // Each move clears one event's box: as many tries as events shown.
    for (size_t tries = 0; tries <= m_events.size(); ++tries) {
        const Event* hit = nullptr;
        for (const Event& other : m_events)
            if (ShownAt(e.start, other.start, other.end) && other.box.intersects(e.box)) {
                hit = &other;
                break;
            }
        if (!hit)
            return;
        // Lines of a sub-picture are coded in two fields: moves stay even.
        int dy = lower ? hit->box.top() - (e.box.bottom() + 1) : hit->box.bottom() + 1 - e.box.top();
        if ((dy & 1) != 0)
            dy += lower ? -1 : 1;
        const int top = std::clamp(e.box.top() + dy, 0, std::max(0, m_frame.height() - e.box.height()));
        dy = top - e.box.top();
        if (dy == 0)
            return;  // no room left on the frame: it stays where it is
        for (SubPictureRect& r : e.picture.rects)
            r.y += dy;
        e.box.translate(0, dy);
    }
}

int64_t TShownSubtitles::NextBoundary(int64_t t) const
{
    int64_t next = INT64_MAX;
    for (const Event& e : m_events) {
        if (e.start > t)
            next = std::min(next, e.start);
        if (e.end > t)
            next = std::min(next, e.end);
    }
    return next;
}

void TShownSubtitles::Settle(int64_t settledUs, const Writer& write)
{
    for (;;) {
        const int64_t at = NextBoundary(m_written);
        if (at == INT64_MAX || at >= settledUs)
            return;
        const int64_t until = NextBoundary(at);
        SubPicture unit;
        for (const Event& e : m_events)
            if (ShownAt(at, e.start, e.end))
                for (const SubPictureRect& r : e.picture.rects)
                    unit.rects.push_back(r);
        m_written = at;
        std::erase_if(m_events, [at](const Event& e) { return e.end <= at; });
        if (unit.rects.empty() || until == INT64_MAX)
            continue;
        unit.start_display_time = 0;
        unit.end_display_time = (until - at) / 1000;
        write(std::move(unit), at, until);
    }
}

}  // namespace kf
