// What a controller holds, as people are shown it: every byte that is not
// printable ASCII as \xNN, a backslash doubled, so that no byte reaches a
// terminal, a window or a spreadsheet as anything but text, and two values
// never look alike; texts of the tool's own keep their language, without
// their control characters.

#include "common/hostile_identities.h"
#include "core/display_text.h"

#include <QSet>
#include <QTest>

using namespace qz;
using namespace qz::test;

namespace {

// Only printable ASCII.
bool onlyPrintableAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            return false;
    return true;
}

}  // namespace

class TstDisplayText : public QObject {
    Q_OBJECT
private slots:
    void controllerBytes_data();
    void controllerBytes();
    void everyByteIsTextAndTellsItself();
    void hostileIdentitiesPrint();
    void toolTexts_data();
    void toolTexts();
};

void TstDisplayText::controllerBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("alsoAsHex");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("QZA-4411") << ""
                           << "QZA-4411";
    QTest::newRow("blanks kept") << QByteArray(" 27181") << ""
                                 << " 27181";
    QTest::newRow("window title") << QByteArray("\x1b]0;PWN\x07") << ""
                                  << "\\x1b]0;PWN\\x07";
    QTest::newRow("clear screen") << QByteArray("\x1b[2J\x1b[H") << ""
                                  << "\\x1b[2J\\x1b[H";
    QTest::newRow("C1 CSI and OSC") << QByteArray("\x9b"
                                                  "2J"
                                                  "\x9d")
                                    << ""
                                    << "\\x9b2J\\x9d";
    QTest::newRow("NUL and DEL") << QByteArray("A\0B\x7f", 4) << ""
                                 << "A\\x00B\\x7f";
    QTest::newRow("no UTF-8") << QByteArray("\xff\xc3\x28") << ""
                              << "\\xff\\xc3(";
    QTest::newRow("UTF-8 too: the controller's texts are single-byte") << QByteArray("\xc3\xa9") << ""
                                                                       << "\\xc3\\xa9";
    QTest::newRow("line breaks and tab") << QByteArray("a\r\nb\t") << ""
                                         << "a\\x0d\\x0ab\\x09";
    // The literal text \x1b is not the escape it spells.
    QTest::newRow("backslash") << QByteArray("\\x1b") << ""
                               << "\\\\x1b";
    QTest::newRow("quoted value") << QByteArray("Q\"\\") << "\"\\"
                                  << "Q\\x22\\x5c";
}

void TstDisplayText::controllerBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, alsoAsHex);
    QFETCH(QString, shown);
    QCOMPARE(displayText(QString::fromLatin1(bytes), alsoAsHex), shown);
}

void TstDisplayText::everyByteIsTextAndTellsItself()
{
    // Each of the 256 bytes: shown as printable ASCII only, and no two
    // alike (nor alike to any other value of up to two bytes).
    QSet<QString> seen;
    for (int a = 0; a < 256; ++a) {
        for (int b = -1; b < 256; ++b) {
            QByteArray bytes(1, char(a));
            if (b >= 0)
                bytes += char(b);
            const QString shown = displayText(QString::fromLatin1(bytes));
            QVERIFY2(onlyPrintableAscii(shown), qPrintable(bytes.toHex()));
            QVERIFY2(!seen.contains(shown), qPrintable(bytes.toHex()));
            seen.insert(shown);
        }
    }
}

void TstDisplayText::hostileIdentitiesPrint()
{
    for (const HostileIdentity& id : hostileIdentities()) {
        for (const QByteArray& value : {id.model, id.serial}) {
            const QString shown = displayText(latin1(value));
            QVERIFY2(onlyPrintableAscii(shown), id.name);
            QVERIFY2(rawControlIn(shown.toUtf8()).isEmpty(), id.name);
        }
    }
}

void TstDisplayText::toolTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Japanese kept") << QStringLiteral("更新作業　終了") << QStringLiteral("更新作業　終了");
    QTest::newRow("accents kept") << QStringLiteral("caf\u00e9 \u2026") << QStringLiteral("caf\u00e9 \u2026");
    QTest::newRow("escape and bell") << QStringLiteral("a\x1b]0;X\x07") << QStringLiteral("a\\x1b]0;X\\x07");
    QTest::newRow("C1 as characters") << QStringLiteral("\u009b2J\u0085") << QStringLiteral("\\x9b2J\\x85");
    QTest::newRow("line break") << QStringLiteral("one\r\ntwo") << QStringLiteral("one\\x0d\\x0atwo");
    QTest::newRow("backslash kept") << QStringLiteral("C:\\qz") << QStringLiteral("C:\\qz");
    // Line breaks where text is laid out, though no control characters.
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("A1\u2028Restore 2\u2029") << QStringLiteral("A1\\u2028Restore 2\\u2029");
}

void TstDisplayText::toolTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(displayLine(text), shown);
    QVERIFY(rawControlIn(displayLine(text).toUtf8()).isEmpty());
}

QTEST_GUILESS_MAIN(TstDisplayText)
#include "tst_display_text.moc"
