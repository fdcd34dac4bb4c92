// Hand-made projects for the window's tests: titlesets over real files of
// known sizes (the loader checks them), with streams, chapters and menu
// entries set by hand.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "foundation/codec_ids.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"

namespace kf::test {

inline constexpr int64_t kSecond = 1'000'000;

// A file of size bytes under folder.
inline QString MakeSizedFile(const QString& folder, const QString& name, qint64 size)
{
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(size, 'x'));
    return path;
}

inline Tinput_file* AddSourceFile(Tinput_titleset& t, const QString& path, int pos, int lane,
                                  int64_t duration, EAVFileType type = AVF_AUDIOVIDEO)
{
    auto* f = static_cast<Tinput_file*>(t.FileSet().AddItem());
    f->Queue_Pos = static_cast<uint16_t>(pos);
    f->Queue_ID = lane;
    f->av_file_type = type;
    f->duration_from_file = duration;
    f->file_name = path;
    f->File_Cluster().LoadFromFileName(path);
    return f;
}

inline Tinput_stream* AddInputStream(Tinput_file* f, int kind, uint32_t codec,
                                     const QString& description, const QString& language = {})
{
    auto* s = static_cast<Tinput_stream*>(f->streams().Add());
    s->st_stream_type = kind;
    s->stream_index = f->streams().Count() - 1;
    s->st_codec_id = codec;
    s->description = description;
    s->language = language;
    if (kind == kStreamKindVideo) {
        s->Width = 720;
        s->Height = 576;
        s->frame_rate = 25;
    } else if (kind == kStreamKindAudio) {
        s->Channels = 2;
        s->samplerate = 48000;
    }
    return s;
}

// A title of one audio-video file (one video and audio streams of the given
// languages) lasting seconds, its file size bytes.
inline Tinput_titleset* AddSimpleTitle(Tinput_titlesets& project, const QString& path,
                                       int64_t seconds,
                                       const QStringList& audioLanguages = {QStringLiteral("eng")})
{
    Tinput_titleset* t = project.AddTitleset();
    t->SetPal(true);
    Tinput_file* f = AddSourceFile(*t, path, 0, 0, seconds * kSecond);
    f->frame_rate = 25;
    f->file_type = QStringLiteral("MPEG-PS");
    AddInputStream(f, kStreamKindVideo, CODEC_ID_MPEG2VIDEO, QStringLiteral("mpeg2video 720x576"));
    for (const QString& language : audioLanguages)
        AddInputStream(f, kStreamKindAudio, CODEC_ID_AC3, QStringLiteral("ac3 48000 Hz stereo"),
                       language);
    t->FileSet().SelectBestVideoStreams();
    t->FileSet().BuildOutputStreams(QString(), QString());
    TImageProcessing defaults;
    t->img_processings().GetOrAdd(0, defaults, false);
    t->SetOutputResolution(ORM_FULL_D1);
    t->Chapters().Setmax_chapters(99);
    t->Chapters().Add();  // the first chapter, at 0
    return t;
}

}  // namespace kf::test

