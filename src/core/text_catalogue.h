#pragma once
// The one way a user-visible text is kept and looked up.
//
// Each layer keeps its texts in tables of TextRow, one table per
// enumeration of text ids, one row per id in the order of the enumeration,
// with the English and the Japanese text side by side. catalogueComplete()
// checks a table at compile time (static_assert next to the table), and
// catalogueText() is the only lookup: the language comes from LanguageId
// through textLanguage().
//
// Besides English and Japanese there is a pseudo-language for tests: the
// English text with every line wrapped in markers. A walk through the
// window or the command line in the pseudo-language shows at once any
// visible text that does not come from a table.

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstddef>
#include <type_traits>

namespace qz {

// LanguageId of Japanese (0x0411). Not named LANG_JAPANESE: the Windows
// headers define that as a macro (with the value 0x11).
inline constexpr quint16 kLanguageJapanese = 1041;
static_assert(kLanguageJapanese == 0x0411);

// LanguageId of the system's pseudo-locale (qps-ploc, 0x0501): the texts in
// the pseudo-language. No real language has this id.
inline constexpr quint16 kLanguagePseudo = 0x0501;

enum class TextLanguage { English, Japanese, Pseudo };

// Japanese for 1041, the pseudo-language for kLanguagePseudo, English for
// every other LanguageId.
constexpr TextLanguage textLanguage(quint16 languageId)
{
    if (languageId == kLanguageJapanese)
        return TextLanguage::Japanese;
    if (languageId == kLanguagePseudo)
        return TextLanguage::Pseudo;
    return TextLanguage::English;
}

// The markers of the pseudo-language.
inline constexpr char16_t kPseudoOpen = u'\u27E6';   // ⟦
inline constexpr char16_t kPseudoClose = u'\u27E7';  // ⟧

// `english` with each line wrapped in the markers; the line ends (CR LF,
// LF) and empty lines stay as they are, so layouts and counts of lines do
// not change.
QString pseudoText(QStringView english);

// One text in both languages. Char is char16_t (u"...") or char (u8 or
// plain UTF-8 literals, for tables kept that way).
template <typename Id, typename Char = char16_t> struct TextRow {
    Id id;
    const Char* english;
    const Char* japanese;
};

// True when `rows` holds exactly `count` rows, row i is the id with value
// i, and both languages are given in every row.
template <typename Id, typename Char, std::size_t N>
constexpr bool catalogueComplete(const TextRow<Id, Char> (&rows)[N], std::size_t count)
{
    if (N != count)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].id) != i)
            return false;
        if (rows[i].english == nullptr || rows[i].japanese == nullptr)
            return false;
    }
    return true;
}

namespace detail {
inline QString textOf(const char16_t* s)
{
    return QString::fromUtf16(s);
}
inline QString textOf(const char* s)
{
    return QString::fromUtf8(s);
}
}  // namespace detail

// The text of one row in the language of `languageId`. For the few small
// tables keyed by something else than a run of ids from 0 (a command code,
// a state), found by their key; every other table goes through
// catalogueText().
template <typename Id, typename Char> QString rowText(const TextRow<Id, Char>& row, quint16 languageId)
{
    switch (textLanguage(languageId)) {
    case TextLanguage::Japanese: return detail::textOf(row.japanese);
    case TextLanguage::Pseudo: return pseudoText(detail::textOf(row.english));
    case TextLanguage::English: break;
    }
    return detail::textOf(row.english);
}

// The text of `id` in the language of `languageId`; empty for an id the
// table does not hold.
template <typename Id, typename Char, std::size_t N>
QString catalogueText(const TextRow<Id, Char> (&rows)[N], Id id, quint16 languageId)
{
    const auto i = static_cast<std::size_t>(id);
    if (i >= N)
        return {};
    return rowText(rows[i], languageId);
}

}  // namespace qz
