// The window in the pseudo-language, where every text that comes from a
// catalogue is wrapped in ⟦⟧: a whole update of the demo controller, with
// the port settings and the forced update dialogs opened on the way and
// some message boxes provoked. At every step, in every dialog and in every
// message box, each visible text of each visible widget must carry the
// markers or be data. A text that fails was written somewhere else than in
// a table: it would stay English in Japanese (or in a third language).
//
// Data is what the controller, the file, the system or the clock gives,
// the same in every language, and never a sentence of the tool's own:
// - the firmware file's name and path, the backup file's path: the
//   operator's files;
// - versions ("Ver.1.2.0", the controller's and the file's), the model name
//   and the serial number: the controller's values, shown as it gives them;
// - the port's name ("COM1", a device path): the system's;
// - the model names the forced update offers: the controllers';
// - numbers and times (blocks, rates, data bits, "3:05"), and the file's
//   SHA-256 in hexadecimal;
// - the names of the boot-mode exchanges in panel 2 of the status bar
//   during step 5 ("WRITE DATA RECV"): the protocol's own names, which the
//   flash layer reports and which no language translates.
// The line edit where the operator types a serial number is the operator's
// own text and is not looked at.

#include "tst_window_walk_fixture.h"

#include "core/forced_update.h"
#include "core/text_catalogue.h"
#include "gui/access_keys.h"
#include "gui/force_update_dialog.h"
#include "gui/port_conf_dialog.h"
#include "sim/demo_setup.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qz;
using namespace qz::sim;
using namespace qz::test;

namespace {

// The data a line may hold outside the markers, besides numbers, times,
// versions and digests.
struct Data {
    QStringList values;  // paths, file names, model name, serial number, port names
};

// What is left of `line` once the marked parts, the data and the blanks and
// separators between them are taken out: empty for a line that passes.
QString escapeOf(const QString& line, const Data& data)
{
    // Innermost first: a text may hold another ("Current step: ⟦1. Start⟧").
    static const QRegularExpression marked(QStringLiteral("\u27E6[^\u27E6\u27E7]*\u27E7"));
    QString rest = line;
    while (rest.contains(marked))
        rest.remove(marked);
    // Longest first: a path before the file name it ends with.
    QStringList values = data.values;
    std::sort(values.begin(), values.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& v : values)
        if (!v.isEmpty())
            rest.remove(v);
    static const QRegularExpression version(QStringLiteral("Ver\\.\\d+\\.\\d+\\.\\d+"));
    static const QRegularExpression digest(QStringLiteral("\\b[0-9a-f]{64}\\b"));
    static const QRegularExpression number(QStringLiteral("\\b\\d+([.:]\\d+)*\\b"));
    rest.remove(version);
    rest.remove(digest);
    rest.remove(number);
    static const QRegularExpression separators(QStringLiteral("^[\\s,;:()\\[\\]\"'/\\\\.\\-]*$"));
    return separators.match(rest).hasMatch() ? QString() : line;
}

// Every text of `w` a person (or a screen reader) is given.
QStringList textsOf(QWidget* w)
{
    QStringList texts;
    if (w->isWindow())
        texts << w->windowTitle();
    if (auto* l = qobject_cast<QLabel*>(w))
        texts << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        texts << withoutAccessKey(b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w))
        texts << g->title();
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < c->count(); ++i)
            texts << c->itemText(i) << c->itemData(i, Qt::ToolTipRole).toString();
    }
    if (auto* t = qobject_cast<QPlainTextEdit*>(w))
        texts << t->toPlainText();
    texts << w->toolTip() << w->accessibleName() << w->accessibleDescription() << w->statusTip() << w->whatsThis();
    return texts;
}

// The lines of `texts` that escape the catalogue, each after `where`.
QStringList escapes(const QStringList& texts, const Data& data, const QString& where)
{
    QStringList out;
    for (const QString& text : texts) {
        for (const QString& line : withLineFeeds(text).split(QLatin1Char('\n'))) {
            const QString escaped = escapeOf(line, data);
            if (!escaped.isEmpty())
                out << where + QStringLiteral(": ") + escaped;
        }
    }
    return out;
}

// Panel 2 of the status bar during step 5: the name of a boot-mode exchange.
bool bootExchangeName(QWidget* w, const QString& text)
{
    static const QRegularExpression name(QStringLiteral("^[A-Z][A-Z0-9 ]*$"));
    return w->objectName() == QLatin1String("stsAppStatusPanel2") && name.match(text).hasMatch();
}

// What escapes in every visible window of the program.
QStringList escapesOnScreen(const Data& data, const QString& where)
{
    QStringList out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            if (!w->isVisible() || qobject_cast<QLineEdit*>(w))
                continue;
            QStringList texts = textsOf(w);
            texts.removeIf([w](const QString& t) { return bootExchangeName(w, t); });
            out << escapes(texts, data, where + QLatin1Char(' ') + w->objectName());
        }
    }
    return out;
}

}  // namespace

class TstWindowPseudo : public QObject {
    Q_OBJECT
private slots:
    void checkerSeesAnEscape();
    void everyTextOfAWholeUpdateIsTheCatalogues();
};

