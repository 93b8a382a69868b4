// Qt's own texts (the file dialog, its buttons) follow the window's
// language: Japanese loads Qt's Japanese translation (on Debian from
// qt6-translations-l10n, which scripts/setup.sh installs), English loads
// none.

#include "app/gui_start.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

using namespace qz;

class TstQtTranslation : public QObject {
    Q_OBJECT
private slots:
    void japaneseTranslatesTheFileDialog();
    void englishLoadsNone();
};

void TstQtTranslation::japaneseTranslatesTheFileDialog()
{
    const std::unique_ptr<QTranslator> t = loadQtTranslation(1041);
    QVERIFY2(t, "qtbase_ja.qm not found beside the program nor in Qt's translations folder");
    // The file dialog's buttons and its caption.
    for (const char* text : {"&Open", "Cancel", "Look in:"}) {
        const QString shown = t->translate(text == QByteArray("Cancel") ? "QPlatformTheme" : "QFileDialog", text);
        QVERIFY2(!shown.isEmpty() && shown != QLatin1String(text), text);
    }
}

void TstQtTranslation::englishLoadsNone()
{
    QVERIFY(!loadQtTranslation(1033));
    QVERIFY(!loadQtTranslation(0x0804));  // Chinese: the English texts
}

QTEST_MAIN(TstQtTranslation)
#include "tst_qt_translation.moc"
