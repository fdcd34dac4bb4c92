#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "platform/graphics/qt_text_engine.h"
#include "platform/key_store.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "text/type_setting.h"

using namespace kf;

namespace {

const QString kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Every stored key of an entry as text, nested font keys included.
QStringList KeysOf(const TTypeSettingEntry& e)
{
    QStringList out;
    for (const PropertyDef& d : TTypeSettingEntry::Table().Defs()) {
        if (d.kind == PropKind::Object) {
            for (const PropertyDef& f : TFont::Table().Defs())
                out << d.name + "." + f.name + "=" +
                           FormatPropertyValue(f, f.get(e.Font()), {});
            continue;
        }
        out << d.name + "=" + FormatPropertyValue(d, d.get(e), {});
    }
    return out;
}

TEST(TypeSettingEntry, DefaultsAndUniqueNames)
{
    TTypeSettingEntry loose;
    EXPECT_EQ(loose.Name(), "Default");
    EXPECT_FALSE(loose.Bitmap32Renderer());

    TTypeSettingList subs(TSU_SUBTITLE);
    TTypeSettingEntry* first = subs.AddItem();
    EXPECT_EQ(first->Name(), "Default");
    EXPECT_TRUE(first->Bitmap32Renderer());
    EXPECT_EQ(first->RenderResX(), 720);
    EXPECT_EQ(first->RenderResY(), 576);
    EXPECT_EQ(first->Font().Name(), "Tahoma");
    EXPECT_EQ(first->Font().Size(), 18);
    EXPECT_EQ(first->Font().Height(), -24);
    EXPECT_EQ(first->Font().Style(), FontStyleBit(fsBold));
    EXPECT_EQ(first->TextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(first->ShadowColor(), 0x7F000000u);
    EXPECT_EQ(first->Align(), STTA_BOTTOM_CENTER);
    EXPECT_EQ(first->ShadowAlign(), STTA_BOTTOM_RIGHT);
    EXPECT_EQ(first->LineBreak(), 80);
    EXPECT_EQ(first->ShadowSharpness(), 1);
    EXPECT_TRUE(first->FullConnexity());
    EXPECT_FALSE(first->Modified());
    EXPECT_EQ(subs.AddItem()->Name(), "style #2");

    TTypeSettingList menus(TSU_VIDEO);
    menus.AddItem();
    menus.AddItem()->SetName("STYLE #2");
    EXPECT_FALSE(menus.GetItem(0)->Bitmap32Renderer());
    // Count is 3 now: "style #3" is free.
    EXPECT_EQ(menus.AddItem()->Name(), "style #3");
    menus.GetItem(2)->SetName("Style #4");
    menus.Delete(0);
    // Count 3 again, "style #3" gone; "style #4" taken in another case.
    menus.GetItem(0)->SetName("style #3");
    EXPECT_EQ(menus.AddItem()->Name(), "style #5");
}

TEST(TypeSettingEntry, SetRenderResRescalesAndSaturates)
{
    struct Case {
        const char* what;
        uint16_t x, y;
        std::function<void(TTypeSettingEntry&)> prepare;
        std::function<void(const TTypeSettingEntry&)> check;
    };
    const Case cases[] = {
        {"352x288", 352, 288, nullptr,
         [](const TTypeSettingEntry& e) {
             EXPECT_EQ(e.LeftMargin(), 37);
             EXPECT_EQ(e.RightMargin(), 37);
             EXPECT_EQ(e.VertMargin(), 31);
             EXPECT_EQ(e.Font().Height(), -12);
             EXPECT_EQ(e.ScaleX(), 49);
             EXPECT_EQ(e.ScaleY(), 50);
             EXPECT_EQ(e.OutlineSize(), 1);   // 2 x 0.489: the horizontal ratio
             EXPECT_EQ(e.ShadowOffset(), 1);
             EXPECT_FLOAT_EQ(e.LastScaleX(), 352.0f / 720.0f);
             EXPECT_FLOAT_EQ(e.LastScaleY(), 0.5f);
             EXPECT_EQ(e.RenderResX(), 352);
             EXPECT_EQ(e.RenderResY(), 288);
         }},
        {"0x576 changes nothing", 0, 576, nullptr,
         [](const TTypeSettingEntry& e) {
             EXPECT_EQ(e.LeftMargin(), 75);
             EXPECT_EQ(e.VertMargin(), 62);
             EXPECT_EQ(e.Font().Height(), -24);
             EXPECT_EQ(e.RenderResX(), 720);
             EXPECT_FLOAT_EQ(e.LastScaleX(), 1.0f);
         }},
        {"half to even", 360, 288,
         [](TTypeSettingEntry& e) {
             e.SetLeftMargin(5);
             e.SetRightMargin(7);
             e.SetVertMargin(5);
         },
         [](const TTypeSettingEntry& e) {
             EXPECT_EQ(e.LeftMargin(), 2);
             EXPECT_EQ(e.RightMargin(), 4);
             EXPECT_EQ(e.VertMargin(), 2);
         }},
        {"from an unset frame only stores", 1920, 1080,
         [](TTypeSettingEntry& e) {
             e.SetRenderResX(0);
             e.SetRenderResY(0);
         },
         [](const TTypeSettingEntry& e) {
             EXPECT_EQ(e.LeftMargin(), 75);
             EXPECT_EQ(e.RenderResX(), 1920);
             EXPECT_EQ(e.RenderResY(), 1080);
             EXPECT_FLOAT_EQ(e.LastScaleY(), 1.0f);
         }},
        {"saturates", 65535, 65535,
         [](TTypeSettingEntry& e) {
             e.SetCharSpacing(200);
             e.SetLineSpacing(3);
             e.SetLeftMargin(60000);
             e.SetScaleY(1000);
             TFont f = TFont();
             f.Assign(e.Font());
             f.SetHeight(-2000000000);
             e.SetFont(f);
         },
         [](const TTypeSettingEntry& e) {
             EXPECT_EQ(e.CharSpacing(), 255);
             EXPECT_EQ(e.LineSpacing(), 255);
             EXPECT_EQ(e.LeftMargin(), 65535);
             EXPECT_EQ(e.ScaleY(), 65535);
             EXPECT_EQ(e.Font().Height(), std::numeric_limits<int>::min());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTypeSettingEntry e;
        if (c.prepare)
            c.prepare(e);
        e.SetModified(false);
        e.SetRenderRes(c.x, c.y);
        c.check(e);
        EXPECT_FALSE(e.Modified());
    }
}

TEST(TypeSettingEntry, SettersAndTheirSideEffects)
{
    TTypeSettingEntry e;
    e.SetCodePage(1256);
    EXPECT_TRUE(e.RTLReadingOrder());
    EXPECT_TRUE(e.Modified());
    e.SetCodePage(1252);
    EXPECT_FALSE(e.RTLReadingOrder());
    e.SetCodePage(1255);
    e.SetCodePage(65002);  // not in the table
    EXPECT_FALSE(e.RTLReadingOrder());
    e.SetCodePage(0x10000 + 1255);  // only the low 16 bits count
    EXPECT_TRUE(e.RTLReadingOrder());

    e.SetTextColor(0x80FFFFFF);
    TFont red;
    red.SetColor(clRed);
    e.SetFont(red);
    EXPECT_EQ(e.TextColor(), 0x80FF0000u);
    TFont system;
    system.SetColor(clWindowText);
    e.SetFont(&system);
    EXPECT_EQ(e.TextColor(), 0x80000000u);
    e.SetFont(nullptr);
    EXPECT_EQ(e.TextColor(), 0x80000000u);

    e.SetWrapStyle(WS_BOTTOM_WIDER);
    e.SetWrapStyle(E_Wrap_Style(5));
    EXPECT_EQ(e.WrapStyle(), WS_BOTTOM_WIDER);

    e.SetModified(false);
    e.SetLeftMargin(e.LeftMargin());
    EXPECT_FALSE(e.Modified());
    e.SetLeftMargin(1);
    EXPECT_TRUE(e.Modified());
    e.SetLeftMargin(75);
    EXPECT_TRUE(e.Modified());  // stays raised
}

TEST(TypeSettingEntry, NearestPaletteColorPrefersOpacity)
{
    TTypeSettingEntry e;
    e.SetTextColor(0xFFFFFFFF);
    e.SetOutlineColor(0xFF000000);
    e.SetShadowColor(0x7F000000);
    e.SetBackGroundColor(0x00000000);
    EXPECT_EQ(e.NearestPaletteColor(0xF0202020), 0xFF000000u);
    EXPECT_EQ(e.NearestPaletteColor(0x10FFFFFF), 0x00000000u);  // alpha wins over colour
    EXPECT_EQ(e.NearestPaletteColor(0x80FFFFFF), 0x7F000000u);
    e.SetOutlineColor(0xFFFFFFFF);  // a tie keeps the earlier candidate
    EXPECT_EQ(e.NearestPaletteColor(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(ColorDistance(0xFF000000, 0x00FFFFFF), (255u * 255u << 16) + 3u * 255u * 255u);
}

TEST(TypeSettingList, FindStyleLooksUpAndMarksTheDefault)
{
    TTypeSettingList empty;
    TTypeSettingEntry& made = empty.FindStyle("Any");
    EXPECT_EQ(empty.Count(), 1);
    EXPECT_EQ(made.Name(), "Default");
    EXPECT_TRUE(made.Default_style());

    TTypeSettingList one;
    one.AddItem()->SetName("Only");
    EXPECT_EQ(&one.FindStyle("other"), one.GetItem(0));
    EXPECT_TRUE(one.GetItem(0)->Default_style());

    TTypeSettingList two;
    two.AddItem()->SetName("A");
    two.AddItem()->SetName("B");
    EXPECT_EQ(&two.FindStyle("B"), two.GetItem(1));
    EXPECT_FALSE(two.GetItem(0)->Default_style());
    EXPECT_FALSE(two.GetItem(1)->Default_style());
    EXPECT_EQ(&two.FindStyle("C"), two.GetItem(0));
    EXPECT_TRUE(two.GetItem(0)->Default_style());
    two.GetItem(1)->SetDefault_style(true);
    EXPECT_FALSE(two.GetItem(0)->Default_style());
    EXPECT_EQ(&two.FindStyle("C"), two.GetItem(1));

    // Case and duplicates: the highest index wins; case only without casesensitive.
    two.AddItem()->SetName("a");
    int index = -1;
    EXPECT_TRUE(two.IndexOfName("A", index));
    EXPECT_EQ(index, 0);
    two.Setcasesensitive(false);
    EXPECT_TRUE(two.IndexOfName("A", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(two.FindByName("none"), nullptr);
}

TEST(TypeSettingList, MergeAddsAndOverwritesOnlyWhenAsked)
{
    TTypeSettingList mine, theirs;
    mine.AddItem()->SetName("Shared");
    mine.GetItem(0)->SetLeftMargin(1);
    theirs.AddItem()->SetName("Shared");
    theirs.GetItem(0)->SetLeftMargin(2);
    theirs.AddItem()->SetName("New");
    theirs.GetItem(1)->SetAngle(450);

    mine.Merge(theirs, false);
    ASSERT_EQ(mine.Count(), 2);
    EXPECT_EQ(mine.GetItem(0)->LeftMargin(), 1);
    EXPECT_EQ(mine.GetItem(1)->Name(), "New");
    EXPECT_EQ(mine.GetItem(1)->Angle(), 450);

    mine.Merge(theirs, true);
    EXPECT_EQ(mine.Count(), 2);
    EXPECT_EQ(mine.GetItem(0)->LeftMargin(), 2);
}

TEST(CodePages, RightToLeftTable)
{
    const uint32_t rtl[] = {708,   709,   710,   720,   862,   864,   1255,  1256,
                            10004, 10005, 20420, 20424, 20838, 28596, 28598, 38598};
    for (uint32_t cp : rtl)
        EXPECT_TRUE(CodePageIsRightToLeft(cp)) << cp;
    for (uint32_t cp : {0u, 37u, 437u, 1250u, 1252u, 1257u, 20866u, 28591u, 65001u, 65002u, 711u})
        EXPECT_FALSE(CodePageIsRightToLeft(cp)) << cp;
}

// ---- stored form ----

void MakeUnusual(TTypeSettingEntry& e)
{
    e.SetName(QString::fromUtf8("Ünusual = ;style"));
    e.SetRenderResX(704);
    e.SetRenderResY(480);
    e.SetBitmap32Renderer(false);
    TFont f;
    f.SetName("DejaVu Serif");
    f.SetHeight(-26);  // its size (20) gives -27: the height must survive
    f.SetStyle(FontStyleBit(fsItalic) | FontStyleBit(fsStrikeOut));
    f.SetPitch(fpFixed);
    f.SetCharset(178);
    f.SetColor(0x00336699);
    e.SetFont(f);
    e.Setfont_file("/nonexistent/font.ttf");
    e.SetCodePage(1256);
    e.SetRTLReadingOrder(false);  // stored after CodePage: must win
    e.SetBackGroundColor(0x12345678);
    e.SetOutlineColor(0x80FF0000);
    e.SetShadowColor(0xFE00FF00);
    e.SetTextColor(0x01020304);   // stored after Font: must win
    e.SetLeftMargin(11);
    e.SetRightMargin(65535);
    e.SetVertMargin(13);
    e.SetAlign(STTA_TOPRIGHT);
    e.SetOutlineSize(4);
    e.SetShadowOffset(5);
    e.SetShadowAlign(STTA_MIDDLE_LEFT);
    e.SetOpaqueBox(true);
    e.SetScaleX(90);
    e.SetScaleY(110);
    e.SetAngle(-3600);
    e.SetCharSpacing(255);
    e.SetLineSpacing(1);
    e.SetLineBreak(0);
    e.SetWrapStyle(WS_NO_WORDWRAP);
    e.SetFullConnexity(false);
    e.SetAntiAlias(5);
    e.SetShadowRadius(-2);
    e.SetShadowSharpness(7);
}

struct Backend {
    const char* name;
    std::function<void(const TTypeSettingList&, TTypeSettingList&, const QString& dir)> trip;
};

void PrintTo(const Backend& b, std::ostream* os)
{
    *os << b.name;
}

class StyleBackends : public ::testing::TestWithParam<Backend> {};

TEST_P(StyleBackends, StyleReadsBackKeyForKey)
{
    QTemporaryDir dir;
    TTypeSettingList list(TSU_VIDEO);
    list.Setcasesensitive(false);
    list.AddItem();
    MakeUnusual(*list.AddItem());
    list.GetItem(1)->SetDefault_style(true);

    TTypeSettingList back(TSU_SUBTITLE);
    back.AddItem();  // replaced by the read
    GetParam().trip(list, back, dir.path());

    ASSERT_EQ(back.Count(), 2);
    EXPECT_FALSE(back.casesensitive());
    EXPECT_EQ(back.Usage(), TSU_VIDEO);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KeysOf(*back.GetItem(i)), KeysOf(*list.GetItem(i))) << "entry " << i;
    EXPECT_EQ(back.GetItem(1)->Font().Height(), -26);
    EXPECT_EQ(back.GetItem(1)->TextColor(), 0x01020304u);
    EXPECT_FALSE(back.GetItem(1)->RTLReadingOrder());
    EXPECT_TRUE(back.GetItem(1)->Default_style());
    EXPECT_FALSE(back.GetItem(0)->Default_style());
}

INSTANTIATE_TEST_SUITE_P(
    All, StyleBackends,
    ::testing::Values(
        Backend{"Ini",
                [](const TTypeSettingList& in, TTypeSettingList& out, const QString& dir) {
                    IniPropertyFile w;
                    WriteStoredProperties(w, "KFT\\TypeSettings", in);
                    ASSERT_TRUE(w.SaveToFile(dir + "/t.ini"));
                    IniPropertyFile r;
                    ASSERT_TRUE(r.LoadFromFile(dir + "/t.ini"));
                    ReadStoredProperties(r, "KFT\\TypeSettings", out);
                }},
        Backend{"Xml",
                [](const TTypeSettingList& in, TTypeSettingList& out, const QString& dir) {
                    XmlPropertyFile w("Kinofold");
                    WriteStoredProperties(w, "menu_typesettings", in);
                    w.SaveToFile(dir + "/p.Kfproj");
                    XmlPropertyFile r("Kinofold");
                    r.LoadFromFile(dir + "/p.Kfproj");
                    ReadStoredProperties(r, "menu_typesettings", out);
                }},
        Backend{"KeyStore",
                [](const TTypeSettingList& in, TTypeSettingList& out, const QString& dir) {
                    {
                        KeyStore s(dir + "/cu.ini", false);
                        KeyStorePropertyStore w(s, "Software\\QEL\\Kinofold\\3.0\\settings");
                        WriteStoredProperties(w, "Stt_TypeSettings", in);
                    }
                    KeyStore s(dir + "/cu.ini", true);
                    KeyStorePropertyStore r(s, "software\\qel\\kinofold\\3.0\\SETTINGS");
                    ReadStoredProperties(r, "Stt_TypeSettings", out);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StyleStoredForm, SettersRunInTableOrderWhateverTheFileOrder)
{
    IniPropertyFile ini;
    ini.LoadFromData(
        "[KFT\\TypeSettings]\nCount=1\n"
        "[KFT\\TypeSettings\\Item0]\n"
        "TextColor=4278255360\n"      // 0xFF00FF00, before Font in the file
        "RTLReadingOrder=FALSE\n"     // before CodePage in the file
        "CodePage=1255\n"
        "Align=STTA_TOPCENTER\n"
        "WrapStyle=WS_SIDEWAYS\n"     // unknown: default kept, reported
        "ScaleX=70000\n"              // out of range for 16 bits
        "[KFT\\TypeSettings\\Item0\\Font]\n"
        "Name=DejaVu Sans\nColor=255\nSize=20\nStyle=[fsBold,fsUnderline]\n");
    TTypeSettingList list;
    QStringList messages;
    PropertyIOOptions options;
    options.OnLog = [&](const QString& m) { messages << m; };
    ReadStoredProperties(ini, "KFT\\TypeSettings", list, options);
    ASSERT_EQ(list.Count(), 1);
    const TTypeSettingEntry& e = *list.GetItem(0);
    EXPECT_EQ(e.TextColor(), 0xFF00FF00u);
    EXPECT_FALSE(e.RTLReadingOrder());
    EXPECT_EQ(e.CodePage(), 1255u);
    EXPECT_EQ(e.Align(), STTA_TOPCENTER);
    EXPECT_EQ(e.WrapStyle(), WS_SMART_EVEN);
    EXPECT_EQ(e.ScaleX(), 100);
    EXPECT_EQ(e.Font().Name(), "DejaVu Sans");
    EXPECT_EQ(e.Font().Height(), -27);
    EXPECT_EQ(e.Font().Style(), FontStyleBit(fsBold) | FontStyleBit(fsUnderline));
    EXPECT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.join('\n').contains("WS_SIDEWAYS"));
}

// ---- font files ----

TEST(StyleFontFiles, OnlyRealFontFilesJoinThePrivateFonts)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("Fonts");
    ASSERT_TRUE(QFile::copy(kDejaVuSans, dir.path() + "/Fonts/DejaVuSans.ttf"));
    QFile junk(dir.path() + "/Fonts/junk.ttf");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font at all");
    junk.close();

    TTypeSettingList list;
    list.AddItem()->Setfont_file("fonts\\dejavusans.TTF");  // as a Windows template writes it
    list.AddItem()->Setfont_file("Fonts/junk.ttf");
    list.AddItem()->Setfont_file("Fonts/missing.ttf");
    list.AddItem();
    list.ResolveFontFiles(dir.path());

    EXPECT_EQ(list.GetItem(0)->font_file(), dir.path() + "/Fonts/DejaVuSans.ttf");
    EXPECT_TRUE(list.GetItem(0)->FontFileReady());
    EXPECT_EQ(list.GetItem(1)->font_file(), dir.path() + "/Fonts/junk.ttf");  // kept anyway
    EXPECT_FALSE(list.GetItem(1)->FontFileReady());
    EXPECT_FALSE(list.GetItem(2)->FontFileReady());
    EXPECT_TRUE(list.GetItem(3)->FontFileReady());

    EXPECT_EQ(GetFontFileFamilyName(dir.path() + "/Fonts/DejaVuSans.ttf"), "DejaVu Sans");
    EXPECT_EQ(GetFontFileFamilyName(dir.path() + "/Fonts/junk.ttf"), "");
    QStringList families{"stale"};
    EXPECT_GE(ListPrivateFontFamiliesW(families, 0x409), 1);
    EXPECT_TRUE(families.contains("DejaVu Sans"));
    EXPECT_FALSE(families.contains("stale"));

    EXPECT_EQ(LoadSystemFontsIntoCollection(dir.path() + "/Fonts"), 1);
    EXPECT_EQ(GSystemFontFolder, dir.path() + "/Fonts/");
}

TEST(StyleFonts, CreateGPFontAndEstimateLineBreak)
{
    FakeTextEngine fake;
    TFont f;
    f.SetName("Face");
    f.SetSize(18);
    f.SetStyle(FontStyleBit(fsBold) | FontStyleBit(fsItalic));
    auto font = CreateGPFont(f, 1, fake);
    EXPECT_EQ(font->Request().height, -24);
    EXPECT_TRUE(font->Request().bold);
    EXPECT_TRUE(font->Request().italic);
    EXPECT_FALSE(font->Request().underline);
    EXPECT_EQ(font->Request().renderingHint, 1);
    // 24 px em: 12 px per character, "none" is 48 px wide.
    EXPECT_EQ(EstimateLineBreak("Face", 18, false, false, fake), 3300 / 48);

    // The real engine: DejaVu Sans by its family name.
    ASSERT_TRUE(AddPrivateFontFile(kDejaVuSans));
    f.SetName("DejaVu Sans");
    auto real = CreateGPFont(f);
    EXPECT_EQ(real->Family(), "DejaVu Sans");
    EXPECT_EQ(real->Metrics().emHeight, 24);
    const int estimate = EstimateLineBreak("DejaVu Sans", 18, false, false);
    EXPECT_GT(estimate, 30);
    EXPECT_LT(estimate, 80);
}

}  // namespace
