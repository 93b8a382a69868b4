#pragma once
// LanguageId: the language identifier the wizard chooses its texts by.
// 1041 (Japanese) selects the Japanese texts, every other value English.

#include <QLocale>
#include <QtGlobal>

namespace qz {

// The Windows language identifier (primary language and sub-language) of a
// locale: ja_JP 1041, en_US 1033, zh_CN 2052, ko_KR 1042, de_DE 1031, ...
// A language without a known identifier gives 1033.
quint16 languageIdForLocale(QLocale::Language language, QLocale::Territory territory);
quint16 languageIdForLocale(const QLocale& locale);

// Read once at start-up: on Windows the system default language identifier,
// elsewhere the identifier of the system locale (LC_ALL, LANG, ...); the
// environment variable QZUPDATE_LANGUAGE_ID (1041 or 0x0411, say) stands in
// for it on every system.
quint16 systemLanguageId();
inline constexpr char kLanguageIdVariable[] = "QZUPDATE_LANGUAGE_ID";
// The identifier a value of QZUPDATE_LANGUAGE_ID gives: decimal, or
// hexadecimal after 0x, from 1 to 0xFFFF; 0 for anything else.
quint16 languageIdOverride(const QString& text);

}  // namespace qz
