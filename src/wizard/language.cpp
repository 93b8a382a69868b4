/*
 * Turns a Qt locale, an environment override or the Windows system setting into a 16-bit language
 * identifier for choosing texts. languageIdForLocale searches a fixed table of language and
 * territory pairs. If no territory matches, it takes the language's first row, and if the language
 * has no row, it takes the English default identifier. languageIdOverride reads decimal or
 * 0x-prefixed hexadecimal text. systemLanguageId tries that override from kLanguageIdVariable
 * before asking the platform.
 */
#include "wizard/language.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qz {

namespace {

// One table row: a Qt language, a territory or AnyTerritory, and the identifier returned for that
// pair.
struct LanguageRow {
    QLocale::Language language;
    QLocale::Territory territory;  // AnyTerritory: the language's default identifier
    quint16 id;
};

// Identifier = sub-language * 1024 + primary language. The first row of a
// language is its default.
constexpr LanguageRow kLanguageIds[] = {
    {QLocale::Japanese, QLocale::AnyTerritory, 0x0411},
    {QLocale::English, QLocale::AnyTerritory, 0x0409},
    {QLocale::English, QLocale::UnitedKingdom, 0x0809},
    {QLocale::English, QLocale::Australia, 0x0C09},
    {QLocale::English, QLocale::Canada, 0x1009},
    {QLocale::English, QLocale::NewZealand, 0x1409},
    {QLocale::English, QLocale::Ireland, 0x1809},
    {QLocale::English, QLocale::SouthAfrica, 0x1C09},
    {QLocale::English, QLocale::India, 0x4009},
    {QLocale::English, QLocale::Singapore, 0x4809},
    {QLocale::Chinese, QLocale::AnyTerritory, 0x0804},
    {QLocale::Chinese, QLocale::Taiwan, 0x0404},
    {QLocale::Chinese, QLocale::HongKong, 0x0C04},
    {QLocale::Chinese, QLocale::Singapore, 0x1004},
    {QLocale::Chinese, QLocale::Macao, 0x1404},
    {QLocale::Korean, QLocale::AnyTerritory, 0x0412},
    {QLocale::German, QLocale::AnyTerritory, 0x0407},
    {QLocale::German, QLocale::Switzerland, 0x0807},
    {QLocale::German, QLocale::Austria, 0x0C07},
    {QLocale::German, QLocale::Luxembourg, 0x1007},
    {QLocale::German, QLocale::Liechtenstein, 0x1407},
    {QLocale::French, QLocale::AnyTerritory, 0x040C},
    {QLocale::French, QLocale::Belgium, 0x080C},
    {QLocale::French, QLocale::Canada, 0x0C0C},
    {QLocale::French, QLocale::Switzerland, 0x100C},
    {QLocale::French, QLocale::Luxembourg, 0x140C},
    {QLocale::Spanish, QLocale::AnyTerritory, 0x0C0A},
    {QLocale::Spanish, QLocale::Mexico, 0x080A},
    {QLocale::Spanish, QLocale::UnitedStates, 0x540A},
    {QLocale::Italian, QLocale::AnyTerritory, 0x0410},
    {QLocale::Italian, QLocale::Switzerland, 0x0810},
    {QLocale::Portuguese, QLocale::AnyTerritory, 0x0416},
    {QLocale::Portuguese, QLocale::Portugal, 0x0816},
    {QLocale::Dutch, QLocale::AnyTerritory, 0x0413},
    {QLocale::Dutch, QLocale::Belgium, 0x0813},
    {QLocale::Russian, QLocale::AnyTerritory, 0x0419},
    {QLocale::Ukrainian, QLocale::AnyTerritory, 0x0422},
    {QLocale::Polish, QLocale::AnyTerritory, 0x0415},
    {QLocale::Czech, QLocale::AnyTerritory, 0x0405},
    {QLocale::Slovak, QLocale::AnyTerritory, 0x041B},
    {QLocale::Hungarian, QLocale::AnyTerritory, 0x040E},
    {QLocale::Romanian, QLocale::AnyTerritory, 0x0418},
    {QLocale::Bulgarian, QLocale::AnyTerritory, 0x0402},
    {QLocale::Greek, QLocale::AnyTerritory, 0x0408},
    {QLocale::Turkish, QLocale::AnyTerritory, 0x041F},
    {QLocale::Swedish, QLocale::AnyTerritory, 0x041D},
    {QLocale::Danish, QLocale::AnyTerritory, 0x0406},
    {QLocale::NorwegianBokmal, QLocale::AnyTerritory, 0x0414},
    {QLocale::NorwegianNynorsk, QLocale::AnyTerritory, 0x0814},
    {QLocale::Finnish, QLocale::AnyTerritory, 0x040B},
    {QLocale::Icelandic, QLocale::AnyTerritory, 0x040F},
    {QLocale::Estonian, QLocale::AnyTerritory, 0x0425},
    {QLocale::Latvian, QLocale::AnyTerritory, 0x0426},
    {QLocale::Lithuanian, QLocale::AnyTerritory, 0x0427},
    {QLocale::Slovenian, QLocale::AnyTerritory, 0x0424},
    {QLocale::Croatian, QLocale::AnyTerritory, 0x041A},
    {QLocale::Serbian, QLocale::AnyTerritory, 0x241A},
    {QLocale::Catalan, QLocale::AnyTerritory, 0x0403},
    {QLocale::Basque, QLocale::AnyTerritory, 0x042D},
    {QLocale::Arabic, QLocale::AnyTerritory, 0x0401},
    {QLocale::Hebrew, QLocale::AnyTerritory, 0x040D},
    {QLocale::Persian, QLocale::AnyTerritory, 0x0429},
    {QLocale::Hindi, QLocale::AnyTerritory, 0x0439},
    {QLocale::Thai, QLocale::AnyTerritory, 0x041E},
    {QLocale::Vietnamese, QLocale::AnyTerritory, 0x042A},
    {QLocale::Indonesian, QLocale::AnyTerritory, 0x0421},
    {QLocale::Malay, QLocale::AnyTerritory, 0x043E},
};

// Returned for a language with no row in the table; it equals the identifier of the English
// default row.
constexpr quint16 kFallbackId = 0x0409;

}  // namespace