namespace kf::test {

inline TMenu_customizer* AddCustomizer(TMenu_Customizers& list, EMenuLocation location,
                                       EMenuStyle style, EGraphicType type,
                                       const QString& value = {})
{
    TMenu_customizer* c = list.AddItem();
    c->SetLocation(location);
    c->Setmenu_style(style);
    c->Setoriginal_type(type);
    c->Setgfx_type(type);
    if (!value.isEmpty())
        c->SetValue(value);
    return c;
}

// The project the tree's tests show: two titles, the first of two segments
// with a video file each, a dubbed audio file and an SRT file; streams that
// are unsupported, copied, boosted or data; menu texts of the disc and of
// the first title, one of them too long for its box.
inline void BuildTreeProject(Tinput_titlesets& project, const QString& folder)
{
    project.Project_Name = QStringLiteral("Golden");
    project.auto_play = true;
    project.sequential_play = true;
    project.MenuTemplate().TypeSettings.AddItem()->SetName(QStringLiteral("Title"));
    TMenu_customizer* choose = AddCustomizer(project.snaps(), ML_PAGE_TITLE, MNUS_LANGUAGE, GT_TEXT,
                                             QStringLiteral("Choose your language, please, now"));
    choose->SetStyle(QStringLiteral("Title"));
    choose->SetWidth(40);
    choose->SetHeight(10);
    AddCustomizer(project.snaps(), ML_PAGE_BACKGROUND, MNUS_LANGUAGE, GT_BITMAP);
    AddCustomizer(project.snaps(), ML_PAGE_BACKGROUND, MNUS_TITLE, GT_BITMAP,
                  QDir(folder).filePath(QStringLiteral("back.png")));

    Tinput_titleset* t = project.AddTitleset();
    t->SetPal(true);
    t->SetWide(true);
    Tinput_file* a = AddSourceFile(*t, MakeSizedFile(folder, "a.mp4", 100), 0, 0, 40 * kSecond);
    a->file_type = QStringLiteral("MP4");
    a->frame_rate = 25;
    a->aspect_ratio = 16.0 / 9.0;
    AddInputStream(a, kStreamKindVideo, CODEC_ID_H264, QStringLiteral("h264 1280x720"));
    Tinput_stream* boosted =
        AddInputStream(a, kStreamKindAudio, CODEC_ID_AAC, QStringLiteral("aac 48000 Hz stereo"),
                       QStringLiteral("eng"));
    boosted->compress_audio = true;
    boosted->compress_audio_maxgain = 60;
    boosted->Pts_Offset = -20000;
    AddInputStream(a, kStreamKindData, 0, QStringLiteral("bin_data"));
    Tinput_file* b = AddSourceFile(*t, MakeSizedFile(folder, "b.mkv", 100), 1, 0, 50 * kSecond);
    b->file_type = QStringLiteral("Matroska");
    b->frame_rate = 29.97;
    b->aspect_ratio = 4.0 / 3.0;
    AddInputStream(b, kStreamKindVideo, CODEC_ID_MPEG4, QStringLiteral("mpeg4 640x480"));
    // Streams of a lane match by their place in each segment's file.
    AddInputStream(b, kStreamKindAudio, CODEC_ID_AC3, QStringLiteral("ac3 48000 Hz stereo"),
                   QStringLiteral("eng"));
    AddInputStream(b, kStreamKindVideo, 0, QStringLiteral("vp9 320x240"))->Unsupported = true;
    Tinput_file* dub =
        AddSourceFile(*t, MakeSizedFile(folder, "dub.ac3", 100), 0, 1, 40 * kSecond, AVF_AUDIO);
    dub->file_type = QStringLiteral("AC-3");
    AddInputStream(dub, kStreamKindAudio, CODEC_ID_AC3, QStringLiteral("ac3 48000 Hz 5.1"),
                   QStringLiteral("fre"))
        ->Copy = true;
    Tinput_file* srt =
        AddSourceFile(*t, MakeSizedFile(folder, "a.srt", 100), 0, 2, 0, AVF_SUBTITLE);
    srt->file_type = QStringLiteral("SubRip");
    AddInputStream(srt, kStreamKindSubtitle, CODEC_ID_DVD_SUBTITLE, QStringLiteral("Subtitle"),
                   QStringLiteral("eng"));
    srt->TypeSettings().AddItem()->SetName(QStringLiteral("Default"));
    t->FileSet().SelectBestVideoStreams();
    t->FileSet().BuildOutputStreams(QString(), QString());
    TImageProcessing defaults;
    t->img_processings().GetOrAdd(0, defaults, false)->deinterleave_method = IDM_FFMPEG;
    TImageProcessing* user = t->img_processings().GetOrAdd(1, defaults, false);
    user->padding_method = IPM_USER;
    user->crop_left = 8;
    user->crop_right = 8;
    user->pad_top = 72;
    user->pad_bottom = 72;
    t->SetOutputResolution(ORM_FULL_D1);
    t->Chapters().Setmax_chapters(99);
    auto* first = static_cast<Tchapter*>(t->Chapters().Add());
    first->SetText_label(QStringLiteral("Chapter #<c>"));
    first->have_text = true;
    auto* second = static_cast<Tchapter*>(t->Chapters().Add());
    second->Setstart_pts(75 * kSecond);
    second->SetText_label(QStringLiteral("A chapter title far too long for its little box"));
    second->text_style = QStringLiteral("Title");
    second->text_width = 60;
    second->text_height = 12;
    second->have_text = true;
    second->have_bg = true;
    second->Setcust_action(SNAPACTION_DELETE);
    t->title_menu().SetText_label(QStringLiteral("Holiday"));
    t->title_menu().have_text = true;
    t->title_menu().have_bg = true;
    AddCustomizer(t->snaps(), ML_PAGE_TITLE, MNUS_ROOT, GT_TEXT, QStringLiteral("Our trip"));
    AddCustomizer(t->snaps(), ML_PAGE_BACKGROUND, MNUS_ROOT, GT_VIDEO);

    Tinput_titleset* t2 = AddSimpleTitle(project, MakeSizedFile(folder, "c.avi", 100), 20, {});
    t2->FileSet().GetItem(0)->file_type = QStringLiteral("AVI");
    project.CheckTextOverflow();
}

}  // namespace kf::test
