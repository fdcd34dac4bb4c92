/*
 * Translates between ISO 639 language codes, Windows language ids, POSIX locale names and display
 * texts by scanning two constant tables. To find a default language, the locale name comes from
 * the environment or from system files, is split into its parts, becomes a Windows id through
 * GLanguageTable, and that id then picks a row in either table. Row 0 of Iso639Table stands for
 * "no language" and is what the searches returning a reference give when nothing fits. Code and id
 * searches stop at the first match, so the order of the rows is part of the behaviour. Nothing
 * read from outside is cached; only a TLAnguage object remembers its last choice.
 */
#include "foundation/language_tables.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "platform/safe_files.h"

namespace kf {

// clang-format off
const TISO639_Table Iso639Table = {{
    {0, -1, 201, "", "", "Unspecified", "Unspecified"},
    {1, -1, -1, "aa", "aar", "Afar", "Afar"},
    {1, -1, -1, "ab", "abk", "Abkhazian", "Abkhazian"},
    {0x0436, -1, -1, "af", "afr", "Afrikaans", "Afrikaans"},
    {1, -1, -1, "am", "amh", "Amharic", "Amharic"},
    {0x0401, -1, 189, "ar", "ara", "Arabic", "Arabic"},
    {0x044D, -1, -1, "as", "asm", "Assamese", "Assamese"},
    {1, -1, -1, "ay", "aym", "Aymara", "Aymara"},
    {0x082C, -1, -1, "az", "aze", "Azerbaijani", "Azerbaijani"},
    {1, -1, -1, "ba", "bak", "Bashkir", "Bashkir"},
    {0x0423, -1, -1, "be", "bel", "Byelorussian", "Byelorussian"},
    {0x0402, -1, -1, "bg", "bul", "Bulgarian", "Bulgarian"},
    {1, -1, -1, "bh", "bih", "Bihari", "Bihari"},
    {1, -1, -1, "bi", "bis", "Bislama", "Bislama"},
    {0x0445, -1, -1, "bn", "ben", "Bengali, Bangla", "Bengali, Bangla"},
    {1, -1, -1, "bo", "tib", "Tibetan", "Tibetan"},
    {1, -1, -1, "bo", "bod", "Tibetan", "Tibetan"},
    {1, -1, -1, "br", "bre", "Breton", "Breton"},
    {0x0403, -1, -1, "ca", "cat", "Catalan", "Catalan"},
    {1, -1, -1, "co", "cos", "Corsican", "Corsican"},
    {0x0405, -1, -1, "cs", "cze", "Czech, Ceske", "Czech, Ceske"},
    {0x0405, -1, -1, "cs", "ces", "Czech, Ceske", "Czech, Ceske"},
    {1, -1, -1, "cy", "wel", "Welsh", "Welsh"},
    {1, -1, -1, "cy", "cym", "Welsh", "Welsh"},
    {0x0406, -1, -1, "da", "dan", "Dansk", "Dansk"},
    {0x0407, -1, 199, "de", "deu", "German", "German"},
    {0x0407, -1, 199, "de", "ger", "German", "German"},
    {1, -1, -1, "dz", "dzo", "Dzongkha", "Dzongkha"},
    {0x0408, -1, 190, "el", "gre", "Greek", "Greek"},
    {0x0408, -1, 190, "el", "ell", "Greek", "Greek"},
    {0x0409, -1, 200, "en", "eng", "English", "English"},
    {1, -1, -1, "eo", "epo", "Esperanto", "Esperanto"},
    {0x0C0A, -1, 197, "es", "spa", "Español", "Español"},
    {0x0425, -1, -1, "et", "est", "Estonian", "Estonian"},
    {0x042D, -1, -1, "eu", "baq", "Basque", "Basque"},
    {0x042D, -1, -1, "eu", "eus", "Basque", "Basque"},
    {0x0429, -1, -1, "fa", "per", "Persian", "Persian"},
    {0x0429, -1, -1, "fa", "fas", "Persian", "Persian"},
    {0x040B, -1, -1, "fi", "fin", "Finnish", "Finnish"},
    {1, -1, -1, "fj", "fij", "Fijian", "Fijian"},
    {0x0438, -1, -1, "fo", "fao", "Faroese", "Faroese"},
    {0x040C, -1, 198, "fr", "fre", "Français", "Français"},
    {0x040C, -1, 198, "fr", "fra", "Français", "Français"},
    {1, -1, -1, "fy", "fry", "Frisian", "Frisian"},
    {1, -1, -1, "ga", "gle", "Irish", "Irish"},
    {0x043C, -1, -1, "gd", "gla", "Scots Gaelic", "Scots Gaelic"},
    {0x0456, -1, -1, "gl", "glg", "Galician", "Galician"},
    {1, -1, -1, "gn", "grn", "Guarani", "Guarani"},
    {0x0447, -1, -1, "gu", "guj", "Gujarati", "Gujarati"},
    {1, -1, -1, "ha", "hau", "Hausa", "Hausa"},
    {0x040D, -1, 192, "he", "heb", "Hebrew", "Hebrew"},
    {0x0439, -1, -1, "hi", "hin", "Hindi", "Hindi"},
    {0x041A, -1, -1, "hr", "hrv", "Croatian", "Croatian"},
    {0x041A, -1, -1, "hr", "scr", "Croatian", "Croatian"},
    {0x040E, -1, -1, "hu", "hun", "Hungarian", "Hungarian"},
    {0x042B, -1, -1, "hy", "arm", "Armenian", "Armenian"},
    {0x042B, -1, -1, "hy", "hye", "Armenian", "Armenian"},
    {1, -1, -1, "ia", "ina", "Interlingua", "Interlingua"},
    {0x0421, -1, -1, "id", "ind", "Indonesian", "Indonesian"},
    {1, -1, -1, "ie", "ile", "Interlingue", "Interlingue"},
    {1, -1, -1, "ik", "ipk", "Inupiak", "Inupiak"},
    {0x0421, -1, -1, "in", "ind", "Indonesian", "Indonesian"},
    {0x040F, -1, -1, "is", "ice", "Icelandic", "Icelandic"},
    {0x040F, -1, -1, "is", "isl", "Icelandic", "Icelandic"},
    {0x0410, -1, 193, "it", "ita", "Italiano", "Italiano"},
    {1, -1, -1, "iu", "iku", "Inuktitut", "Inuktitut"},
    {0x040D, -1, 192, "iw", "heb", "Hebrew", "Hebrew"},
    {0x0411, -1, 196, "ja", "jpn", "Japanese", "Japanese"},
    {1, -1, 192, "ji", "yid", "Yiddish", "Yiddish"},
    {1, -1, -1, "jv", "jav", "Javanese", "Javanese"},
    {1, -1, -1, "jw", "jav", "Javanese", "Javanese"},
    {0x0437, -1, -1, "ka", "geo", "Georgian", "Georgian"},
    {0x0437, -1, -1, "ka", "kat", "Georgian", "Georgian"},
    {0x043F, -1, -1, "kk", "kaz", "Kazakh", "Kazakh"},
    {1, -1, -1, "kl", "kal", "Eskimo", "Eskimo"},
    {1, -1, -1, "km", "khm", "Khmer", "Khmer"},
    {0x044B, -1, -1, "kn", "kan", "Kannada", "Kannada"},
    {0x0412, -1, -1, "ko", "kor", "Korean", "Korean"},
    {1, -1, -1, "ks", "kas", "Kashmiri", "Kashmiri"},
    {1, -1, -1, "ku", "kur", "Kurdish", "Kurdish"},
    {1, -1, -1, "ky", "kir", "Kirghiz", "Kirghiz"},
    {1, -1, -1, "la", "lat", "Latin", "Latin"},
    {1, -1, -1, "ln", "lin", "Lingala", "Lingala"},
    {1, -1, -1, "lo", "lao", "Laothian", "Laothian"},
    {0x0427, -1, -1, "lt", "lit", "Lithuanian", "Lithuanian"},
    {0x0426, -1, -1, "lv", "lav", "Latvian, Lettish", "Latvian, Lettish"},
    {1, -1, -1, "mg", "mlg", "Malagasy", "Malagasy"},
    {1, -1, -1, "mi", "mao", "Maori", "Maori"},
    {1, -1, -1, "mi", "mri", "Maori", "Maori"},
    {0x042F, -1, -1, "mk", "mac", "Macedonian", "Macedonian"},
    {0x042F, -1, -1, "mk", "mkd", "Macedonian", "Macedonian"},
    {0x044C, -1, -1, "ml", "mal", "Malayalam", "Malayalam"},
    {0x0450, -1, -1, "mn", "mon", "Mongolian", "Mongolian"},
    {1, -1, -1, "mo", "mol", "Moldavian", "Moldavian"},
    {0x044E, -1, -1, "mr", "mar", "Marathi", "Marathi"},
    {0x043E, -1, -1, "ms", "may", "Malay", "Malay"},
    {0x043E, -1, -1, "ms", "msa", "Malay", "Malay"},
    {0x043A, -1, -1, "mt", "mlt", "Maltese", "Maltese"},
    {1, -1, -1, "my", "bur", "Burmese", "Burmese"},
    {1, -1, -1, "my", "mya", "Burmese", "Burmese"},
    {1, -1, -1, "na", "nau", "Nauruan", "Nauruan"},
    {0x0861, -1, -1, "ne", "nep", "Nepali", "Nepali"},
    {0x0413, -1, -1, "nl", "nld", "Dutch, Flemish", "Dutch, Flemish"},
    {0x0413, -1, -1, "nl", "dut", "Dutch, Flemish", "Dutch, Flemish"},
    {0x0414, -1, -1, "no", "nor", "Norsk", "Norsk"},
    {1, -1, -1, "oc", "oci", "Occitan", "Occitan"},
    {1, -1, -1, "om", "orm", "Afan, Oromo", "Afan, Oromo"},
    {0x0448, -1, -1, "or", "ori", "Oriya", "Oriya"},
    {0x0446, -1, -1, "pa", "pan", "Punjabi", "Punjabi"},
    {0x0415, -1, -1, "pl", "pol", "Polish", "Polish"},
    {1, -1, -1, "ps", "pus", "Pashto, Pushto", "Pashto, Pushto"},
    {0x0416, -1, 194, "pt", "por", "Portugues", "Portugues"},
    {1, -1, -1, "qu", "que", "Quechua", "Quechua"},
    {0x0417, -1, -1, "rm", "roh", "Rhaeto-Romance", "Rhaeto-Romance"},
    {1, -1, -1, "rn", "run", "Kirundi", "Kirundi"},
    {0x0418, -1, -1, "ro", "rum", "Romanian", "Romanian"},
    {0x0418, -1, -1, "ro", "ron", "Romanian", "Romanian"},
    {0x0419, -1, 191, "ru", "rus", "Russian", "Russian"},
    {1, -1, -1, "rw", "kin", "Kinyarwanda", "Kinyarwanda"},
    {0x044F, -1, -1, "sa", "san", "Sanskrit", "Sanskrit"},
    {1, -1, -1, "sd", "snd", "Sindhi", "Sindhi"},
    {1, -1, -1, "sg", "sag", "Sangho", "Sangho"},
    {1, -1, -1, "sh", "scr", "Serbo-croatian", "Serbo-croatian"},
    {1, -1, -1, "si", "sin", "Sinhalese", "Sinhalese"},
    {0x041B, -1, -1, "sk", "slo", "Slovak", "Slovak"},
    {0x041B, -1, -1, "sk", "slk", "Slovak", "Slovak"},
    {0x0424, -1, -1, "sl", "slv", "Slovenian", "Slovenian"},
    {1, -1, -1, "sm", "smo", "Samoan", "Samoan"},
    {1, -1, -1, "sn", "sna", "Shona", "Shona"},
    {1, -1, -1, "so", "som", "Somali", "Somali"},
    {0x041C, -1, -1, "sq", "alb", "Albanian", "Albanian"},
    {0x041C, -1, -1, "sq", "sqi", "Albanian", "Albanian"},
    {0x041A, -1, -1, "sr", "scc", "Serbian", "Serbian"},
    {0x041A, -1, -1, "sr", "srp", "Serbian", "Serbian"},
    {1, -1, -1, "ss", "ssw", "Siswati", "Siswati"},
    {1, -1, -1, "st", "sot", "Sesotho", "Sesotho"},
    {1, -1, -1, "su", "sun", "Sundanese", "Sundanese"},
    {0x041D, -1, -1, "sv", "swe", "Svenska", "Svenska"},
    {0x0441, -1, -1, "sw", "swa", "Swahili", "Swahili"},
    {0x0449, -1, -1, "ta", "tam", "Tamil", "Tamil"},
    {0x044A, -1, -1, "te", "tel", "Telugu", "Telugu"},
    {1, -1, -1, "tg", "tgk", "Tajik", "Tajik"},
    {0x041E, -1, -1, "th", "tha", "Thai", "Thai"},
    {1, -1, -1, "ti", "tir", "Tigrinya", "Tigrinya"},
    {1, -1, -1, "tk", "tuk", "Turkmen", "Turkmen"},
    {1, -1, -1, "tl", "tgl", "Tagalog", "Tagalog"},
    {0x0432, -1, -1, "tn", "tsn", "Setswana", "Setswana"},
    {1, -1, -1, "to", "ton", "Tonga", "Tonga"},
    {0x041F, -1, -1, "tr", "tur", "Turkish", "Turkish"},
    {0x0431, -1, -1, "ts", "tso", "Tsonga", "Tsonga"},
    {0x0444, -1, -1, "tt", "tat", "Tatar", "Tatar"},
    {1, -1, -1, "tw", "twi", "Twi", "Twi"},
    {1, -1, -1, "ug", "uig", "Uighur", "Uighur"},
    {0x0422, -1, 189, "uk", "ukr", "Ukrainian", "Ukrainian"},
    {0x0420, -1, -1, "ur", "urd", "Urdu", "Urdu"},
    {0x0443, -1, -1, "uz", "uzb", "Uzbek", "Uzbek"},
    {0x042A, -1, -1, "vi", "vie", "Vietnamese", "Vietnamese"},
    {1, -1, -1, "vo", "vol", "Volapuk", "Volapuk"},
    {1, -1, -1, "wo", "wol", "Wolof", "Wolof"},
    {0x0434, -1, -1, "xh", "xho", "Xhosa", "Xhosa"},
    {0x043D, -1, 192, "yi", "yid", "Yiddish", "Yiddish"},
    {1, -1, -1, "yo", "yor", "Yoruba", "Yoruba"},
    {1, -1, -1, "za", "zha", "Zhuang", "Zhuang"},
    {0x0804, -1, 195, "zh", "chi", "Chinese Hanyu", "Chinese Hanyu"},
    {0x0804, -1, 195, "zh", "zho", "Chinese Zhongwen", "Chinese Zhongwen"},
}};

// The numeric ids are Windows' standard language identifiers; the POSIX
// names are how this system spells the same language and region.
const std::array<TLanguageTableEntry, LanguageTableCount> GLanguageTable = {{
    {0x0000, "Language Neutral", ""},
    {0x0400, "Process Default Language", ""},
    {0x0436, "Afrikaans", "af_ZA"},
    {0x041C, "Albanian", "sq_AL"},
    {0x0401, "Arabic (Saudi Arabia)", "ar_SA"},
    {0x0801, "Arabic (Iraq)", "ar_IQ"},
    {0x0C01, "Arabic (Egypt)", "ar_EG"},
    {0x1001, "Arabic (Libya)", "ar_LY"},
    {0x1401, "Arabic (Algeria)", "ar_DZ"},
    {0x1801, "Arabic (Morocco)", "ar_MA"},
    {0x1C01, "Arabic (Tunisia)", "ar_TN"},
    {0x2001, "Arabic (Oman)", "ar_OM"},
    {0x2401, "Arabic (Yemen)", "ar_YE"},
    {0x2801, "Arabic (Syria)", "ar_SY"},
    {0x2C01, "Arabic (Jordan)", "ar_JO"},
    {0x3001, "Arabic (Lebanon)", "ar_LB"},
    {0x3401, "Arabic (Kuwait)", "ar_KW"},
    {0x3801, "Arabic (U.A.E.)", "ar_AE"},
    {0x3C01, "Arabic (Bahrain)", "ar_BH"},
    {0x4001, "Arabic (Qatar)", "ar_QA"},
    {0x042B, "Armenian", "hy_AM"},
    {0x044D, "Assamese", "as_IN"},
    {0x042C, "Azeri (Latin)", "az_AZ"},
    {0x082C, "Azeri (Cyrillic)", "az_AZ@cyrillic"},
    {0x042D, "Basque", "eu_ES"},
    {0x0423, "Belarussian", "be_BY"},
    {0x0445, "Bengali", "bn_IN"},
    {0x0402, "Bulgarian", "bg_BG"},
    {0x0455, "Burmese", "my_MM"},
    {0x0403, "Catalan", "ca_ES"},
    {0x0404, "Chinese (Taiwan Region)", "zh_TW"},
    {0x0804, "Chinese (PRC)", "zh_CN"},
    {0x0C04, "Chinese (Hong Kong SAR, PRC)", "zh_HK"},
    {0x1004, "Chinese (Singapore)", "zh_SG"},
    {0x1404, "Chinese (Macau)", "zh_MO"},
    {0x041A, "Croatian", "hr_HR"},
    {0x0405, "Czech", "cs_CZ"},
    {0x0406, "Danish", "da_DK"},
    {0x0413, "Dutch (Netherlands)", "nl_NL"},
    {0x0813, "Dutch (Belgium)", "nl_BE"},
    {0x0409, "English (United States)", "en_US"},
    {0x0809, "English (United Kingdom)", "en_GB"},
    {0x0C09, "English (Australian)", "en_AU"},
    {0x1009, "English (Canadian)", "en_CA"},
    {0x1409, "English (New Zealand)", "en_NZ"},
    {0x1809, "English (Ireland)", "en_IE"},
    {0x1C09, "English (South Africa)", "en_ZA"},
    {0x2009, "English (Jamaica)", "en_JM"},
    {0x2409, "English (Caribbean)", "en_AG"},
    {0x2809, "English (Belize)", "en_BZ"},
    {0x2C09, "English (Trinidad)", "en_TT"},
    {0x3009, "English (Zimbabwe)", "en_ZW"},
    {0x3409, "English (Philippines)", "en_PH"},
    {0x0425, "Estonian", "et_EE"},
    {0x0438, "Faeroese", "fo_FO"},
    {0x0429, "Farsi", "fa_IR"},
    {0x040B, "Finnish", "fi_FI"},
    {0x040C, "French (Standard)", "fr_FR"},
    {0x080C, "French (Belgian)", "fr_BE"},
    {0x0C0C, "French (Canadian)", "fr_CA"},
    {0x100C, "French (Switzerland)", "fr_CH"},
    {0x140C, "French (Luxembourg)", "fr_LU"},
    {0x180C, "French (Monaco)", "fr_MC"},
    {0x0456, "Galician", "gl_ES"},
    {0x0437, "Georgian", "ka_GE"},
    {0x0407, "German (Standard)", "de_DE"},
    {0x0807, "German (Switzerland)", "de_CH"},
    {0x0C07, "German (Austria)", "de_AT"},
    {0x1007, "German (Luxembourg)", "de_LU"},
    {0x1407, "German (Liechtenstein)", "de_LI"},
    {0x0408, "Greek", "el_GR"},
    {0x0447, "Gujarati", "gu_IN"},
    {0x040D, "Hebrew", "he_IL"},
    {0x0439, "Hindi", "hi_IN"},
    {0x040E, "Hungarian", "hu_HU"},
    {0x040F, "Icelandic", "is_IS"},
    {0x0421, "Indonesian", "id_ID"},
    {0x0410, "Italian (Standard)", "it_IT"},
    {0x0810, "Italian (Switzerland)", "it_CH"},
    {0x0411, "Japanese", "ja_JP"},
    {0x044B, "Kannada", "kn_IN"},
    {0x0860, "Kashmiri (India)", "ks_IN"},
    {0x043F, "Kazakh", "kk_KZ"},
    {0x0457, "Konkani", "kok_IN"},
    {0x0412, "Korean", "ko_KR"},
    {0x0812, "Korean (Johab)", ""},
    {0x0426, "Latvian", "lv_LV"},
    {0x0427, "Lithuanian", "lt_LT"},
    {0x0827, "Lithuanian (Classic)", ""},
    {0x042F, "Macedonian", "mk_MK"},
    {0x043E, "Malay (Malaysian)", "ms_MY"},
    {0x083E, "Malay (Brunei Darussalam)", "ms_BN"},
    {0x044C, "Malayalam", "ml_IN"},
    {0x0458, "Manipuri", "mni_IN"},
    {0x044E, "Marathi", "mr_IN"},
    {0x0861, "Nepali (India)", "ne_IN"},
    {0x0414, "Norwegian (Bokmal)", "nb_NO"},
    {0x0814, "Norwegian (Nynorsk)", "nn_NO"},
    {0x0448, "Oriya", "or_IN"},
    {0x0415, "Polish", "pl_PL"},
    {0x0416, "Portuguese (Brazil)", "pt_BR"},
    {0x0816, "Portuguese (Standard)", "pt_PT"},
    {0x0446, "Punjabi", "pa_IN"},
    {0x0418, "Romanian", "ro_RO"},
    {0x0419, "Russian", "ru_RU"},
    {0x044F, "Sanskrit", "sa_IN"},
    {0x0C1A, "Serbian (Cyrillic)", "sr_RS"},
    {0x081A, "Serbian (Latin)", "sr_RS@latin"},
    {0x0459, "Sindhi", "sd_IN"},
    {0x041B, "Slovak", "sk_SK"},
    {0x0424, "Slovenian", "sl_SI"},
    {0x040A, "Spanish (Traditional Sort)", ""},
    {0x080A, "Spanish (Mexican)", "es_MX"},
    {0x0C0A, "Spanish (Modern Sort)", "es_ES"},
    {0x100A, "Spanish (Guatemala)", "es_GT"},
    {0x140A, "Spanish (Costa Rica)", "es_CR"},
    {0x180A, "Spanish (Panama)", "es_PA"},
    {0x1C0A, "Spanish (Dominican Republic)", "es_DO"},
    {0x200A, "Spanish (Venezuela)", "es_VE"},
    {0x240A, "Spanish (Colombia)", "es_CO"},
    {0x280A, "Spanish (Peru)", "es_PE"},
    {0x2C0A, "Spanish (Argentina)", "es_AR"},
    {0x300A, "Spanish (Ecuador)", "es_EC"},
    {0x340A, "Spanish (Chile)", "es_CL"},
    {0x380A, "Spanish (Uruguay)", "es_UY"},
    {0x3C0A, "Spanish (Paraguay)", "es_PY"},
    {0x400A, "Spanish (Bolivia)", "es_BO"},
    {0x440A, "Spanish (El Salvador)", "es_SV"},
    {0x480A, "Spanish (Honduras)", "es_HN"},
    {0x4C0A, "Spanish (Nicaragua)", "es_NI"},
    {0x500A, "Spanish (Puerto Rico)", "es_PR"},
    {0x0430, "Sutu", "st_ZA"},
    {0x0441, "Swahili (Kenya)", "sw_KE"},
    {0x041D, "Swedish", "sv_SE"},
    {0x081D, "Swedish (Finland)", "sv_FI"},
    {0x0449, "Tamil", "ta_IN"},
    {0x0444, "Tatar (Tatarstan)", "tt_RU"},
    {0x044A, "Telugu", "te_IN"},
    {0x041E, "Thai", "th_TH"},
    {0x041F, "Turkish", "tr_TR"},
    {0x0422, "Ukrainian", "uk_UA"},
    {0x0420, "Urdu (Pakistan)", "ur_PK"},
    {0x0820, "Urdu (India)", "ur_IN"},
    {0x0443, "Uzbek (Latin)", "uz_UZ"},
    {0x0843, "Uzbek (Cyrillic)", "uz_UZ@cyrillic"},
    {0x042A, "Vietnamese", "vi_VN"},
}};
// clang-format on

// --- ISO 639 ------------------------------------------------------------------

const TISO639_Entry& Iso639FindByLcid(uint32_t locale)
{
    // The whole id has to match, region included: 0x0407 finds German, but 0x0C07 (Austria) is in
    // no row and ends at row 0. Where rows share an id the earlier one wins, so 0x0405 gives the
    // "cze" row rather than "ces", and 0x041A gives Croatian rather than Serbian. The id 1 is
    // shared by many rows and so identifies none of them.
    for (const TISO639_Entry& e : Iso639Table)
        if (e.locale == locale)
            return e;
    // The result is a reference into the constant table, so it never needs a null check. A caller
    // tells failure by comparing its address with that of row 0.
    return Iso639Table[0];
}

const TISO639_Entry& Iso639UserDefault()
{
    // Depends on the environment at the moment of the call. With "fr_FR.UTF-8" the id is 0x040C
    // and the result is the "fre" row; with "C" or nothing set the id is 0, which row 0 itself
    // carries.
    return Iso639FindByLcid(UserDefaultLangId());
}

const TISO639_Entry& Iso639FindByCode(const QString& code)
{
    // The length of the code decides which column is searched, and case is ignored. An empty or
    // one-letter code takes neither branch and ends at row 0.
    const QString c = code.toLower();
    if (c.size() == 2) {
        for (const TISO639_Entry& e : Iso639Table)
            if (c == QLatin1String(e.code2))
                return e;
    } else if (c.size() >= 3) {
        // Only the first three letters count, so "English" is found as "eng". A two-letter code
        // with a region does not work here: "en-US" is cut to "en-", which no row has.
        // Iso639CodeOfFileName removes the region before it calls this for that reason.
        const QString c3 = c.left(3);
        for (const TISO639_Entry& e : Iso639Table)
            if (c3 == QLatin1String(e.code3))
                return e;
    }
    return Iso639Table[0];
}

// Works from the right: "/films/movie.pt-BR.srt" becomes "movie.pt-BR.srt", then "movie.pt-BR",
// then "pt-BR", then "pt", and the answer is "por". Every step that finds nothing usable ends with
// an empty string.
QString Iso639CodeOfFileName(const QString& fileName)
{
    // The name without its folder and extension; the code is what follows its last dot.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
    QString name = fileName.mid(slash + 1);
    const qsizetype ext = name.lastIndexOf(QLatin1Char('.'));
    // Position 0 is refused as well as -1: in ".srt" the dot starts a hidden file's name and does
    // not mark an extension.
    if (ext <= 0)
        return {};
    name.truncate(ext);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name with just one dot, such as "movie.srt", is down to "movie" here and carries no
    // language code.
    if (dot <= 0)
        return {};
    QString part = name.mid(dot + 1);
    // A region after the language ("pt-BR", "en_US") names no other language.
    for (const QChar mark : {QLatin1Char('-'), QLatin1Char('_')})
        if (const qsizetype region = part.indexOf(mark); region > 0)
            part.truncate(region);
    // isLetter also accepts letters outside ASCII, hence the second test. Together with the length
    // limits this drops parts such as "720" or "x264" before the table is searched. A part that
    // begins with a mark was left uncut above, and fails here too.
    if (part.size() < 2 || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](QChar c) { return c.isLetter() && c.unicode() < 128; }))
        return {};
    part = part.toLower();
    const TISO639_Entry& e = Iso639FindByCode(part);
    // Comparing addresses separates "not found" from a real row. The code comes from the row that
    // matched, so "de" gives "deu", while "ger" matches the second German row and stays "ger".
    return &e == &Iso639Table[0] ? QString() : e.Code3();
}

