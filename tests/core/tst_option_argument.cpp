// How an argument names an option and carries its value, for the tool's
// command line, its several-ports update and qz-sim alike.

#include "core/option_argument.h"

#include <QTest>

using namespace qz;

class TstOptionArgument : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
};

// Each row pairs an argument with the option name it gives and, when it has an = part, the value
// after the first =.
void TstOptionArgument::split_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<QString>("value");
    QTest::newRow("long") << "--port"
                          << "port" << false << "";
    QTest::newRow("long with value") << "--port=/dev/ttyUSB0"
                                     << "port" << true << "/dev/ttyUSB0";
    // An = with nothing after it still counts as a value, unlike no = at all.
    QTest::newRow("empty value") << "--port="
                                 << "port" << true << "";
    QTest::newRow("second = kept in the value") << "--model=A=B"
                                                << "model" << true << "A=B";
    QTest::newRow("one dash, word") << "-port"
                                    << "port" << false << "";
    QTest::newRow("one dash, letter") << "-h"
                                      << "h" << false << "";
    QTest::newRow("one dash with value") << "-platform=offscreen"
                                         << "platform" << true << "offscreen";
    // An argument not starting with a dash names no option and carries no value.
    QTest::newRow("value") << "/dev/ttyUSB0"
                           << "" << false << "";
    // A dash or two dashes with nothing after them give an empty name.
    QTest::newRow("dash alone") << "-"
                                << "" << false << "";
    QTest::newRow("two dashes alone") << "--"
                                      << "" << false << "";
    // Only two leading dashes are stripped, so a third stays in the name.
    QTest::newRow("three dashes") << "---x"
                                  << "-x" << false << "";
}

void TstOptionArgument::split()
{
    QFETCH(QString, arg);
    QFETCH(QString, name);
    QFETCH(bool, hasValue);
    QFETCH(QString, value);
    QCOMPARE(optionName(arg), name);
    // got starts as a marker: with no inline value optionInlineValue must leave its output
    // untouched, which the last compare checks.
    QString got = QStringLiteral("untouched");
    QCOMPARE(optionInlineValue(arg, got), hasValue);
    QCOMPARE(got, hasValue ? value : QStringLiteral("untouched"));
}

QTEST_GUILESS_MAIN(TstOptionArgument)
#include "tst_option_argument.moc"
