// LanguageId: which identifier a locale gives, which texts an identifier
// selects, that the system locale (LANG, LC_ALL) is what start-up reads on
// Linux and the system's default language on Windows, and that
// QZUPDATE_LANGUAGE_ID stands in for both.

#include "wizard/language.h"
#include "wizard/wizard_texts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace qz;

namespace {

// Child processes get this single argument, and main recognises it to print the system language
// identifier instead of running the tests.
const char* const kPrintOption = "--print-system-language-id";

// Runs this program with the environment changed and returns what it printed.
QString systemLanguageIdUnder(const QList<QPair<QString, QString>>& env)
{
    // Starts this same executable in a fresh process so that start-up reads the environment given
    // here rather than the one this process already read.
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Clears every locale variable and the override variable first, so the parent's locale cannot
    // leak into the child and only the pairs in env decide.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE", kLanguageIdVariable})
        e.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : env)
        e.insert(name, value);
    child.setProcessEnvironment(e);
    // The child takes the branch in main that prints systemLanguageId() and exits.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPrintOption)});
    // On a 30-second timeout the text "no answer" is returned, which matches no expected
    // identifier, so the comparison fails instead of hanging.
    if (!child.waitForFinished(30000))
        return QStringLiteral("no answer");
    // Trimming drops the newline the child printed after the number.
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed();
}

}  // namespace

// Qt Test runs each slot once per row that its _data twin adds, and QFETCH reads that row's
// columns.
class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void localeGivesIdentifier_data();
    void localeGivesIdentifier();
    void onlyJapaneseSelectsJapaneseTexts_data();
    void onlyJapaneseSelectsJapaneseTexts();
    void systemLocaleIsRead_data();
    void systemLocaleIsRead();
    void variableStandsInForTheSystem_data();
    void variableStandsInForTheSystem();
    void overrideValues_data();
    void overrideValues();
};

void TestLanguage::localeGivesIdentifier_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("id");
    QTest::newRow("ja_JP") << "ja_JP" << 1041;
    QTest::newRow("ja") << "ja" << 1041;
    QTest::newRow("en_US") << "en_US" << 1033;
    QTest::newRow("en_GB") << "en_GB" << 2057;
    QTest::newRow("zh_CN") << "zh_CN" << 2052;
    QTest::newRow("zh_TW") << "zh_TW" << 1028;
    QTest::newRow("ko_KR") << "ko_KR" << 1042;
    QTest::newRow("de_DE") << "de_DE" << 1031;
    QTest::newRow("de_AT") << "de_AT" << 3079;
    QTest::newRow("fr_FR") << "fr_FR" << 1036;
    QTest::newRow("fr_CA") << "fr_CA" << 3084;
    QTest::newRow("es_ES") << "es_ES" << 3082;
    QTest::newRow("pt_BR") << "pt_BR" << 1046;
    QTest::newRow("ru_RU") << "ru_RU" << 1049;
    QTest::newRow("C") << "C" << 1033;
    // A language the mapping does not name falls back to 1033, the same identifier as the C
    // locale.
    QTest::newRow("language without identifier") << "yo_NG" << 1033;
}

void TestLanguage::localeGivesIdentifier()
{
    QFETCH(QString, locale);
    QFETCH(int, id);
    // The result is cast to int so it compares with the int column.
    QCOMPARE(int(languageIdForLocale(QLocale(locale))), id);
}

void TestLanguage::onlyJapaneseSelectsJapaneseTexts_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("1041 Japanese") << 1041 << true;
    QTest::newRow("1033 English") << 1033 << false;
    QTest::newRow("2052 Chinese") << 2052 << false;
    QTest::newRow("1042 Korean") << 1042 << false;
    QTest::newRow("1028 Chinese (Taiwan)") << 1028 << false;
    QTest::newRow("0 none") << 0 << false;
    // 0x0811 is 2065, so it shares no value with 1041; the row shows that only the exact
    // identifier selects Japanese, not any identifier in the same primary language.
    QTest::newRow("0x0811 Japanese primary, other sub-language") << 0x0811 << false;
}

void TestLanguage::onlyJapaneseSelectsJapaneseTexts()
{
    QFETCH(int, id);
    QFETCH(bool, japanese);
    // Rows hold ints, and the cast to 16 bits matches the identifier type the text functions take.
    const quint16 lang = static_cast<quint16>(id);
    QCOMPARE(wizardText(WizardText::CmdNext, lang), japanese ? QStringLiteral("次へ ＞") : QStringLiteral("Next ->"));
    QCOMPARE(wizardText(WizardText::LblProcess08, lang),
             japanese ? QStringLiteral("８．終了") : QStringLiteral("8. Quit"));
    // The font family follows the same choice as the texts.
    QCOMPARE(uiFontFamily(lang), japanese ? QStringLiteral("ＭＳ ゴシック") : QStringLiteral("Courier New"));
    // Texts that are the same in both languages.
    QCOMPARE(wizardText(WizardText::FWOldUnknown, lang), QStringLiteral("Unkonwn"));
    QCOMPARE(wizardText(WizardText::StatusParameterRead, lang), QStringLiteral("Prameter read"));
}

