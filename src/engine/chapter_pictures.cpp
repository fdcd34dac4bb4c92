#include "engine/chapter_pictures.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace kf {

TChapterPictures::TChapterPictures(std::vector<int64_t> startsUs, int num, int den,
                                   const std::function<bool(int64_t n)>& mayStart)
{
    if (num <= 0 || den <= 0)
        return;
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

bool TChapterPictures::Holds(int64_t n) const
{
    return std::binary_search(m_pictures.begin(), m_pictures.end(), n);
}

int TChapterPictures::TypeOf(int64_t n)
{
    while (m_next < m_pictures.size() && m_pictures[m_next] < n)
        ++m_next;
    if (m_next == m_pictures.size())
        return AV_PICTURE_TYPE_NONE;
    if (m_pictures[m_next] == n)
        return AV_PICTURE_TYPE_I;
    if (m_pictures[m_next] == n + 1)
        return AV_PICTURE_TYPE_P;
    return AV_PICTURE_TYPE_NONE;
}

}  // namespace kf
