#pragma once
// The wizard's main window on a serial port, driven by clicking its real
// buttons, with the message box and the file dialog replaced so that nothing
// blocks. walkTo() clicks Next screen by screen and checks each screen.

#include "common/expected_flash.h"
#include "core/firmware_state.h"
#include "link/port_table.h"
#include "sim/normal_controller.h"
#include "gui/access_keys.h"
#include "gui/main_window.h"
#include "common/session_access.h"
#include "wizard/update_session.h"
#include "wizard/wizard_texts.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace qz::test {

struct WindowWalk {
    WindowWalk(SerialPort& port, const PortTable* ports, quint16 languageId)
        : lang(languageId), session(port, languageId), window(session, ports)
    {
        window.setMessageBoxHandler([this](const QString& text) { messages << text; });
        window.setFileDialog([this] { return nextFile; });
        session.startUp();
        window.show();
    }

    template <typename T = QWidget> T* w(const char* name) { return window.findChild<T*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return w<QPushButton>(name); }
    QString labelText(const char* name) { return w<QLabel>(name)->text(); }
    QString info() { return w<QPlainTextEdit>("txtInfo")->toPlainText(); }
    bool bold(int step)
    {
        return w<QLabel>(qPrintable(QStringLiteral("lblProcess%1").arg(step, 2, 10, QLatin1Char('0'))))->font().bold();
    }
    // Clicks the button as the operator would; a disabled button takes no
    // click, which the screen checks that follow then catch.
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    quint16 lang;
    UpdateSession session;
    MainWindow window;
    QStringList messages;
    QString nextFile;
};

// While it lives, the window's own message boxes, as the operator sees them,
// each answered with Enter (which takes the box's default button): what each
// box said, and the caption of its default button ("(message)" for a box
// with OK only).
class EnterOnEveryBox {
public:
    explicit EnterOnEveryBox(WindowWalk& f)
    {
        f.window.setMessageBoxFunction(f.window.standardMessageBox());
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts << box->text();
            // The caption as given (without the access key the box adds).
            defaults << (box->buttons().size() == 1 ? QStringLiteral("(message)")
                         : box->defaultButton()     ? withoutAccessKey(box->defaultButton()->text())
                                                    : QString());
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer_.start();
    }
    QStringList texts;
    QStringList defaults;

private:
    QTimer timer_;
};

// Plain text as a text box gives it back.
inline QString shownText(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// What the screen of each step says once the step has done its work, with
// a firmware file of `fileLength` bytes.
inline QString infoAfterStep(int step, quint16 lang, qint64 fileLength)
{
    switch (step) {
    case 1: return wizardText(WizardText::InfoStep1, lang);
    case 2: return wizardText(WizardText::InfoStep2Done, lang);
    case 3: return wizardText(WizardText::InfoStep3, lang);
    case 4: return prepareUpdateInfo(fileLength, lang);
    case 5: return wizardText(WizardText::InfoStep5, lang) + wizardText(WizardText::InfoStep5DoneSuffix, lang);
    case 6: return wizardText(WizardText::InfoStep6, lang);
    case 7: return wizardText(WizardText::InfoStep7Done, lang);
    default: return wizardText(WizardText::InfoStep8, lang);
    }
}

// Clicks Next from the present screen until the screen of step `last`,
// checking after each click that no message came, and the step number, the
// bold step label and the instructions of the new screen. Check
// QTest::currentTestFailed() afterwards.
inline void walkTo(WindowWalk& f, int last)
{
    for (int step = f.session.state().StepNo + 2; step <= last; ++step) {
        QVERIFY2(f.button("cmdNext")->isEnabled(),
                 qPrintable(QStringLiteral("Next disabled before step %1").arg(step)));
        f.click("cmdNext");
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
        QCOMPARE(int(f.session.state().StepNo), step - 1);
        QVERIFY(f.bold(step));
        QCOMPARE(f.info(), shownText(infoAfterStep(step, f.lang, f.session.state().Firmware.FirmwareFileLength)));
    }
}

// The controller's flash after a complete update with the file.
inline QByteArray flashOf(const QString& firmwarePath)
{
    QFile file(firmwarePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return expectedFlash(file.readAll());
}

// The values the update must keep: model name, serial number, item 4.
inline QList<QByteArray> keptValues(const sim::NormalController::Store& s)
{
    return {s.modelName, s.serialNumber, s.item04};
}

}  // namespace qz::test
