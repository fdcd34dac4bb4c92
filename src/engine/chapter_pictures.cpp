#include "engine/chapter_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
    m_mayStart = std::move(other.m_mayStart);
    m_pictureTicks = other.m_pictureTicks;
    m_offset = other.m_offset;
    m_shown = std::move(other.m_shown);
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
        if (nearest <= 0 || nearest > INT64_MAX - kNear)
            continue;
        int64_t n = nearest;
        if (mayStart) {
            // The nearest of the pictures around it that a cell may start on
            // (with pulldown every other pair of pictures).
            const __int128 at = __int128(us) * den;
            __int128 best = -1;
            n = 0;
            for (int64_t k = std::max<int64_t>(1, nearest - kNear); k <= nearest + kNear; ++k) {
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
            m_pictures.push_back(n);
    }
    std::sort(m_pictures.begin(), m_pictures.end());
    m_pictures.erase(std::unique(m_pictures.begin(), m_pictures.end()), m_pictures.end());
}

int64_t TChapterPictures::Nearest(int64_t from, int64_t n) const
{
    if (!m_mayStart)
        return std::max(from, n);
    for (int64_t k = std::max(from, n); k <= std::max(from, n) + 2 * kNear; ++k)
        if (m_mayStart(k))
            return k;
    return std::max(from, n);
}

bool TChapterPictures::Holds(int64_t n) const
{
    std::lock_guard lock(m_mutex);
    return std::binary_search(m_pictures.begin(), m_pictures.end(), n);
}

void TChapterPictures::Shown(int64_t start, int64_t end)
{
    std::lock_guard lock(m_mutex);
    if (end > start && m_next < m_pictures.size())
        m_shown.emplace_back(start, end);
}

int TChapterPictures::TypeOf(int64_t n)
{
    std::lock_guard lock(m_mutex);
    while (m_next < m_pictures.size() && m_pictures[m_next] < n)
        ++m_next;
    // A chapter's picture about to be handed over that a sub-picture is
    // shown over moves to the first picture after it.
    for (bool moved = true; moved && m_next < m_pictures.size() && m_pictures[m_next] <= n + 1;) {
        moved = false;
        const int64_t c = m_pictures[m_next];
        for (const auto& [start, end] : m_shown) {
            if (double(start) <= Stamp(c) && Stamp(c) < double(end)) {
                const auto after =
                    int64_t(std::ceil((double(end) - double(m_offset)) / m_pictureTicks));
                // Always at least one picture on, so the moves end (stamps in
                // doubles could put "after" back on the picture itself).
                m_pictures[m_next] = Nearest(std::max({after, n + 1, c + 1}), c);
                std::sort(m_pictures.begin() + ptrdiff_t(m_next), m_pictures.end());
                m_pictures.erase(std::unique(m_pictures.begin(), m_pictures.end()),
                                 m_pictures.end());
                moved = true;
                break;
            }
        }
    }
    // Sub-pictures over before the pictures handed over are of no more use.
    std::erase_if(m_shown, [&](const auto& shown) { return double(shown.second) <= Stamp(n); });
    if (m_next == m_pictures.size())
        return AV_PICTURE_TYPE_NONE;
    if (m_pictures[m_next] == n)
        return AV_PICTURE_TYPE_I;
    if (m_pictures[m_next] == n + 1)
        return AV_PICTURE_TYPE_P;
    return AV_PICTURE_TYPE_NONE;
}

}  // namespace kf
