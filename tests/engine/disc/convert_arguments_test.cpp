// kf_convert's command line: how sources group into titles, where
// subtitle files go, and the mistakes it refuses.
#include <gtest/gtest.h>

#include "convert_session.h"

namespace kf {
namespace {

// Feeds literal argument lists to ParseConvertArguments and checks either the ConvertRequest it
// fills or the refusal text it returns. The table test folds each parsed title into one string
// through Describe, so grouping, subtitle placement and order compare as a plain list. The second
// test reads one request twice, first untouched for its defaults, then after a parse that sets
// many options at once.
struct ArgsRow {
    const char* what;
    // The arguments alone, with no program name in front.
    QStringList args;
    // Titles as "source+source|subtitle+subtitle"; empty when refused.
    QStringList titles;
    // Read only when the parse fails, so rows that expect success leave it empty.
    const char* error;  // part of the refusal
};

QString Describe(const ConvertTitle& t)
{
    // The bar is written even without subtitles: a lone source gives "a.mp4|", a grouped pair
    // "a.mp4+b.mp4|".
    return t.sources.join('+') + '|' + t.subtitles.join('+');
}

TEST(ConvertArguments, GroupingAndRefusals)
{
    // An empty title list marks a refusal, so a row that should parse must list at least one
    // title. The two size rows pin the limit from both sides: 30 is refused, 31 accepted.
    const ArgsRow rows[] = {
        {"one title per source", {"--out", "o", "a.mp4", "b.mp4"}, {"a.mp4|", "b.mp4|"}, ""},
        {"--title groups the files up to the next option",
         {"--title", "a.mp4", "b.mp4", "--out", "o", "c.mp4"},
         {"a.mp4+b.mp4|", "c.mp4|"},
         ""},
        {"subtitles go to the title named last",
         {"a.mp4", "--subtitle", "a.srt", "b.mp4", "--subtitle", "b.srt", "--out", "o"},
         {"a.mp4|a.srt", "b.mp4|b.srt"},
         ""},
        {"a subtitle before any source goes to the first title",
         {"--subtitle", "x.srt", "--out", "o", "a.mp4", "--subtitle", "a.srt"},
         {"a.mp4|x.srt+a.srt"},
         ""},
        {"no --out", {"a.mp4"}, {}, "--out is missing"},
        {"no source", {"--out", "o"}, {}, "no source"},
        {"empty --title", {"--title", "--out", "o", "a.mp4"}, {}, "--title names no file"},
        {"value missing", {"--out", "o", "a.mp4", "--size"}, {}, "--size needs a value"},
        {"size inside the reserve", {"--size", "30", "--out", "o", "a.mp4"}, {}, "--size"},
        {"smallest size", {"--size", "31", "--out", "o", "a.mp4"}, {"a.mp4|"}, ""},
        {"unknown deinterlacing", {"--deinterlace", "yes", "--out", "o", "a.mp4"}, {},
         "--deinterlace wants auto, on or off"},
        {"unknown resolution", {"--resolution", "d1", "--out", "o", "a.mp4"}, {},
         "--resolution wants full-d1"},
        {"unknown scaler", {"--scaler", "cubic", "--out", "o", "a.mp4"}, {}, "--scaler wants"},
        {"chapter period of zero", {"--chapters-every", "0", "--out", "o", "a.mp4"}, {},
         "--chapters-every"},
        {"template and no menu", {"--template", "x", "--no-menu", "--out", "o", "a.mp4"}, {},
         "exclude each other"},
        {"unknown option", {"--fast", "--out", "o", "a.mp4"}, {}, "unknown option --fast"},
        {"unknown text fit", {"--text-fit", "shrink", "--out", "o", "a.mp4"}, {}, "--text-fit"},
    };
    for (const ArgsRow& r : rows) {
        SCOPED_TRACE(r.what);
        // Fresh for each row, so no title or option carries over from the row before.
        ConvertRequest request;
        QString error;
        const bool ok = ParseConvertArguments(r.args, request, error);
        EXPECT_EQ(ok, !r.titles.isEmpty()) << error.toStdString();
        // Branches on the actual outcome, not the expected one: a row accepted by mistake goes on
        // to show the titles it produced.
        if (!ok) {
            EXPECT_TRUE(error.contains(QLatin1String(r.error))) << error.toStdString();
            continue;
        }
        QStringList got;
        for (const ConvertTitle& t : request.titles)
            got << Describe(t);
        EXPECT_EQ(got, r.titles);
    }
}

TEST(ConvertArguments, Options)
{
    ConvertRequest r;
    QString error;
    EXPECT_EQ(r.textFit, MTR_REDUCE);  // the window's default answer
    EXPECT_FALSE(r.acceptLowQuality);
    // Unset: the settings' defaults.
    EXPECT_FALSE(r.scaler || r.deinterlace || r.resolution);
    // Fatal on refusal, since the fields checked below would then mean nothing.
    ASSERT_TRUE(ParseConvertArguments({"--ntsc", "--size", "4400", "--chapters-every", "2.5",
                                       "--no-menu", "--overwrite", "--text-fit", "crop",
                                       "--accept-low-quality", "--scaler", "lanczos",
                                       "--deinterlace", "off", "--resolution", "half-d1",
                                       "--out", "o", "a.mp4"},
                                      r, error))
        << error.toStdString();
    EXPECT_EQ(r.standard, ConvertRequest::Standard::Ntsc);
    EXPECT_EQ(r.sizeMiB, 4400);
    // Held in microseconds: 2.5 s * 1000000 = 2500000, so the fraction must survive the parse.
    EXPECT_EQ(r.chapterPeriod, 2500000);
    EXPECT_TRUE(r.noMenu);
    EXPECT_TRUE(r.overwrite);
    EXPECT_EQ(r.textFit, MTR_CROP);
    EXPECT_TRUE(r.acceptLowQuality);
    EXPECT_EQ(r.outFolder, QStringLiteral("o"));
    EXPECT_EQ(r.scaler, IRM_LANCZOS);
    // "off" is a choice of its own, distinct from the unset state checked before the parse.
    EXPECT_EQ(r.deinterlace, IDM_NONE);
    EXPECT_EQ(r.resolution, ORM_HALF_D1);
}

}  // namespace
}  // namespace kf
