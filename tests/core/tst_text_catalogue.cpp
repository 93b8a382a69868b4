/*
 * Checks the text catalogue at compile time and at run time. The static_asserts make
 * catalogueComplete accept complete tables of UTF-16 or char rows, and refuse tables that are out
 * of order, too short or missing a Japanese text. The test slots then map language ids to
 * TextLanguage and look texts up by id. They also check that pseudo texts wrap each line in ⟦ ⟧,
 * keeping line breaks, leading blanks and %1 placeholders.
 */
#include "core/text_catalogue.h"

#include <QtTest>

using namespace qz;

namespace {

enum class Sample { First, Second, Third };

// The CR LF row and the %1 row are here for the lookup and pseudo tests below, which read them
// back by id.
constexpr TextRow<Sample> kSample[] = {
    {Sample::First, u"One", u"一"},
    {Sample::Second, u"Line one\r\nLine two", u"行１\r\n行２"},
    {Sample::Third, u"%1 Block", u"%1 ブロック"},
};
// The 3 is the number of Sample values; a table passes only with exactly that many rows, each in
// enum order with both texts set.
static_assert(catalogueComplete(kSample, 3));

// Tables the check must refuse.
constexpr TextRow<Sample> kOutOfOrder[] = {
    {Sample::First, u"One", u"一"},
    {Sample::Third, u"Three", u"三"},
    {Sample::Second, u"Two", u"二"},
};
// The same three ids as a complete table, only swapped, so order is checked and not just presence.
static_assert(!catalogueComplete(kOutOfOrder, 3));
constexpr TextRow<Sample> kShort[] = {
    {Sample::First, u"One", u"一"},
    {Sample::Second, u"Two", u"二"},
};
static_assert(!catalogueComplete(kShort, 3));
constexpr TextRow<Sample> kMissingJapanese[] = {
    {Sample::First, u"One", u"一"},
    {Sample::Second, u"Two", nullptr},
    {Sample::Third, u"Three", u"三"},
};
static_assert(!catalogueComplete(kMissingJapanese, 3));

// The same check over char rows holding UTF-8; lookup() shows these come back decoded as UTF-8.
constexpr TextRow<Sample, char> kUtf8[] = {
    {Sample::First, "One", "一"},
    {Sample::Second, "Two", "二"},
    {Sample::Third, "Three", "三"},
};
static_assert(catalogueComplete(kUtf8, 3));

}  // namespace

class TstTextCatalogue : public QObject {
    Q_OBJECT
private slots:
    void languageOfId_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("language");
        QTest::newRow("Japanese") << 1041 << int(TextLanguage::Japanese);
        QTest::newRow("US English") << 1033 << int(TextLanguage::English);
        QTest::newRow("unset") << 0 << int(TextLanguage::English);
        QTest::newRow("pseudo") << 0x0501 << int(TextLanguage::Pseudo);
        // 0x0811 shares the low byte 0x11 with 1041 (0x0411), yet maps to English, so the whole id
        // is matched and not only its primary language bits.
        QTest::newRow("Japanese sub-language bits") << 0x0811 << int(TextLanguage::English);
    }
    void languageOfId()
    {
        QFETCH(int, id);
        QFETCH(int, language);
        // The int column is narrowed to quint16, the id type textLanguage takes.
        QCOMPARE(int(textLanguage(quint16(id))), language);
    }

    void lookup()
    {
        QCOMPARE(catalogueText(kSample, Sample::First, 1033), QStringLiteral("One"));
        QCOMPARE(catalogueText(kSample, Sample::First, 1041), QString::fromUtf8("一"));
        QCOMPARE(catalogueText(kUtf8, Sample::Third, 1041), QString::fromUtf8("三"));
        // The looked-up text keeps %1, so arg(7) gives "7 Block".
        QCOMPARE(catalogueText(kSample, Sample::Third, 1033).arg(7), QStringLiteral("7 Block"));
        // kShort has no Third row: the lookup yields an empty text rather than another row's text.
        QVERIFY(catalogueText(kShort, Sample::Third, 1033).isEmpty());
    }

    void pseudoWrapsEveryLine_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("pseudo");
        QTest::newRow("one line") << "One" << QString::fromUtf8("⟦One⟧");
        QTest::newRow("CR LF") << "a\r\nb" << QString::fromUtf8("⟦a⟧\r\n⟦b⟧");
        // Empty lines stay unwrapped and a trailing line break adds no empty brackets.
        QTest::newRow("LF and empty line") << "a\n\nb\n" << QString::fromUtf8("⟦a⟧\n\n⟦b⟧\n");
        QTest::newRow("leading blank kept inside") << "  x" << QString::fromUtf8("⟦  x⟧");
        QTest::newRow("empty") << ""
                               << "";
    }
    void pseudoWrapsEveryLine()
    {
        QFETCH(QString, english);
        QFETCH(QString, pseudo);
        QCOMPARE(pseudoText(english), pseudo);
    }

    void pseudoLookupKeepsPlaceholders()
    {
        // Wrapping keeps %1 intact, so arg() still fills it after the pseudo lookup.
        const QString t = catalogueText(kSample, Sample::Third, kLanguagePseudo).arg(3);
        QCOMPARE(t, QString::fromUtf8("⟦3 Block⟧"));
        QCOMPARE(catalogueText(kSample, Sample::Second, kLanguagePseudo),
                 QString::fromUtf8("⟦Line one⟧\r\n⟦Line two⟧"));
    }
};

QTEST_APPLESS_MAIN(TstTextCatalogue)
#include "tst_text_catalogue.moc"