const TISO639_Entry& Iso639FindByName(const QString& text)
{
    // The longest name that occurs wins, so "Serbo-croatian (sh)" is not
    // taken for the Croatian entry listed before it; the first among equals.
    const QString upper = text.toUpper();
    // Starting with row 0 and length 0 makes empty or unknown text come out as "Unspecified"
    // without a separate test.
    const TISO639_Entry* best = &Iso639Table[0];
    qsizetype bestLength = 0;
    for (const TISO639_Entry& e : Iso639Table) {
        const QString name = e.WideName().toUpper();
        // For "Serbo-croatian (sh)" the Croatian row matches first with 8 characters and is later
        // replaced by the Serbo-croatian row with 14. Just the names are compared, never the code
        // in brackets, so "Indonesian (in)" gives the earlier "id" row. Both sides are in upper
        // case, which makes the search ignore case.
        if (name.size() > bestLength && upper.contains(name)) {
            best = &e;
            bestLength = name.size();
        }
    }
    return *best;
}

// Turns a code into its three-letter form and returns false, with threeLetter untouched, when
// there is none. For a language with two rows the first decides: "cs" gives "cze", not "ces".
bool Iso639ToThreeLetter(const QString& code, QString& threeLetter)
{
    const QString c = code.toLower();
    // Has to come before the table search: an empty code would equal the empty two-letter code of
    // row 0 and be reported as found.
    if (c.isEmpty())
        return false;
    // Three letters are taken at their word and not looked up, so "XYZ" succeeds and gives "xyz".
    // A true result therefore does not prove that the table knows the language.
    if (c.size() == 3) {
        threeLetter = c;
        return true;
    }
    // Any other length is judged by its first two letters, which lets "en-US" give "eng". A single
    // letter equals no two-letter code and fails.
    const QString c2 = c.left(2);
    for (const TISO639_Entry& e : Iso639Table) {
        if (c2 == QLatin1String(e.code2)) {
            threeLetter = e.Code3();
            return true;
        }
    }
    return false;
}

