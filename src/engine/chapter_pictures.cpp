#include "engine/chapter_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "input/U_pulldown.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace kf {

TChapterPictures& TChapterPictures::operator=(TChapterPictures&& other)
{
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_pictures = std::move(other.m_pictures);
    m_next = other.m_next;
    m_asked = other.m_asked;
    m_mayStart = std::move(other.m_mayStart);
    m_pulldown = other.m_pulldown;
    m_pending = std::move(other.m_pending);
    m_videoRun = other.m_videoRun;
    m_pictureTicks = other.m_pictureTicks;
    m_offset = other.m_offset;
    m_shown = std::move(other.m_shown);
    m_moves = std::move(other.m_moves);
    m_typedIntra = std::move(other.m_typedIntra);
    return *this;
}

TChapterPictures::TChapterPictures(std::vector<int64_t> startsUs, int num, int den,
                                   const std::function<bool(int64_t n)>& mayStart,
                                   int64_t stampOffset)
    : m_mayStart(mayStart), m_offset(stampOffset)
{
    if (num <= 0 || den <= 0)
        return;
    m_pictureTicks = 90000.0 * double(num) / double(den);
    const int64_t tick = int64_t(num) * 1000000;  // one picture, in us x den
    for (int64_t us : startsUs) {
        if (us <= 0)
            continue;  // the title's own start opens a group anyway
        // The picture shown nearest the time; halfway goes to the later one.
        const int64_t nearest =
            av_rescale_rnd(us, den, tick, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (nearest <= 0 || nearest > INT64_MAX - kMayStartWithin)
            continue;
        int64_t n = nearest;
        if (mayStart) {
            // The nearest of the pictures around it that a cell may start on
            // (with pulldown every other pair of pictures).
            const __int128 at = __int128(us) * den;
            __int128 best = -1;
            n = 0;
            for (int64_t k = std::max<int64_t>(1, nearest - kMayStartWithin);
                 k <= nearest + kMayStartWithin; ++k) {
                if (!mayStart(k))
                    continue;
                const __int128 d =
                    at > __int128(k) * tick ? at - __int128(k) * tick : __int128(k) * tick - at;
                if (best < 0 || d <= best) {
                    best = d;
                    n = k;
                }
            }
        }
        if (n > 0)
            m_pictures.push_back({n, {us}});
    }
    // Two chapters on one picture ask for it once.
    std::sort(m_pictures.begin(), m_pictures.end(), [](const Entry& a, const Entry& b) {
        return a.picture != b.picture ? a.picture < b.picture : a.asked < b.asked;
    });
    std::vector<Entry> merged;
    for (Entry& e : m_pictures) {
        if (!merged.empty() && merged.back().picture == e.picture)
            merged.back().asked.insert(merged.back().asked.end(), e.asked.begin(), e.asked.end());
        else
            merged.push_back(std::move(e));
    }
    m_pictures = std::move(merged);
}

TChapterPictures::TChapterPictures(std::vector<int64_t> startsUs, const TPulldown& pulldown,
                                   int64_t stampOffset)
    : m_pulldown(&pulldown), m_offset(stampOffset)
{
    const double fieldUs = pulldown.FieldUs();
    if (!(fieldUs > 0))
        return;
    // The longest run of two-field pictures the spread shows (one to NTSC,
    // about eleven to PAL), and two more.
    int64_t run = 0;
    for (int64_t n = 0; n < 1000; ++n) {
        run = pulldown.SpreadFields(n + 1) - pulldown.SpreadFields(n) == 2 ? run + 1 : 0;
        m_videoRun = std::max(m_videoRun, run + 2);
    }
    std::sort(startsUs.begin(), startsUs.end());
    for (int64_t us : startsUs)
        if (us > 0)  // the title's own start opens a group anyway
            m_pending.push_back({us, double(us) / fieldUs});
}

double TChapterPictures::Stamp(int64_t n) const
{
    if (m_pulldown)
        return double(m_pulldown->FieldTime(FieldOf(n)) + m_offset);
    return double(n) * m_pictureTicks + double(m_offset);
}

int64_t TChapterPictures::FieldOf(int64_t n) const
{
    return m_pulldown->FieldsBeforeFrame(n);
}

bool TChapterPictures::TwoFieldsEach(int64_t n, int64_t count) const
{
    if (n + 1 < count)
        return false;
    int64_t end = FieldOf(n + 1);
    for (int64_t k = n; k > n - count; --k) {
        const int64_t start = FieldOf(k);
        if (end - start != 2)
            return false;
        end = start;
    }
    return true;
}

int64_t TChapterPictures::NextTopField(int64_t n, int64_t next) const
{
    if ((next & 1) == 0)
        return next;
    // Past the pictures placed the rates' spread is the best guess (exact
    // while the source keeps film rate; a stretch at video rate may hold
    // no picture on a top field at all).
    const int64_t from = m_pulldown->SpreadFields(n + 1);
    for (int64_t k = n + 2; k <= n + 1 + kTopFieldLookahead; ++k) {
        const int64_t at = next + m_pulldown->SpreadFields(k) - from;
        if ((at & 1) == 0)
            return at;
    }
    return next + 3 * kTopFieldLookahead;
}

bool TChapterPictures::Takes(const Pending& p, int64_t start, double stamp, int64_t next)
{
    if (p.not_before != INT64_MIN)
        return stamp >= double(p.not_before);
    // The nearer of this one and the next on a top field; halfway goes to
    // the later one. A time passed with no picture on a top field near it
    // takes the first one after it.
    return 2.0 * p.field < double(start + next);
}

int TChapterPictures::TypeOnFields(int64_t n)
{
    const int64_t start = FieldOf(n);
    const int64_t next = FieldOf(n + 1);
    const double stamp = Stamp(n);
    std::erase_if(m_shown, [&](const auto& shown) { return double(shown.second) <= stamp; });
    if (m_pending.empty())
        return AV_PICTURE_TYPE_NONE;
    const bool video = TwoFieldsEach(n, m_videoRun);
    if (n > 0 && ((start & 1) == 0 || video)) {
        // Under a shown sub-picture a chapter waits for the first picture
        // on a top field after it.
        int64_t under = INT64_MIN;
        for (const auto& [from, to] : m_shown)
            if (double(from) <= stamp && stamp < double(to))
                under = std::max(under, to);
        const int64_t ends = video ? next : NextTopField(n, next);
        std::vector<int64_t> asked;
        for (auto p = m_pending.begin(); p != m_pending.end();) {
            if (!Takes(*p, start, stamp, ends)) {
                ++p;
                continue;
            }
            if (under != INT64_MIN) {
                if (p->not_before < under) {
                    p->not_before = under;
                    m_moves.push_back({p->us, -1, under, n + 1});
                }
                ++p;
                continue;
            }
            asked.push_back(p->us);
            p = m_pending.erase(p);
        }
        if (!asked.empty()) {
            std::sort(asked.begin(), asked.end());
            m_pictures.push_back({n, asked});
            m_next = m_pictures.size() - 1;
            m_typedIntra.emplace_back(n, std::move(asked));
            return AV_PICTURE_TYPE_I;
        }
    }
    // The picture before one a chapter may take is forward-predicted: every
    // chapter it could take (whatever field the picture after it begins on).
    const bool videoNext = TwoFieldsEach(n, m_videoRun - 1);
    if ((next & 1) == 0 || videoNext) {
        const double nextStamp = double(m_pulldown->FieldTime(next) + m_offset);
        const int64_t ends =
            std::max({NextTopField(n + 1, next + 2), NextTopField(n + 1, next + 3), next + 3});
        for (const Pending& p : m_pending)
            if (Takes(p, next, nextStamp, ends))
                return AV_PICTURE_TYPE_P;
    }
    return AV_PICTURE_TYPE_NONE;
}

void TChapterPictures::ShownOnFields(int64_t start, int64_t end)
{
    // A chapter's picture already handed over under it is asked for again
    // on the first picture on a top field after it.
    for (size_t i = 0; i < m_pictures.size();) {
        const double at = Stamp(m_pictures[i].picture);
        if (double(start) <= at && at < double(end)) {
            for (int64_t us : m_pictures[i].asked) {
                Pending p{us, double(us) / m_pulldown->FieldUs(), end};
                m_pending.insert(std::upper_bound(m_pending.begin(), m_pending.end(), p,
                                                  [](const Pending& a, const Pending& b) {
                                                      return a.us < b.us;
                                                  }),
                                 p);
                m_moves.push_back({us, -1, end, m_asked + 1});
            }
            m_pictures.erase(m_pictures.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    m_next = m_pictures.size();
    if (!m_pending.empty())
        m_shown.emplace_back(start, end);
}

int64_t TChapterPictures::Nearest(int64_t from, int64_t n) const
{
    if (!m_mayStart)
        return std::max(from, n);
    for (int64_t k = std::max(from, n); k <= std::max(from, n) + kMayStartWithin; ++k)
        if (m_mayStart(k))
            return k;
    return std::max(from, n);
}

std::vector<TChapterPictures::Entry>::const_iterator TChapterPictures::Find(int64_t n) const
{
    const auto at = std::lower_bound(m_pictures.begin(), m_pictures.end(), n,
                                     [](const Entry& e, int64_t k) { return e.picture < k; });
    return at != m_pictures.end() && at->picture == n ? at : m_pictures.end();
}

bool TChapterPictures::Holds(int64_t n) const
{
    std::lock_guard lock(m_mutex);
    return Find(n) != m_pictures.end();
}

std::vector<int64_t> TChapterPictures::ChaptersAt(int64_t n) const
{
    std::lock_guard lock(m_mutex);
    const auto at = std::lower_bound(m_typedIntra.begin(), m_typedIntra.end(), n,
                                     [](const auto& typed, int64_t k) { return typed.first < k; });
    return at != m_typedIntra.end() && at->first == n ? at->second : std::vector<int64_t>{};
}

std::vector<TChapterMove> TChapterPictures::TakeMoves(int64_t typed)
{
    std::lock_guard lock(m_mutex);
    // Made in rising order of the pictures typed before them.
    const auto end = std::find_if(m_moves.begin(), m_moves.end(),
                                  [typed](const TChapterMove& m) { return m.typed > typed; });
    std::vector<TChapterMove> moves(m_moves.begin(), end);
    m_moves.erase(m_moves.begin(), end);
    return moves;
}

int64_t TChapterPictures::After(int64_t end, int64_t from, int64_t near) const
{
    const auto after = int64_t(std::ceil((double(end) - double(m_offset)) / m_pictureTicks));
    return Nearest(std::max(after, from), near);
}

void TChapterPictures::MoveLocked(size_t i, int64_t picture, int64_t shownUntil)
{
    Entry moved = std::move(m_pictures[i]);
    moved.picture = picture;
    for (int64_t us : moved.asked)
        m_moves.push_back({us, picture, shownUntil, m_asked + 1});
    m_pictures.erase(m_pictures.begin() + ptrdiff_t(i));
    const auto byPicture = [](const Entry& e, int64_t k) { return e.picture < k; };
    const auto at = std::lower_bound(m_pictures.begin(), m_pictures.end(), picture, byPicture);
    // Landing on another chapter's picture, it is asked once.
    if (at != m_pictures.end() && at->picture == picture) {
        at->asked.insert(at->asked.end(), moved.asked.begin(), moved.asked.end());
        std::sort(at->asked.begin(), at->asked.end());
    } else {
        m_pictures.insert(at, std::move(moved));
    }
    m_next = size_t(std::lower_bound(m_pictures.begin(), m_pictures.end(), m_asked, byPicture) -
                    m_pictures.begin());
}

void TChapterPictures::Shown(int64_t start, int64_t end)
{
    std::lock_guard lock(m_mutex);
    if (m_pulldown) {
        if (end > start)
            ShownOnFields(start, end);
        return;
    }
    if (end <= start || m_pictures.empty())
        return;
    // A chapter's picture already handed over under it is asked again after
    // it (later, in order: one moved may pass another).
    for (size_t i = 0; i < m_pictures.size() && m_pictures[i].picture <= m_asked;) {
        const int64_t c = m_pictures[i].picture;
        if (double(start) <= Stamp(c) && Stamp(c) < double(end))
            MoveLocked(i, After(end, m_asked + 1, c), end);
        else
            ++i;
    }
    if (m_next < m_pictures.size())
        m_shown.emplace_back(start, end);
}

int TChapterPictures::TypeOf(int64_t n)
{
    std::lock_guard lock(m_mutex);
    m_asked = n;
    if (m_pulldown)
        return TypeOnFields(n);
    while (m_next < m_pictures.size() && m_pictures[m_next].picture < n)
        ++m_next;
    // A chapter's picture about to be handed over that a sub-picture is
    // shown over moves to the first picture after it.
    for (bool moved = true;
         moved && m_next < m_pictures.size() && m_pictures[m_next].picture <= n + 1;) {
        moved = false;
        const int64_t c = m_pictures[m_next].picture;
        for (const auto& [start, end] : m_shown) {
            if (double(start) <= Stamp(c) && Stamp(c) < double(end)) {
                // Always at least one picture on, so the moves end (stamps in
                // doubles could put the picture after it back on the picture itself).
                MoveLocked(m_next, After(end, std::max(n + 1, c + 1), c), end);
                moved = true;
                break;
            }
        }
    }
    // Sub-pictures over before the pictures handed over are of no more use.
    std::erase_if(m_shown, [&](const auto& shown) { return double(shown.second) <= Stamp(n); });
    if (m_next == m_pictures.size())
        return AV_PICTURE_TYPE_NONE;
    if (m_pictures[m_next].picture == n) {
        if (m_typedIntra.empty() || m_typedIntra.back().first < n)
            m_typedIntra.emplace_back(n, m_pictures[m_next].asked);
        return AV_PICTURE_TYPE_I;
    }
    if (m_pictures[m_next].picture == n + 1)
        return AV_PICTURE_TYPE_P;
    return AV_PICTURE_TYPE_NONE;
}

}  // namespace kf
