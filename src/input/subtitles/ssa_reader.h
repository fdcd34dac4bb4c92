// SubStation Alpha scripts (.ssa, .ass): every style becomes a text style
// and a stream of its own, every dialogue line an event of its style's
// stream. Also reads a codec's script header and single event packets for
// the SSA decoder.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "input/subtitles/srt_reader.h"
#include "text/type_setting.h"

namespace kf {

// A script section as a table: the fields of its "Format:" line and a
// column of values per field, row r of every column from the r-th line.
class TSSASection {
public:
    bool FormatKnown = false;
    QStringList Names;                 // field names, compared without case
    std::vector<QStringList> Columns;  // one per name

    void Clear();
    // The format line first, data lines after it; false for a refused line.
    bool ParseLine(const QString& line);
    // The number of fields of a "Format:" line, else 0.
    int ParseFormatLine(const QString& line);
    // "Key: v1, v2, ..., rest": a line with fewer values than fields is
    // refused whole, so rows stay aligned.
    bool ParseDataLine(const QString& line);
    // The layout of an event in a codec packet: no key, no times.
    void SetBlockEventFormat();
    // One packet event line as row 0 (only with a known format).
    bool ParseBlockLine(const QString& line);
    int RowCount() const;

    int FieldIndex(const QString& name) const;
    bool HasField(const QString& name) const { return FieldIndex(name) >= 0; }
    QString GetField(const QString& name, int row) const;
    // "&H" hexadecimal or decimal; 0 when it does not convert.
    int64_t GetInt(const QString& name, int row) const;
    // 0xAABBGGRR with alpha 0 opaque, as 0xAARRGGBB with alpha 255 opaque.
    TColor32 GetColour(const QString& name, int row) const;
    double GetFloat(const QString& name, int row) const;
    bool GetBool(const QString& name, int row) const;
    // h:mm:ss.cc (any number of hour digits) as a fraction of a day / in
    // milliseconds; ok false (and 0) when it does not parse.
    double GetTime(const QString& name, int row, bool* ok = nullptr) const;
    int64_t GetTimeMs(const QString& name, int row, bool* ok = nullptr) const;

private:
    bool SplitValues(const QString& text, int first, QStringList& values) const;
};

// "h:mm:ss.cc" in ms; false when it is no such time.
bool ParseSsaTime(const QString& text, int64_t& ms);
// A Windows character-set number ("Encoding") as a code page; 0 for the
// default and unknown sets.
uint32_t SsaCharsetCodePage(int64_t charset);

class TSSaSubtitleFile : public TSrtSubtitleFile {
public:
    TSSaSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList);
    ~TSSaSubtitleFile() override;

    TSSASection& Styles() { return *m_styles; }
    TSSASection& Events() { return *m_events; }
    QString title;
    QString script_credit;
    QString script_type;
    bool collisions_normal = true;
    int32_t play_depth = 0;
    int32_t wrap_style = -1;
    float timer = 100.0f;

    bool Load() override;
    // Events of the streams in use; one start and style make one picture.
    bool ReadFrames(TSubtitleFrameList* frameList) override;

    // Kind of a trimmed script line: 1 skip, 2 script info, 3 styles,
    // 4 events, 5 fonts, 6 graphics, 0 anything else.
    static int ClassifySection(const QString& line);
    void UseBlockEventFormat();
    // Reads one event of a codec packet into event; false (counted) when
    // the line is no such event.
    bool ParseEventLine(const QString& line, TTextSubtitleFrame& event);

    QString ClassName() const override { return QStringLiteral("TSSaSubtitleFile"); }

private:
    struct EventRef {
        int row;
        TTypeSettingEntry* style;
        Tinput_stream* stream;
        int streamNumber;
        int64_t start, end;
    };
    // The dialogue rows whose times and stream are sound; others are counted.
    std::vector<EventRef> EventRows();
    void FillStyle(TTypeSettingEntry& entry, int row);
    // Text of the script as read: 8-bit scripts keep one character per byte.
    QString Decoded(const QString& text) const;
    std::unique_ptr<TTextSubtitleFrame> MakeEvent(const EventRef& ref, const QString& styleName);

    std::unique_ptr<TSSASection> m_styles;
    std::unique_ptr<TSSASection> m_events;
    bool m_unicode = false;
    bool m_legacyStyles = false;  // "[V4 Styles]": old alignment numbers
};

}  // namespace kf