// Walks the whole table once: an exact territory match returns at once, otherwise the language's
// first row is kept. English with Canada gives 0x1009; English with Japan has no such row and
// gives 0x0409; a language with no rows gives kFallbackId.
quint16 languageIdForLocale(QLocale::Language language, QLocale::Territory territory)
{
    const LanguageRow* languageDefault = nullptr;
    for (const LanguageRow& row : kLanguageIds) {
        if (row.language != language)
            continue;
        // AnyTerritory asked for never matches here, so it falls through to the language's default
        // row.
        if (row.territory == territory && row.territory != QLocale::AnyTerritory)
            return row.id;
        // Only the first row of a language is kept, which is why each language's default row has
        // to come first in the table.
        if (!languageDefault)
            languageDefault = &row;
    }
    return languageDefault ? languageDefault->id : kFallbackId;
}

// Uses the language and territory that Qt reports for the locale.
quint16 languageIdForLocale(const QLocale& locale)
{
    return languageIdForLocale(locale.language(), locale.territory());
}

// Returns 0 for anything but a whole number from 1 to 0xFFFF, so 0 stands for no override.
quint16 languageIdOverride(const QString& text)
{
    // Spaces around the value are ignored.
    const QString t = text.trimmed();
    bool ok = false;
    // A 0x or 0X prefix reads the rest as hexadecimal, anything else as decimal: "0x411" and
    // "1041" both give 0x0411, while "0x" alone fails to parse.
    const uint id =
        t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toUInt(&ok, 16) : t.toUInt(&ok, 10);
    // Zero and values beyond 16 bits, such as 65536, are refused rather than cut down.
    return ok && id > 0 && id <= 0xFFFF ? static_cast<quint16>(id) : 0;
}

// An override in the environment wins over the platform's setting.
quint16 systemLanguageId()
{
    // An unset, empty or unparsable variable gives 0 and falls through to the platform.
    if (const quint16 id = languageIdOverride(qEnvironmentVariable(kLanguageIdVariable)))
        return id;
#ifdef Q_OS_WIN
    // The system's default language, not the signed-in user's: an English
    // account on a Japanese system still gets the Japanese texts.
    return static_cast<quint16>(GetSystemDefaultLangID());
#else
    // Off Windows, the identifier comes from the table, through Qt's system locale.
    return languageIdForLocale(QLocale::system());
#endif
}

}  // namespace qz