QString Iso639ToThreeLetterStr(const QString& code)
{
    // Returns the text with its case unchanged: "GER" stays "GER" here, whereas
    // Iso639ToThreeLetter would make it "ger". Callers that compare the result should allow for
    // that.
    if (code.size() == 3)
        return code;
    QString result;
    return Iso639ToThreeLetter(code, result) ? result : QString();
}

bool Iso639ToTwoLetter(const QString& code, QString& twoLetter)
{
    // Unlike the opposite direction, a code already in the target form is not passed through: "en"
    // equals no three-letter code and gives false.
    const QString c3 = code.toLower().left(3);
    for (const TISO639_Entry& e : Iso639Table) {
        // The first test keeps an empty code from matching row 0. Some three-letter codes stand in
        // several rows and the first one is used, so "heb" gives "he" rather than "iw", and "yid"
        // gives "ji" rather than "yi".
        if (e.code3[0] != 0 && c3 == QLatin1String(e.code3)) {
            twoLetter = e.Code2();
            return true;
        }
    }
    return false;
}

QString Iso639ToTwoLetterStr(const QString& code)
{
    QString result;
    // An empty result covers every failure, including an empty code and one that was already two
    // letters long.
    return Iso639ToTwoLetter(code, result) ? result : QString();
}

QString Iso639DisplayText(const TISO639_Entry& entry, bool ansiForm)
{
    const QString name = ansiForm ? entry.Name() : entry.WideName();
    // "Unspecified" has no code to show.
    if (entry.Code2().isEmpty())
        return name;
    // The German rows both come out as "German (de)". The unsorted list in Iso639FillList relies
    // on such equal texts to recognise repeated rows.
    return name + QStringLiteral(" (") + entry.Code2() + QLatin1Char(')');
}

