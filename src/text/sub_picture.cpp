#include "text/sub_picture.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/errors.h"
#include "text/sub_palette.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace kf {

SubPictureRect SubPictureRect::Blank(int x, int y, int w, int h)
{
    SubPictureRect r;
    r.x = x;
    r.y = y;
    r.w = std::max(w, 0);
    r.h = std::max(h, 0);
    r.linesize = r.w;
    r.bitmap.assign(size_t(r.w) * size_t(r.h), 0);
    return r;
}

bool SubPictureRect::IsConsistent() const
{
    if (w < 0 || h < 0 || linesize < w || nb_colors < 0 || nb_colors > 256)
        return false;
    if (palette.size() < size_t(nb_colors))
        return false;
    if (h == 0 || w == 0)
        return true;
    return bitmap.size() >= size_t(linesize) * size_t(h - 1) + size_t(w);
}

SubPicture SubPictureFromAVSubtitle(const AVSubtitle& sub)
{
    SubPicture pic;
    pic.pts = sub.pts == AV_NOPTS_VALUE ? SubPicture::kNoPts : sub.pts;
    pic.start_display_time = sub.start_display_time;
    pic.end_display_time = sub.end_display_time;
    if (!sub.rects)
        return pic;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* src = sub.rects[i];
        if (!src || src->type != SUBTITLE_BITMAP || !src->data[0] || src->w < 0 || src->h < 0 ||
            src->linesize[0] < src->w || src->nb_colors < 0 || src->nb_colors > 256 ||
            (src->nb_colors > 0 && !src->data[1]))
            continue;
        if (src->flags & AV_SUBTITLE_FLAG_FORCED)
            pic.forced = true;
        SubPictureRect r = SubPictureRect::Blank(src->x, src->y, src->w, src->h);
        r.nb_colors = src->nb_colors;
        const auto* argb = reinterpret_cast<const uint32_t*>(src->data[1]);
        for (int k = 0; k < src->nb_colors; ++k)
            r.palette.push_back(SwapRedBlue(argb[k]));
        for (int row = 0; row < r.h; ++row)
            std::memcpy(&r.bitmap[size_t(row) * r.linesize],
                        src->data[0] + size_t(row) * src->linesize[0], size_t(r.w));
        pic.rects.push_back(std::move(r));
    }
    return pic;
}

namespace {

uint32_t ClampMs(int64_t ms)
{
    return uint32_t(std::clamp<int64_t>(ms, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void SubPictureToAVSubtitle(const SubPicture& pic, AVSubtitle& out)
{
    FreeSubtitleRects(out);
    out.format = 0;
    out.pts = pic.pts == SubPicture::kNoPts ? AV_NOPTS_VALUE : pic.pts;
    out.start_display_time = ClampMs(pic.start_display_time);
    out.end_display_time = ClampMs(pic.end_display_time);
    if (pic.rects.empty())
        return;
    out.rects = static_cast<AVSubtitleRect**>(av_calloc(pic.rects.size(), sizeof(AVSubtitleRect*)));
    if (!out.rects)
        throw std::bad_alloc();
    for (const SubPictureRect& r : pic.rects) {
        if (!r.IsConsistent()) {
            FreeSubtitleRects(out);
            throw Error(QStringLiteral("Invalid subtitle rectangle"));
        }
        auto* dst = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        if (!dst) {
            FreeSubtitleRects(out);
            throw std::bad_alloc();
        }
        out.rects[out.num_rects++] = dst;
        dst->type = SUBTITLE_BITMAP;
        dst->x = r.x;
        dst->y = r.y;
        dst->w = r.w;
        dst->h = r.h;
        dst->flags = pic.forced ? AV_SUBTITLE_FLAG_FORCED : 0;
        // PAL8 always carries a full 256-entry palette; unused entries stay 0.
        const int colours = std::max(r.nb_colors, 4);
        dst->nb_colors = colours;
        dst->linesize[0] = std::max(r.w, 1);
        dst->data[0] = static_cast<uint8_t*>(av_mallocz(size_t(dst->linesize[0]) * std::max(r.h, 1)));
        dst->data[1] = static_cast<uint8_t*>(av_mallocz(256 * sizeof(uint32_t)));
        if (!dst->data[0] || !dst->data[1]) {
            FreeSubtitleRects(out);
            throw std::bad_alloc();
        }
        auto* argb = reinterpret_cast<uint32_t*>(dst->data[1]);
        for (int k = 0; k < r.nb_colors; ++k)
            argb[k] = RGBAToColor32(r.palette[k]);
        for (int row = 0; row < r.h; ++row)
            std::memcpy(dst->data[0] + size_t(row) * dst->linesize[0],
                        &r.bitmap[size_t(row) * r.linesize], size_t(r.w));
    }
}

bool FreeSubtitleRects(AVSubtitle& sub)
{
    const bool had = sub.rects != nullptr;
    if (sub.rects) {
        for (unsigned i = 0; i < sub.num_rects; ++i) {
            AVSubtitleRect* r = sub.rects[i];
            if (!r)
                continue;
            for (auto& plane : r->data)
                av_freep(&plane);
            av_freep(&r->text);
            av_freep(&r->ass);
            av_freep(&sub.rects[i]);
        }
        av_freep(&sub.rects);
    }
    sub.num_rects = 0;
    return had;
}

bool FreeSubtitleRects(SubPicture& pic)
{
    const bool had = !pic.rects.empty();
    pic.rects.clear();
    return had;
}

}  // namespace kf
