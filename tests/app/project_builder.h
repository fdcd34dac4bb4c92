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

inline Tinput_stream* AddInputStream(Tinput_file* f, int kind, uint32_t codec, const QString& description,
                                     const QString& language = {})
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
inline Tinput_titleset* AddSimpleTitle(Tinput_titlesets& project, const QString& path, int64_t seconds,
                                       const QStringList& audioLanguages = {QStringLiteral("eng")})
{
    Tinput_titleset* t = project.AddTitleset();
    t->SetPal(true);
    Tinput_file* f = AddSourceFile(*t, path, 0, 0, seconds * kSecond);
    f->frame_rate = 25;
    f->file_type = QStringLiteral("MPEG-PS");
    AddInputStream(f, kStreamKindVideo, CODEC_ID_MPEG2VIDEO, QStringLiteral("mpeg2video 720x576"));
    for (const QString& language : audioLanguages)
        AddInputStream(f, kStreamKindAudio, CODEC_ID_AC3, QStringLiteral("ac3 48000 Hz stereo"), language);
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