void Iso639FillList(std::vector<Iso639ListItem>& list, bool sorted, bool ansiForm)
{
    // Whatever the list held before is dropped. The new items point into the constant table, so
    // they stay valid however long the list is kept.
    list.clear();
    if (!sorted) {
        for (const TISO639_Entry& e : Iso639Table) {
            QString text = Iso639DisplayText(e, ansiForm);
            // Table order is kept here and rows are dropped by their displayed text. "Czech, Ceske
            // (cs)" appears once, for its "cze" row, but "Chinese Hanyu (zh)" and "Chinese
            // Zhongwen (zh)" both remain because their names differ.
            const bool seen = std::any_of(list.begin(), list.end(),
                                          [&](const Iso639ListItem& i) { return i.text == text; });
            if (!seen)
                list.push_back({std::move(text), &e});
        }
        return;
    }

    std::vector<const TISO639_Entry*> picked;
    for (const TISO639_Entry& e : Iso639Table) {
        // The sorted form drops rows by two-letter code instead, so of the two Chinese rows only
        // the first is left. "he" and "iw" are different codes, and Hebrew is therefore listed
        // under both.
        const bool seen = std::any_of(picked.begin(), picked.end(), [&](const TISO639_Entry* p) {
            return std::strcmp(p->code2, e.code2) == 0;
        });
        if (!seen)
            picked.push_back(&e);
    }
    // Names are ordered by the rules of the application's default locale, so the order can differ
    // between users. The braces matter: with round brackets this line would declare a function.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    // Stable, so entries equal in priority and name keep their table order.
    std::stable_sort(picked.begin(), picked.end(),
                     [&](const TISO639_Entry* a, const TISO639_Entry* b) {
                         // A larger priority goes first, and the name decides only between entries
                         // of equal priority. The two Hebrew rows are equal in both, so "he" stays
                         // ahead of "iw" thanks to the stable sort.
                         if (a->priority != b->priority)
                             return a->priority > b->priority;
                         // The comparison uses Name() whichever form is displayed, so ansiForm
                         // changes the texts but not the order.
                         return collator.compare(a->Name(), b->Name()) < 0;
                     });
    list.reserve(picked.size());
    for (const TISO639_Entry* e : picked)
        list.push_back({Iso639DisplayText(*e, ansiForm), e});
}