// The checker itself: a marked text and data pass, a word outside the
// markers does not.
void TstWindowPseudo::checkerSeesAnEscape()
{
    const Data data{{QStringLiteral("/tmp/x/update.bin"), QStringLiteral("update.bin"), QStringLiteral("QZA-4411")}};
    for (const QString& good :
         {pseudoText(u"Next ->"), QStringLiteral("Ver.1.2.0"), QStringLiteral("/tmp/x/update.bin"),
          QStringLiteral("3:05"), pseudoText(u"Block %1").arg(12) + QStringLiteral(" 12"),
          QStringLiteral("\"QZA-4411\""), QString()})
        QVERIFY2(escapeOf(good, data).isEmpty(), qPrintable(good));
    for (const QString& bad : {QStringLiteral("Next ->"), QStringLiteral("SHA-256: 00"), QStringLiteral("HEX READ"),
                               pseudoText(u"Block") + QStringLiteral(" Block"), QStringLiteral("update.bin (demo)")})
        QCOMPARE(escapeOf(bad, data), bad);
}

void TstWindowPseudo::everyTextOfAWholeUpdateIsTheCatalogues()
{
    DemoSetup demo({}, {}, kLanguagePseudo, false);
    QVERIFY(demo.ready());
    QTemporaryDir folder;
    WindowWalk f(demo.port, &demo.ports, kLanguagePseudo);
    f.session.setBackupFolder(folder.filePath(QStringLiteral("backups")));
    f.window.setHistoryPath(folder.filePath(QStringLiteral("updates.log")));

    Data data;
    data.values << QDir::toNativeSeparators(demo.firmwarePath) << QFileInfo(demo.firmwarePath).fileName()
                << QDir::toNativeSeparators(QFileInfo(demo.firmwarePath).absoluteFilePath())
                << QString::fromLatin1(demoControllerStore().modelName)
                << QString::fromLatin1(demoControllerStore().serialNumber).trimmed();
    for (const PortEntry& e : demo.ports.entries())
        data.values << comPortName(e.number) << e.systemName;  // the description beside it is a text
    data.values << forcedUpdateModels();
    QStringList escaped;
    auto look = [&](const QString& where) { escaped << escapesOnScreen(data, where); };

    // Every message box, its text and its buttons: the last button (the one
    // that changes nothing) is taken.
    f.window.setMessageBoxFunction([&](const QString& text, const QStringList& buttons) {
        f.messages << text;
        escaped << escapes(QStringList(buttons) << text, data, QStringLiteral("message box"));
        return buttons.isEmpty() ? 0 : int(buttons.size()) - 1;
    });

    look(QStringLiteral("step 1"));
    f.nextFile = demo.firmwarePath;
    f.click("cmdFWFileSel");
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
    look(QStringLiteral("file chosen"));

    // The port settings, then Set: the settings stay as they were.
    const CommSettings before = f.session.commSettings();
    f.click("cmdCommSetting");
    auto* portConf = f.window.findChild<PortConfDialog*>();
    QVERIFY(portConf && portConf->isVisible());
    look(QStringLiteral("port settings"));
    f.click("cmdCommSetting");  // shown again: the lists stay
    QTest::mouseClick(portConf->findChild<QPushButton*>(QStringLiteral("cmdSet")), Qt::LeftButton);
    QVERIFY(!portConf->isVisible());
    const CommSettings after = f.session.commSettings();
    QCOMPARE(after.normalModeSettingsText(), before.normalModeSettingsText());
    QCOMPARE(after.PortNumber, before.PortNumber);
    QCOMPARE(after.UpdateBaudIndex, before.UpdateBaudIndex);
    QCOMPARE(after.FlowControl, before.FlowControl);

    // The forced update dialog: a serial number that is not one (its
    // message), then Cancel.
    bool dialogSeen = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<ForceUpdateDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSeen = true;
        look(QStringLiteral("forced update"));
        dialog->findChild<QLineEdit*>(QStringLiteral("txtSerial"))->setText(QStringLiteral("12a45"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdSet")), Qt::LeftButton);
        dialog->findChild<QLineEdit*>(QStringLiteral("txtSerial"))->setText(QStringLiteral("123"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdSet")), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);
    });
    f.click("cmdForceUpdate");
    QVERIFY(dialogSeen);
    QCOMPARE(f.messages.size(), 2);
    f.messages.clear();

    // The runs: at their start and end, and half way through writing and
    // verifying the flash.
    connect(&f.session, &UpdateSession::runningChanged, &f.window, [&](bool running) {
        look(QStringLiteral("step %1 %2").arg(f.session.state().StepNo + 1).arg(running ? "starts" : "ends"));
    });
    connect(&f.session, &UpdateSession::flashBlock, &f.window, [&](int block, FlashBlockWork work) {
        if (block != 256 || work == FlashBlockWork::ReadFile)
            return;
        emit f.session.screenChanged(ScreenField::Buttons);  // shows what waits for the display frame
        look(work == FlashBlockWork::Write ? QStringLiteral("step 5 writing") : QStringLiteral("step 5 verifying"));
    });
    for (int step = 2; step <= 8; ++step) {
        walkTo(f, step);
        if (QTest::currentTestFailed())
            return;
        look(QStringLiteral("step %1").arg(step));
        if (step == 6) {
            // The close box while the controller waits for its values: the
            // question, answered No.
            QVERIFY(!f.window.close());
            QCOMPARE(f.messages.size(), 1);
            f.messages.clear();
            QVERIFY(f.window.isVisible());
        }
    }
    QCOMPARE(demo.controller.completedUpdates(), 1);
    QCOMPARE(withoutAccessKey(f.button("cmdNext")->text()), wizardText(WizardText::CmdNextEnd, kLanguagePseudo));

    escaped.removeDuplicates();
    for (const QString& e : escaped)
        qWarning("escapes the catalogue: %s", qPrintable(e));
    QVERIFY2(escaped.isEmpty(), "a text escapes the catalogue (see the warnings)");
}

QTEST_MAIN(TstWindowPseudo)
#include "tst_window_pseudo.moc"
