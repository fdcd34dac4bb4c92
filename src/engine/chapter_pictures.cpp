#include "engine/chapter_pictures.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace kf {

TChapterPictures::TChapterPictures(std::vector<int64_t> startsUs, int num, int den)
{
    if (num <= 0 || den <= 0)
        return;
    for (int64_t us : startsUs) {
        if (us <= 0)
            continue;  // the title's own start opens a group anyway
        // The picture shown nearest the time; halfway goes to the later one.
        const int64_t n = av_rescale_rnd(us, den, int64_t(num) * 1000000,
                                         AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (n > 0)
            m_pictures.push_back(n);
    }
    std::sort(m_pictures.begin(), m_pictures.end());
    m_pictures.erase(std::unique(m_pictures.begin(), m_pictures.end()), m_pictures.end());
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
