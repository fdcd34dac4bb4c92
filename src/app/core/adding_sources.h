// The steps that turn a probed source into a title of the project, and the
// menu template's steps for the project and its titles. Widget-free: the
// window passes its settings' values, kf_convert its options, and both get
// the same project.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "foundation/log.h"
#include "model/disc_limits.h"
#include "model/image_processing.h"

namespace kf {

class TAbstractSubtitleFile;
class TAv_input_file;
class TBase_av_file;
class TMenu_Template;
class TTypeSettingList;
class Tinput_file;
class Tinput_titleset;
class Tinput_titlesets;

enum e_video_standard : int32_t { vs_automatic, vs_forcepal, vs_forcentsc };
enum e_tv_screen : int32_t { tvs_automatic, tvs_forcefull, tvs_forcewide };

// The settings' values the steps read, under the settings' names.
struct TSourceDefaults {
    bool Aud_Compressor = false;
    int32_t Aud_Compressor_MaxGain = 8;
    // Picture settings a new segment starts with; null: the model's defaults.
    const TImageProcessing* img_processing = nullptr;
    e_video_standard TvFmt_Video_Standard = vs_automatic;
    bool TvFmt_Constant_video_Standard = true;
    e_tv_screen TvFmt_TV_Screen = tvs_automatic;
    bool TvFmt_Constant_TV_Screen = false;
    EOutputResolutionMode img_output_resolution = ORM_FULL_D1;
    // ISO 639 codes as the settings keep them (two letters); empty: none.
    QString Aud_default_language;
    QString Stt_default_language;
    bool Stt_auto_select_on_dvd = true;
    // Styles merged into SubRip and SubStation files; null: none.
    const TTypeSettingList* Stt_TypeSettings = nullptr;
    bool Chap_AutoInsertChapter = true;
    int64_t Chap_Duration_Ms = 300000;  // period of automatic chapters
    bool Chap_dont_insert_in_small_segments = true;
    int64_t Chap_Minimum_Segment_Duration_Ms = 900000;
    QString Chap_name_format = QStringLiteral("Chapter #<c>");
    // Subtitle files beside a video, named after it, join its title.
    bool Companion_subtitles = true;
};

// Where the steps' warnings go (the format is the English text); may be empty.
using TStepLog = TLogFmtEvent;

// The probed file as a new file of the titleset at lane and segment
// position, with the defaults: audio compression, for a video its chapter
// at the old end, companion subtitles, chapters, picture settings, for the
// titleset's only file the standard, screen, best video streams and output
// resolution; output streams, menu label and default streams.
Tinput_file* AttachInputFile(Tinput_titleset& titleset, const TAv_input_file& probe, int lane,
                             int position, const TSourceDefaults& defaults,
                             const TStepLog& log = {});

// Chapter names, period and limit; the automatic chapters within the title.
void SetupTitlesetChapters(Tinput_titleset& titleset, const TSourceDefaults& defaults,
                           const TStepLog& log = {});

// Output streams rebuilt with the default languages, and the default streams marked.
void RebuildOutputStreams(Tinput_titleset& titleset, const TSourceDefaults& defaults);

// The subtitle files in the video's folder whose names start with its base
// name (any case); answers how many were added.
int AddCompanionSubtitles(Tinput_file& video, const TSourceDefaults& defaults,
                          const TStepLog& log = {});

// Loads name as a subtitle file and adds it to the video's titleset in a new
// lane at the video's position. Null when it is no subtitle format (silent)
// or does not load (a warning), or the lane rule refuses it.
Tinput_file* AddSubtitleFile(Tinput_file& video, const QString& name,
                             const TSourceDefaults& defaults, const TStepLog& log = {});

// A lane continues only with a subtitle file of as many streams; null when refused.
Tinput_file* AttachSubtitleFile(Tinput_titleset& titleset, const TAbstractSubtitleFile& subtitle,
                                int lane, int position, const TSourceDefaults& defaults);

// The title sets a DVD stands for when it is given as a source: the folder
// holding VIDEO_TS, the VIDEO_TS folder or its VIDEO_TS.IFO (names in any
// case). Their IFO files in title-set order; empty when given is none of
// these (a plain file or folder) or the DVD holds no title set. A set whose
// IFO is damaged is given by its BUP when that one is whole; damage names
// the sets neither of whose files can be read, or what keeps a folder with a
// VIDEO_TS folder from being a DVD (empty when nothing is wrong).
QStringList DvdTitleSetSources(const QString& given, QString* damage = nullptr);

// The file a title set is read from: given (a title set's or the video
// manager's IFO or BUP) when it is whole, else its whole other copy; empty,
// with damage naming what is wrong with both, when neither is. Any other
// name is its own answer.
QString DvdTitleSetFile(const QString& given, QString* damage = nullptr);

// The menu label of a title from its first file's name: the base name, else
// for a DVD title set the folder's (or the disc's) name, else "DVD Titleset".
QString TitleLabelFromFile(const QString& fileName);

// The project's template steps once the template is in place: its locale
// and file, the disc-level pages' customizers, the page titles showing the
// project name.
void SetupProjectMenus(Tinput_titlesets& project, int32_t lcid);

// A title's template steps: chapters and title-menu entry from the
// template, its pages' customizers, the entry's text style, the default
// texts (menuDefaults as the settings keep them), then the overflow check
// of the whole project.
void SetupTitlesetMenus(Tinput_titleset& titleset, const QStringList& menuDefaults);

// The default texts of menu buttons, in the settings' order.
const QStringList& DefaultMenuButtonTexts();
// Gives the titleset's text buttons the default texts: the root menu's page
// title gets the title menu's label, the rest the texts given. A text the
// list lacks leaves its buttons alone.
void ApplyMenuDefaultTexts(const QStringList& texts, Tinput_titleset& titleset);

}  // namespace kf