// --- Windows language ids -------------------------------------------------------

bool TLAnguage::SetLangId(uint16_t id)
{
    // The full id is tried over the whole table first, and exact records that it was found this
    // way. The id 0, which a "C" locale produces, matches the "Language Neutral" entry here.
    for (int i = 0; i < LanguageTableCount; ++i) {
        if (GLanguageTable[i].id == id) {
            index = i;
            exact = true;
            return true;
        }
    }
    const uint16_t primary = id & 0x3FF;
    for (int i = 0; i < LanguageTableCount; ++i) {
        if (GLanguageTable[i].id == primary) {
            index = i;
            exact = false;
            return true;
        }
    }
    // The old choice is discarded on failure, so the object never goes on describing an earlier
    // language. Name() answers an index of -1 with an empty string.
    index = -1;
    exact = false;
    return false;
}

QString TLAnguage::Name() const
{
    // Guards the table access, since SetLangId leaves -1 behind for an id it cannot place.
    if (index < 0 || index >= LanguageTableCount)
        return {};
    return QString::fromUtf8(GLanguageTable[index].name);
}

namespace {

QString DescribeLangId(TLAnguage& lang, uint16_t id)
{
    // Changes the caller's object: after the text is built, lang still holds this id's entry. The
    // name read below depends on this call having been made first.
    lang.SetLangId(id);
    // For 0x0409 this gives "1033 (0x0409h) - English (United States)": the id in decimal, then in
    // hexadecimal padded to four digits, then the name. The name is filled in last, so nothing in
    // it can be taken for a place marker by a later arg call.
    return QStringLiteral("%1 (0x%2h) - %3")
        .arg(id)
        .arg(QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')))
        .arg(lang.Name());
}

// Splits "ll_CC.charset@modifier" into "ll", "CC" and "modifier".
void SplitPosixLocale(const QString& name, QString& language, QString& country, QString& modifier)
{
    // Cuts from the right, since the modifier stands last and the character set before it.
    // "sr_RS.UTF-8@latin" first gives up "latin", then loses ".UTF-8", and what is left splits
    // into "sr" and "RS". Parts that are absent come back empty.
    QString rest = name.trimmed();
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    modifier = at >= 0 ? rest.mid(at + 1).toLower() : QString();
    if (at >= 0)
        rest.truncate(at);
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        rest.truncate(dot);
    const qsizetype us = rest.indexOf(QLatin1Char('_'));
    // Language in lower case and country in upper case is how GLanguageTable spells its names.
    // FindPosix compares exactly, so "DE_de" is found only because of this step.
    language = (us >= 0 ? rest.left(us) : rest).toLower();
    country = us >= 0 ? rest.mid(us + 1).toUpper() : QString();
}

const TLanguageTableEntry* FindPosix(const QString& tag)
{
    // Entries without a POSIX name, such as "Korean (Johab)", are skipped and cannot be reached by
    // a locale name.
    for (const TLanguageTableEntry& e : GLanguageTable)
        if (e.posixLocale[0] != 0 && tag == QLatin1String(e.posixLocale))
            return &e;
    return nullptr;
}

}  // namespace

uint16_t LangIdFromPosixLocale(const QString& localeName)
{
    QString language, country, modifier;
    SplitPosixLocale(localeName, language, country, modifier);
    // "C" and "POSIX", with or without a character set as in "C.UTF-8", name no language. They
    // give 0, the id of the neutral entry in both tables.
    if (language.isEmpty() || language == QLatin1String("c") || language == QLatin1String("posix"))
        return 0;
    // The search goes from the most exact name to the least. "sr_RS@latin" finds its own entry,
    // 0x081A, while "de_DE@euro" has none and falls back to "de_DE", 0x0407.
    const QString base = country.isEmpty() ? language : language + QLatin1Char('_') + country;
    if (!modifier.isEmpty())
        if (const TLanguageTableEntry* e = FindPosix(base + QLatin1Char('@') + modifier))
            return e->id;
    if (const TLanguageTableEntry* e = FindPosix(base))
        return e->id;
    // A region the table lacks: the language's home region, else its first entry.
    if (const TLanguageTableEntry* e = FindPosix(language + QLatin1Char('_') + language.toUpper()))
        return e->id;
    // Reached when doubling the language gave no entry either. "fr_SN" was already settled as
    // "fr_FR", but "en_IN" would need "en_EN", so it ends here at the first English entry, 0x0409.
    // The underscore is needed: without it "ko" would match "kok_IN", which stands before "ko_KR".
    const QString prefix = language + QLatin1Char('_');
    for (const TLanguageTableEntry& e : GLanguageTable)
        if (QLatin1String(e.posixLocale).startsWith(prefix))
            return e.id;
    return 0;
}

namespace {

// Reads LC_ALL, LC_MESSAGES or LANG (in that order of preference) from a
// shell-style assignment file; empty when none is set.
QString LocaleFromFile(const QString& path)
{
    QFile f;
    if (!OpenRegularFile(f, path))
        return {};
    // These files are a few lines; anything longer is not one of them.
    const QByteArray data = f.read(64 * 1024);
    // One slot for each key, in order of preference. Collecting everything first makes the result
    // independent of the order of lines in the file: LC_ALL wins even when it follows LANG.
    QString values[3];
    static const char* const keys[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const QByteArray& rawLine : data.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without an equals sign, blank ones among them, and lines that have nothing
        // in front of it.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // Removes one pair of matching quotes, so LANG="de_DE.UTF-8" gives de_DE.UTF-8. The length
        // test keeps a lone quote from counting as both ends. Nothing else of shell syntax is
        // interpreted.
        if (value.size() >= 2 &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // A key assigned twice keeps its last value, as it would in a shell.
        for (int k = 0; k < 3; ++k)
            if (key == QLatin1String(keys[k]))
                values[k] = value;
    }
    // An empty value counts as not set, so an empty LC_ALL line lets LC_MESSAGES or LANG decide.
    for (const QString& v : values)
        if (!v.isEmpty())
            return v;
    return {};
}

}  // namespace

QString SystemDefaultPosixLocale(const QStringList& files)
{
    // A list from the caller replaces the two standard paths and is not added to them.
    const QStringList paths = files.isEmpty() ? QStringList{QStringLiteral("/etc/default/locale"),
                                                            QStringLiteral("/etc/locale.conf")}
                                              : files;
    // The first file that sets one of the keys decides alone. If it has only LANG, an LC_ALL in a
    // later file is not looked at.
    for (const QString& p : paths) {
        const QString v = LocaleFromFile(p);
        if (!v.isEmpty())
            return v;
    }
    return QStringLiteral("C");
}

QString UserDefaultPosixLocale()
{
    // This is the POSIX order of precedence for the language of messages, and as there, an empty
    // variable counts as unset. The value is returned raw, character set included;
    // LangIdFromPosixLocale takes it apart.
    for (const char* key : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString v = qEnvironmentVariable(key);
        if (!v.isEmpty())
            return v;
    }
    return QStringLiteral("C");
}

uint16_t SystemDefaultLangId()
{
    // The files are read anew on each call, so a changed setting shows at once, at the cost of
    // file access every time.
    return LangIdFromPosixLocale(SystemDefaultPosixLocale());
}

uint16_t UserDefaultLangId()
{
    // Looks at the environment alone. When no variable is set the id is 0, even if the system
    // files name a language.
    return LangIdFromPosixLocale(UserDefaultPosixLocale());
}

QString TLAnguage::SystemDefaultText()
{
    // Also switches this object to the system language, as DescribeLangId sets it; a language
    // chosen earlier with SetLangId is lost.
    return DescribeLangId(*this, SystemDefaultLangId());
}

QString TLAnguage::UserDefaultText()
{
    // Replaces the object's language in the same way. With LANG set to "sv_FI.UTF-8" and the other
    // two unset, the text is "2077 (0x081Dh) - Swedish (Finland)".
    return DescribeLangId(*this, UserDefaultLangId());
}

}  // namespace kf