void TestLanguage::systemLocaleIsRead_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("id");
    QTest::newRow("LANG Japanese") << "LANG"
                                   << "ja_JP.UTF-8"
                                   << "1041";
    QTest::newRow("LC_ALL Japanese") << "LC_ALL"
                                     << "ja_JP.UTF-8"
                                     << "1041";
    QTest::newRow("LANG English") << "LANG"
                                  << "en_US.UTF-8"
                                  << "1033";
    QTest::newRow("LANG Chinese") << "LANG"
                                  << "zh_CN.UTF-8"
                                  << "2052";
    QTest::newRow("LANG Korean") << "LANG"
                                 << "ko_KR.UTF-8"
                                 << "1042";
    QTest::newRow("LANG C") << "LANG"
                            << "C"
                            << "1033";
}

void TestLanguage::systemLocaleIsRead()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, id);
#ifdef Q_OS_WIN
    // The system's default language decides there, whatever the variables.
    QCOMPARE(systemLanguageIdUnder({{variable, value}}), QString::number(GetSystemDefaultLangID()));
#else
    // Off Windows, the single variable set for the child decides, so LANG and LC_ALL each give the
    // identifier of their locale.
    QCOMPARE(systemLanguageIdUnder({{variable, value}}), id);
#endif
}

// QZUPDATE_LANGUAGE_ID chooses the language on every system, before the
// system's own; a value that is no identifier leaves the choice to the
// system.
void TestLanguage::variableStandsInForTheSystem_data()
{
    QTest::addColumn<QString>("value");
    // An empty expectation is replaced below by what the child reports with no variable set.
    QTest::addColumn<QString>("id");  // empty: the system's
    QTest::newRow("Japanese") << "1041"
                              << "1041";
    QTest::newRow("Japanese, hexadecimal") << "0x0411"
                                           << "1041";
    QTest::newRow("English") << "1033"
                             << "1033";
    QTest::newRow("Korean") << "1042"
                            << "1042";
    // The pseudo-language of the tests, which no system gives.
    QTest::newRow("pseudo-language") << "0x0501"
                                     << "1281";
    QTest::newRow("not a number") << "ja"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLanguage::variableStandsInForTheSystem()
{
    QFETCH(QString, value);
    QFETCH(QString, id);
    // The baseline is taken with every locale variable removed.
    const QString system = systemLanguageIdUnder({});
    // A zero or unparsable baseline would make the empty-expectation rows pass trivially, so it
    // must be a positive number; the child's output is shown on failure.
    QVERIFY2(system.toUInt() > 0, qPrintable(system));
    QCOMPARE(systemLanguageIdUnder({{QString::fromLatin1(kLanguageIdVariable), value}}), id.isEmpty() ? system : id);
#ifndef Q_OS_WIN
    // Before the locale too.
    QCOMPARE(systemLanguageIdUnder({{QString::fromLatin1(kLanguageIdVariable), value}, {"LANG", "ko_KR.UTF-8"}}),
             id.isEmpty() ? QStringLiteral("1042") : id);
#endif
}

void TestLanguage::overrideValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::newRow("decimal") << "1041" << 1041;
    QTest::newRow("blanks around") << " 1041 " << 1041;
    QTest::newRow("hexadecimal") << "0x0411" << 1041;
    QTest::newRow("hexadecimal, capital X") << "0X409" << 1033;
    // The leading zero does not make the text octal: "01041" reads as 1041, not 545.
    QTest::newRow("leading zero is decimal") << "01041" << 1041;
    // 65535 is the largest value a 16-bit identifier holds.
    QTest::newRow("highest") << "65535" << 65535;
    // 65536 does not fit in 16 bits and gives 0 rather than wrapping around to 0 by truncation or
    // to any other value.
    QTest::newRow("too high") << "65536" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-1041" << 0;
    QTest::newRow("locale name") << "ja_JP" << 0;
    // Hexadecimal is read only after a 0x or 0X prefix, so "411A" is rejected as a whole.
    QTest::newRow("hexadecimal digits without 0x") << "411A" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestLanguage::overrideValues()
{
    QFETCH(QString, text);
    QFETCH(int, id);
    // 0 stands for no override, which lets the system's identifier decide.
    QCOMPARE(int(languageIdOverride(text)), id);
}

int main(int argc, char** argv)
{
    // The print option must be the only argument, checked before QTest sees the arguments, so the
    // child's output is only the number.
    if (argc == 2 && std::strcmp(argv[1], kPrintOption) == 0) {
        // An application object exists before systemLanguageId() is called, as it does in the test
        // run below.
        QCoreApplication app(argc, argv);
        // The identifier is printed in decimal with a trailing newline, the form
        // systemLanguageIdUnder trims and compares.
        std::printf("%u\n", unsigned(systemLanguageId()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_language.moc"
