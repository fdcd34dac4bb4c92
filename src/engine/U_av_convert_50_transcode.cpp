// The title transcoding loop: decoding side, packet dispatch, gap removal
// and the hand-over of encoded packets to the multiplexer.
#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/title_transcode.h"
#include "input/av_titlesets.h"
#include "model/chapters.h"

namespace kf {

void AvConverter::WriteOutputPacket(const AVPacket& packet, const TMuxPacketInfo& info)
{
    if (!m_titleOutput)
        throw EWriteError(QStringLiteral("No title output is open"));
    m_titleOutput->out.WritePacket(packet, info);
}

int32_t AvConverter::CurrentChapterNumber() const
{
    if (!CurrentTitleset)
        return 1;
    const Tchapter* chapter = CurrentTitleset->Chapters().GetCurrentChapter();
    return chapter ? chapter->Index() + 1 : 1;
}

int64_t AvConverter::StampFrameTicks() const
{
    return CurrentTitleset && !CurrentTitleset->IsPal() ? 3003 : 3600;
}

}  // namespace kf
