// SubRip (.srt): numbered blocks of a time line and text lines. One stream;
// the text keeps its tags for the styled-text parser.
#pragma once

#include "input/subtitles/subtitle_file.h"

namespace kf {

class TSubtitleTextLines;

class TSrtSubtitleFile : public TAbstractSubtitleFile {
public:
    TSrtSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList);

    void Clear() override;
    bool Load() override;

    // One event of a block: its text lines [first, last) of text and the
    // times in ms. Overlong or reversed times are cut and counted.
    void AddTextFrame(const TSubtitleTextLines& text, int first, int last, int64_t start, int64_t end);

    QString ClassName() const override { return QStringLiteral("TSrtSubtitleFile"); }

protected:
    // Stream 0 of the file, made when the list is empty.
    Tinput_stream* SetUpStream();
};

// "h:mm:ss,zzz" (or with '.' before the milliseconds) in ms; false when the
// text is no such time.
bool ParseSrtTime(QStringView text, int64_t& ms);
// The two times of a time line "start --> end"; false when it is none.
bool ParseSrtTimeLine(QStringView line, int64_t& start, int64_t& end);

}  // namespace kf
