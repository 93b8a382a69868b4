// The command line's --events lines read back as they were meant: texts
// with blanks, backslashes and line breaks come back whole, and lines for
// people are no events.

#include "app/cli_events.h"

#include <QTest>

using namespace qz;

class TstCliEvents : public QObject {
    Q_OBJECT
private slots:
    void textsComeBackWhole_data();
    void textsComeBackWhole();
    void lines_data();
    void lines();
};

// Each row pairs a text with its escaped form; textsComeBackWhole also parses that form back.
void TstCliEvents::textsComeBackWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("path with blanks") << "/home/op/my backups/QZA-4411_1_x.json"
                                      << "/home/op/my backups/QZA-4411_1_x.json";
    // CR and LF become \x0d and \x0a, so the event stays on one line, while the blanks stay as
    // they are.
    QTest::newRow("message of several lines") << "Timeout.\r\n\r\n  Check."
                                              << "Timeout.\\x0d\\x0a\\x0d\\x0a  Check.";
    // Backslashes are doubled, so the "\x41" in the path is not read back as an escape.
    QTest::newRow("backslashes") << "C:\\qz\\x41.json"
                                 << "C:\\\\qz\\\\x41.json";
    // QStringLiteral keeps the NUL inside the text, where a plain char literal would end there; it
    // is written as \x00.
    QTest::newRow("model with a NUL") << QStringLiteral("QZA\u0000-44") << "QZA\\x00-44";
    // C1 controls (U+0080-U+009F) are controls too: a terminal may take
    // U+009B for an escape sequence's start. Latin-1 letters after them stay.
    QTest::newRow("model with C1 controls")
        << QStringLiteral("\u009b2J\u009d0;X\u009c\u00ff") << QStringLiteral("\\x9b2J\\x9d0;X\\x9c\u00ff");
    QTest::newRow("Japanese") << QStringLiteral("更新作業\n終了") << QStringLiteral("更新作業\\x0a終了");
}

void TstCliEvents::textsComeBackWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(escapedEventText(text), written);
    // Round trip: the escaped text after "@qz backup " must parse back to a single word equal to
    // the original, blanks included.
    const std::optional<CliEvent> e = parseCliEvent(QStringLiteral("@qz backup ") + escapedEventText(text));
    QVERIFY(e);
    QCOMPARE(e->kind, QStringLiteral("backup"));
    QCOMPARE(e->words, QStringList{text});
}

void TstCliEvents::lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isEvent");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("words");
    // Step and block events split their words on blanks, unlike backup and message, whose text
    // stays one word.
    QTest::newRow("step") << "@qz step 5 153600" << true << "step" << QStringList{"5", "153600"};
    QTest::newRow("block") << "@qz block 12 verify" << true << "block" << QStringList{"12", "verify"};
    QTest::newRow("result") << "@qz result 33" << true << "result" << QStringList{"33"};
    QTest::newRow("message") << "@qz message Stopped before \"5. Firmware update\"." << true << "message"
                             << QStringList{"Stopped before \"5. Firmware update\"."};
    // A line without the "@qz " prefix is text for people and yields no event.
    QTest::newRow("text for people") << "Model name  : QZA-4411" << false << "" << QStringList{};
    // The prefix alone, with no kind after it, is no event either.
    QTest::newRow("prefix without kind") << "@qz " << false << "" << QStringList{};
    // The prefix counts only at the start of a line.
    QTest::newRow("prefix inside a line") << "note: @qz step 5 1" << false << "" << QStringList{};
}

void TstCliEvents::lines()
{
    QFETCH(QString, line);
    QFETCH(bool, isEvent);
    QFETCH(QString, kind);
    QFETCH(QStringList, words);
    const std::optional<CliEvent> e = parseCliEvent(line);
    QCOMPARE(bool(e), isEvent);
    if (e) {
        QCOMPARE(e->kind, kind);
        QCOMPARE(e->words, words);
    }
}

QTEST_GUILESS_MAIN(TstCliEvents)
#include "tst_cli_events.moc"
