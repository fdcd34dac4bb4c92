/*
 * Builds the translated texts that describe menu items, chapter thumbnails and the changes chosen
 * for them. The two help functions join a tagged text from parts: a header picked by location, the
 * details of the text or medium, the menu page line, and notes on unused or too long items.
 * MenuItemNodeText and DescribeThumbnail instead give one short line saying what will happen to
 * the item. The functions keep no state of their own; they read the customizer passed in and send
 * their English strings through the given TTextStorage.
 */
#include "app/U_VTEditors.h"

#include <array>

#include "app/C_TextStorage.h"
#include "app/core/menu_item_names.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "model/menu_customizers.h"

namespace kf {

namespace {

// The two English labels of one location, one for a text item and one for a picture, video or
// audio item. They are translated only when a header is built, so the table can be constexpr.
struct LocationTexts {
    const char* textLabel;
    const char* graphicLabel;
};

// By location, ML_UNSPECIFIED (0) to ML_AUDIO_BULLET (19).
constexpr std::array<LocationTexts, 20> kLocations = {{
    {"Text in menu", "video sequence or image"},
    {"Title text of the menu", "Video sequence or image for Menu title"},
    {"Background text for the menu", "Video sequence or image for Menu background"},
    {"Page index for the menu", "Video sequence or image for Menu page index"},
    {"Text for a \"Play Episode\" button", "Video sequence or image for \"Play Episode\" button"},
    {"Text for a \"Play chapter\" button", "Video sequence or image for \"Play Chapter\" button"},
    {"Text for a \"Set audio\" button", "Video sequence or image for \"Set Audio\" button"},
    {"Text for a \"Set subtitle\" button", "Video sequence or image for \"Set Subtitle\" button"},
    {"Text for a \"No subtitle\" button", "Video sequence or image for \"No subtitle\" button"},
    {"Text for a \"Play from the start\" button",
     "Video sequence or image for \"Play from start\" button"},
    {"Text for a \"Resume play\" button", "Video sequence or image for \"Resume play\" button"},
    {"Text for a \"Return to previous menu\" button",
     "Video sequence or image for \"Return to previous menu\" button"},
    {"Text for a \"Next menu page\" button",
     "Video sequence or image for \"Next menu page\" button"},
    {"Text for a \"Previous menu page\" button",
     "Video sequence or image for \"Previous menu page\" button"},
    {"Text for a \"Goto chapter menu\" button",
     "Video sequence or image for \"Goto Chapter menu\" button"},
    {"Text for a \"Goto settings menu\" button",
     "Video sequence or image for \"Goto Audio/Subtitle settings menu\" button"},
    {"Text for a \"Goto bonus menu\" button",
     "Video sequence or image for \"Goto Bonus menu\" button"},
    {"Text for a \"Play all\" button", "Video sequence or image for \"Play all Episodes\" button"},
    {"Text for a \"Play loop\" button", "Video sequence or image for \"Play loop\" button"},
    {"Text in menu", "Audio sequence"},
}};

// Indexed by menu_style() in MenuItemNodeText, so the order is fixed: style 5 reads "Chapter
// menu". The help texts do not use this table; they take their page names from MenuStyleName.
constexpr std::array<const char*, 9> kMenuTypeNames = {
    "Unspecified menu",
    "DVD language choice menu",
    "Title menu",
    "Root menu",
    "Audio/Subtitle settings menu",
    "Chapter menu",
    "DVD introduction menu",
    "Transition menu",
    "Bonus menu",
};

// Indexed by original_type(): 0 reads "text" and 3 reads "audio". A new type has to be added at
// its own index.
constexpr std::array<const char*, 4> kGraphicTypeNames = {"text", "still", "video", "audio"};

// Gives null for a location outside the table, such as -1 or 20; the header functions then use the
// labels of entry 0. The pointer refers to the constant table and is not owned by the caller.
const LocationTexts* LocationOf(int location)
{
    return location >= 0 && location < int(kLocations.size()) ? &kLocations[size_t(location)]
                                                              : nullptr;
}

QString Tr(const TTextStorage& ts, const char* english)
{
    return ts.Translate(QString::fromUtf8(english));
}

// Item values go into tagged text, where a "<" or "&" in a file name or label would be read as
// markup. Only the value is escaped, before it is put into the format, so the tags of the format
// itself stay.
QString Html(const QString& value)
{
    return value.toHtmlEscaped();
}

// The details of a picture, video or audio item (empty for any other type).
QString MediaDetails(const TMenu_Graphic& item, const TTextStorage& ts)
{
    // Decided by the resolved type, not the original one, so the details fit the medium the item
    // ends up with. An empty value means that no external file was chosen and the material comes
    // from the conversion.
    switch (item.GetResolvedType()) {
        case GT_BITMAP:
            if (item.value().isEmpty())
                return Tr(ts, "<b>Image</b><IND x=\"120\">Taken from conversion<br>");
            return SafeFormat(Tr(ts, "<b>Image</b><IND x=\"120\">%s<br>"), {Html(item.value())});
        case GT_VIDEO:
        case GT_AUDIO:
            // The start time is shown with or without a file, since it marks where the sequence
            // begins in either source.
            if (item.value().isEmpty())
                return SafeFormat(
                    Tr(ts,
                       "<b>Source</b><IND x=\"120\">Sequence taken from conversion<br>"
                       "<b>Start</b><IND x=\"120\">%s<br>"),
                    {AvTimeToStr(item.src_start_pts())});
            return SafeFormat(
                Tr(ts, "<b>Source</b><IND x=\"120\">%s<br><b>Start</b><IND x=\"120\">%s<br>"),
                {Html(item.value()), AvTimeToStr(item.src_start_pts())});
        default:
            return {};
    }
}

QString TextDetails(const QString& text, const QString& style, const TTextStorage& ts)
{
    return SafeFormat(Tr(ts, "<b>Text</b><IND x=\"120\">%s<br><b>Style</b><IND x=\"120\">%s<br>"),
                      {Html(text), Html(style)});
}

// The page name is inserted without escaping. Callers pass a name from MenuStyleName or the
// translated word "several", not text typed for an item; anything else would have to go through
// Html first.
QString MenuPageLine(const QString& pageName, const TTextStorage& ts)
{
    return SafeFormat(Tr(ts, "<b>Menu page</b><IND x=\"120\">%s<br>"), {pageName});
}

QString TooLongNote(const TTextStorage& ts)
{
    // The image and indent tags are kept outside the translated string, so a translation needs to
    // carry only the words and the bold tag.
    return QStringLiteral("<br><IMG src=\"idx:21\" align=\"middle\"><IND x=\"120\">") +
           Tr(ts, "<b>Text too long</b>: Reduce it.");
}

}  // namespace

QString DurationToHms(int64_t microseconds)
{
    // The formatter takes a time as a fraction of a day, and a day has 86400e6 microseconds.
    // 5400000000 gives 0.0625, which reads 01:30:00; "nn" is the minutes field.
    return FormatDateTimeText(QStringLiteral("hh:nn:ss"), double(microseconds) / 86400e6);
}

QString MenuStyleName(int menuStyle, const TTextStorage& ts)
{
    // MenuPageName gives null for a style it has no name for; the fallback word is then used as it
    // stands, without translation.
    const char* name = MenuPageName(menuStyle);
    return name ? Tr(ts, name) : QStringLiteral("Unknown");
}

QString TextItemHeader(int location, const TTextStorage& ts)
{
    // The button test is a range, so it relies on all button locations lying between these two
    // constants. A location added outside the range would get the icon of plain text.
    const bool button = location >= ML_PLAY_EPISODE && location <= ML_LOOP_PLAY_ALL;
    const LocationTexts* texts = LocationOf(location);
    const char* label = texts ? texts->textLabel : kLocations[0].textLabel;
    return QString::fromLatin1(button ? "<IMG src=\"idx:20\" align=\"middle\"><IND x=\"80\">"
                                      : "<IMG src=\"idx:19\" align=\"middle\"><IND x=\"80\">") +
           Tr(ts, label) + QStringLiteral("<hr><br>");
}

QString GraphicItemHeader(int location, const TTextStorage& ts)
{
    // The audio location also has a row in the table, but it needs an icon of its own and so is
    // handled before the common lookup.
    if (location == ML_AUDIO_BULLET)
        return QStringLiteral("<IMG src=\"idx:2\" align=\"middle\"> <IND x=\"80\">") +
               Tr(ts, kLocations[ML_AUDIO_BULLET].graphicLabel) + QStringLiteral("<hr><br>");
    const LocationTexts* texts = LocationOf(location);
    const char* label = texts ? texts->graphicLabel : kLocations[0].graphicLabel;
    return QStringLiteral(
               "<IMG src=\"idx:1\" align=\"middle\"> <IMG src=\"idx:4\" "
               "align=\"middle\"><IND x=\"80\">") +
           Tr(ts, label) + QStringLiteral("<hr><br>");
}

// A chapter item has a text side and a thumbnail side, and isText picks which one the header, the
// details and the notes describe. The notes are independent: a text that the template does not use
// and that is also too long gets both.
QString ChapterItemHelp(const TChapter_customizer& item, bool isText, const TTextStorage& ts)
{
    QString help =
        isText ? TextItemHeader(item.Location(), ts) : GraphicItemHeader(item.Location(), ts);
    help += isText ? TextDetails(item.text_label(), item.text_style, ts) : MediaDetails(item, ts);
    help += MenuPageLine(MenuStyleName(item.menu_style(), ts), ts);
    if (isText && !item.have_text)
        help += QStringLiteral("<br><IND x=\"60\">") + Tr(ts, "Text not used in this template.");
    if (!isText && !item.have_bg)
        help +=
            QStringLiteral("<br><IND x=\"60\">") + Tr(ts, "Thumbnail not used in this template.");
    if (isText && item.IsTextTooLarge())
        help += TooLongNote(ts);
    return help;
}

QString MenuItemHelp(const TMenu_customizer& item, bool several, const TTextStorage& ts)
{
    // The header follows the original type, while the details below follow the resolved type. A
    // text item that was replaced by a picture therefore keeps its text header but lists the
    // picture.
    QString help = item.original_type() != GT_TEXT ? GraphicItemHeader(item.Location(), ts)
                                                   : TextItemHeader(item.Location(), ts);
    QString pageName;
    // An item that stands for several menu pages gets no details, as these would be read from this
    // one customizer; the page line then says "several".
    if (several) {
        pageName = Tr(ts, "several");
    } else {
        pageName = MenuStyleName(item.menu_style(), ts);
        help += item.GetResolvedType() == GT_TEXT ? TextDetails(item.value(), item.Style(), ts)
                                                  : MediaDetails(item, ts);
    }
    help += MenuPageLine(pageName, ts);
    if (item.IsTextTooLarge())
        help += TooLongNote(ts);
    return help;
}

// Describes a customizer in one line without tags; item may be null, which gives a text of its
// own. Unlike in the help texts, values go in without Html.
QString MenuItemNodeText(const TMenu_customizer* item, bool several, const TTextStorage& ts)
{
    if (!item)
        return Tr(ts, "unavailable customizer");
    const char* location = MenuItemName(item->Location());
    const QString locationName = location ? Tr(ts, location) : QStringLiteral("Invalid location");
    const int type = item->original_type();
    const QString typeName = type < int(kGraphicTypeNames.size())
                                 ? Tr(ts, kGraphicTypeNames[size_t(type)])
                                 : Tr(ts, "invalid original type");
    // Returns before style and action are read, because the line for several pages names neither.
    // The first pair of braces lists the argument names in the order of the values passed, so a
    // translation can move the later placeholders freely.
    if (several)
        return ReplaceBracedPlaceholders(
            Tr(ts,
               "{item_location,graphic_type}{item_location} {graphic_type} in several menu pages."),
            {locationName, typeName});

    const int style = item->menu_style();
    const QString menuType = style < int(kMenuTypeNames.size())
                                 ? Tr(ts, kMenuTypeNames[size_t(style)])
                                 : Tr(ts, "invalid menu name");
    const QString start = DurationToHms(item->src_start_pts());
    // Only the file name is shown, without its folders. For an empty value it is not used, and the
    // texts below name the start time instead.
    const QString file = WideExtractFileName(item->value());
    QString action;
    switch (item->cust_action()) {
        case SNAPACTION_NOCHANGES:
            action = Tr(ts, "Use template default");
            break;
        case SNAPACTION_DELETE:
            action = Tr(ts, "Remove");
            break;
        case SNAPACTION_REPLACE:
            // Here the new type counts, not the original one shown as typeName: a still item
            // replaced by a video reads "still" followed by "Use video sequence".
            switch (item->gfx_type()) {
                case GT_TEXT:
                    action = SafeFormat(Tr(ts, "Use text \"%s\""), {item->value()});
                    break;
                case GT_BITMAP:
                    // A still image from a file has no time to show, so start appears only when
                    // the image is taken from the conversion; video and audio show it in both
                    // cases.
                    action = item->value().isEmpty()
                                 ? SafeFormat(Tr(ts, "Use still image taken at %s"), {start})
                                 : SafeFormat(Tr(ts, "Use still image \"%s\""), {file});
                    break;
                case GT_VIDEO:
                    action =
                        item->value().isEmpty()
                            ? SafeFormat(Tr(ts, "Use video sequence starting from %s"), {start})
                            : SafeFormat(Tr(ts, "Use video sequence in \"%s\" starting from %s"),
                                         {file, start});
                    break;
                case GT_AUDIO:
                    action =
                        item->value().isEmpty()
                            ? SafeFormat(Tr(ts, "Use audio sequence starting from %s"), {start})
                            : SafeFormat(Tr(ts, "Use audio sequence in \"%s\" starting from %s"),
                                         {file, start});
                    break;
                default:
                    action = Tr(ts, "Invalid new type");
            }
            break;
        default:
            action = Tr(ts, "Invalid action");
    }
    return ReplaceBracedPlaceholders(
        Tr(ts,
           "{item_location,graphic_type,menu_type,action_name}{item_location} {graphic_type} "
           "in {menu_type} - {action_name}"),
        {locationName, typeName, menuType, action});
}

QString DescribeThumbnail(const TChapter_customizer& item, const TTextStorage& ts)
{
    switch (item.cust_action()) {
        case SNAPACTION_DELETE:
            return Tr(ts, "hidden");
        case SNAPACTION_REPLACE: {
            const QString start = AvTimeToStr(item.src_start_pts());
            // A file that is set but no longer exists gives the same text as an empty value,
            // naming only the start time.
            if (!item.value().isEmpty() && WideFileExists(item.value()))
                return SafeFormat(Tr(ts, "Will be taken from external file \"%s\" at %s"),
                                  {WideExtractFileName(item.value()), start});
            return SafeFormat(Tr(ts, "Will be taken from %s"), {start});
        }
        // Any action other than delete or replace, SNAPACTION_NOCHANGES included, reads as the
        // template's own thumbnail.
        default:
            return Tr(ts, "As defined in the template");
    }
}

}  // namespace kf
