#include "app/core/source_defaults.h"

#include <QFileInfo>
#include <algorithm>

#include "app/core/U_ReelforgeSettings.h"
#include "model/titlesets.h"

namespace kf {

TSourceDefaults SourceDefaultsFrom(const TReelforgeSettings& s)
{
    TSourceDefaults d;
    d.Aud_Compressor = s.Aud_Compressor;
    d.Aud_Compressor_MaxGain = s.Aud_Compressor_MaxGain;
    d.img_processing = &s.img_processing();
    d.TvFmt_Video_Standard = s.TvFmt_Video_Standard;
    d.TvFmt_Constant_video_Standard = s.TvFmt_Constant_video_Standard;
    d.TvFmt_TV_Screen = s.TvFmt_TV_Screen;
    d.TvFmt_Constant_TV_Screen = s.TvFmt_Constant_TV_Screen;
    d.img_output_resolution = s.img_output_resolution;
    d.Aud_default_language = s.Aud_default_language;
    d.Stt_default_language = s.Stt_default_language;
    d.Stt_auto_select_on_dvd = s.Stt_auto_select_on_dvd;
    d.Stt_TypeSettings = &s.Stt_TypeSettings();
    d.Chap_AutoInsertChapter = s.Chap_AutoInsertChapter;
    d.Chap_Duration_Ms = s.Chap_Duration_Ms();
    d.Chap_dont_insert_in_small_segments = s.Chap_dont_insert_in_small_segments;
    d.Chap_Minimum_Segment_Duration_Ms = s.Chap_Minimum_Segment_Duration_Ms;
    d.Chap_name_format = s.Chap_name_format;
    d.Companion_subtitles = true;
    return d;
}

void ApplyNewProjectDefaults(Tinput_titlesets& project, const TReelforgeSettings& s,
                             const QString& firstSource)
{
    project.auto_play = s.Auth_Auto_Start;
    project.loop_playback = s.Auth_Loop_Playback;
    project.sequential_play = s.Auth_Sequential_Playback;
    project.direct_tt_play = s.Auth_direct_tt_play;
    project.Project_Name = s.Gen_Default_Project_Name.isEmpty() ? QFileInfo(firstSource).fileName()
                                                                : s.Gen_Default_Project_Name;
}

TConversionOptions ConversionOptionsFrom(const TReelforgeSettings& s)
{
    TConversionOptions options;
    options.targetMiB = s.Enc_target_size;
    options.includeOriginals = s.Burn_AddOriginalFilesToDvd;
    // A damaged settings file may hold 0: the divisor stays in the encoder's range.
    options.quality = std::clamp(s.Enc_video_qmin, kQualityMin, kQualityMax);
    options.engineLog = s.enc_Log_Engine_Messages;
    options.noGapFix = s.Aud_no_fix_gaps;
    return options;
}

}  // namespace kf
