// VobSub (.idx + .sub): an index of settings, streams and timed positions,
// and a data file of DVD program-stream packs holding ready sub-picture units.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "foundation/U_FileCluster.h"
#include "input/subtitles/subtitle_file.h"

namespace kf {

class TSubIdxSubtitleFile : public TAbstractSubtitleFile {
public:
    TSubIdxSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList);
    ~TSubIdxSubtitleFile() override;

    int32_t ScaleX = 0;
    int32_t ScaleY = 0;
    int32_t OriginX = 0;
    int32_t OriginY = 0;
    uint8_t Alpha = 255;
    bool Smooth = true;
    int32_t FadeIn = 50;
    int32_t FadeOut = 50;
    int64_t TimeOffset = 0;  // ms
    bool ForcedOnly = false;
    std::array<uint32_t, 16> PaletteColours{};  // RGBA, red lowest
    bool CustomColoursOn = false;
    std::array<uint8_t, 4> ColourSwitches{};
    std::array<uint32_t, 4> CustomColours{};  // RGBA
    int32_t LanguageIndex = 0;
    Tinput_stream* CurrentStream = nullptr;  // not owned

    void Clear() override;
    bool Load() override;
    // Both files of the pair hold data.
    bool SourceExists() const override;
    // The ".idx" and the ".sub" of a pair are one source.
    bool IsSameSource(const QString& name) const override;

    // Reads the unit of an event from the open data file; false when it is
    // missing, damaged or refused.
    bool ReadSpu(TSubIdxSubtitleFrame& frame);

    QString ClassName() const override { return QStringLiteral("TSubIdxSubtitleFile"); }

    // The pair's file names.
    QString IdxName() const;
    QString SubName() const;

private:
    void HandleLine(const QString& line, int lineNumber);
    void ReadColours(const QString& value, uint32_t* colours, int count);
    void AddStream(const QString& value);
    void AddEvent(const QString& value, int lineNumber);

    std::unique_ptr<TWFileStream> m_dataFile;
};

// An index time: h:m:s:ms, or a plain number of milliseconds.
int64_t VobSubTime(const QString& value);

}  // namespace kf
