// The forced update dialog: the serial number checks, Set, Cancel and the
// close box, each opening starting afresh, and the jump to step 3 that the
// main window makes after the dialog has closed.

#include "gui/force_update_dialog.h"
#include "gui/access_keys.h"
#include "link/virtual_port.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace qz;

namespace {

struct Fixture {
    // The language code defaults to 1033, the value the rows labelled English pass. The dialog
    // gets a callback that collects each message it would show into messages, so tests can check
    // the exact texts without a message box blocking the run.
    explicit Fixture(quint16 lang = 1033)
        : session(pair.tool(), lang), dlg(session, [this](const QString& m) { messages << m; })
    {
        // Every test starts from a session that has run startUp. The close-box test relies on it
        // sitting at StepNo 0 with status "Update start" until a Set has been made.
        session.startUp();
    }
    QComboBox* models() { return dlg.findChild<QComboBox*>(QStringLiteral("cboModel")); }
    QLineEdit* serial() { return dlg.findChild<QLineEdit*>(QStringLiteral("txtSerial")); }
    QPushButton* button(const char* name) { return dlg.findChild<QPushButton*>(QString::fromLatin1(name)); }

    // Shows the dialog modally as the main window does, lets act play the
    // operator, then makes the main window's entry. Returns exec()'s result.
    int run(const std::function<void()>& act)
    {
        // This flag is set only by the rescue timer, so a dialog that closed on its own never
        // reports as stuck.
        bool stuck = false;
        // exec() blocks in its own event loop, so the operator's actions are queued with a zero
        // delay. They run once that loop is running and the dialog is shown.
        QTimer::singleShot(0, &dlg, act);
        // Safety net: a dialog that failed to close is closed here.
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, &dlg, [&] {
            stuck = dlg.isVisible();
            // done(-1) makes exec() return -1, a value distinct from Accepted and Rejected.
            dlg.done(-1);
        });
        rescue.start(10000);
        const int result = dlg.exec();
        // Stopping here keeps the rescue from firing into a later exec() of the same dialog.
        rescue.stop();
        // A stuck dialog skips the main window's entry, so a hung test cannot also trigger the
        // jump to step 3.
        if (stuck)
            return -1;
        // The entry is made after every normal close, Accepted or Rejected. Whether it jumps
        // depends on the session's ForcedUpdate flag, which the close-box test exercises in both
        // states.
        session.forcedUpdateEntry();
        return result;
    }
    // Types the serial number and clicks Set on the shown dialog.
    void enterAndSet(int model, const QString& digits)
    {
        // Index 0 holds "QZA-4411" and index 1 "QZA-4410", as eachOpeningStartsAfresh checks.
        models()->setCurrentIndex(model);
        // keyClicks appends to the existing text, so the field is emptied first and the typed
        // digits are the whole entry.
        serial()->clear();
        QTest::keyClicks(serial(), digits);
        QTest::mouseClick(button("cmdSet"), Qt::LeftButton);
    }

    // Members are built in declaration order: pair before session, which takes pair.tool(), and
    // messages before dlg, whose callback appends to it. Reordering them would hand the
    // constructors unbuilt objects.
    VirtualPortPair pair;
    UpdateSession session;
    QStringList messages;
    ForceUpdateDialog dlg;
};

// Expected messages must match character for character, including the \r\n between the two
// sentences.
const QString kNotNumericEn = QStringLiteral("Non-numerical character was entered for the serial number field.\r\n"
                                             "Enter the correct serial number, and click [Set] again.");
const QString kDigitCountEn = QStringLiteral("The wrong number of digits was entered for the serial number field.\r\n"
                                             "Enter the correct serial number, and click [Set] again.");
const QString kNotNumericJa = QStringLiteral("シリアルナンバーに数値以外の文字が入力されいます。\r\n"
                                             "正しいナンバーを入力してから再度「Set」ボタンをクリックしてください。");
const QString kDigitCountJa = QStringLiteral("シリアルナンバーの桁数が正しくありません。\r\n"
                                             "正しいナンバーを入力してから再度「Set」ボタンをクリックしてください。");

}  // namespace

// Qt Test runs each private slot as a test function, and a slot with a matching _data slot runs
// once per row that the _data slot adds, fetching the row's columns with QFETCH.
class TstForceUpdateDialog : public QObject {
    Q_OBJECT
private slots:
    void secondModelAndFiveDigitsJumpToStep3_data();
    void secondModelAndFiveDigitsJumpToStep3();
    void invalidSerialIsRefused_data();
    void invalidSerialIsRefused();
    void cancelClearsForcedUpdateOnly();
    void closeBoxLeavesForcedUpdateAsItWas();
    void eachOpeningStartsAfresh();
    void textsAndFontsByLanguage_data();
    void textsAndFontsByLanguage();
    void returnTakesTheFocusedButtonElseCancel_data();
    void returnTakesTheFocusedButtonElseCancel();
};

void TstForceUpdateDialog::secondModelAndFiveDigitsJumpToStep3_data()
{
    // The screens from which the operator can open the dialog.
    QTest::addColumn<int>("fromStep");
    // StepNo is zero-based, so 0 is step 1 and 3 is step 4.
    QTest::newRow("step 1") << 0;
    QTest::newRow("step 2 after its run") << 1;
    QTest::newRow("step 3") << 2;
    QTest::newRow("step 4") << 3;
}

void TstForceUpdateDialog::secondModelAndFiveDigitsJumpToStep3()
{
    QFETCH(int, fromStep);
    Fixture f;
    // The step is set directly in the session state rather than reached through the wizard, so
    // only the step number varies between rows.
    inside(f.session).st.StepNo = static_cast<quint8>(fromStep);
    // Only the step 4 row also runs subPrepareUpdate, as the other tests do whenever they place
    // the session at StepNo 3.
    if (fromStep == 3)
        f.session.subPrepareUpdate();

    // Model index 1 selects "QZA-4410", and the five digits "04213" are stored as " 04213": six
    // characters with a leading blank.
    const int result = f.run([&] { f.enterAndSet(1, QStringLiteral("04213")); });

    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(f.messages.isEmpty());
    QCOMPARE(f.session.state().Params.ModelName, QStringLiteral("QZA-4410"));
    QCOMPARE(f.session.state().Params.SerialNumber, QStringLiteral(" 04213"));
    QVERIFY(f.session.state().ForcedUpdate);
    // Whatever the starting step, the accepted Set followed by the entry lands on StepNo 2, which
    // is step 3.
    QCOMPARE(f.session.state().StepNo, quint8(2));
    QCOMPARE(f.session.screen().status1, QStringLiteral("Version check"));
    // Only the step 3 marker is bold afterwards; step 4's is cleared even in the row that started
    // there.
    QVERIFY(f.session.screen().stepBold[2]);
    QVERIFY(!f.session.screen().stepBold[3]);
}

void TstForceUpdateDialog::invalidSerialIsRefused_data()
{
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");

    // A serial must be exactly five ASCII digits. The numeric check wins over the count: "abcd"
    // has four characters yet gets the non-numeric message, and so does the empty entry.
    QTest::newRow("four digits") << 1033 << "1234" << kDigitCountEn;
    QTest::newRow("six digits") << 1033 << "123456" << kDigitCountEn;
    QTest::newRow("one digit") << 1033 << "7" << kDigitCountEn;
    QTest::newRow("letter") << 1033 << "12a45" << kNotNumericEn;
    QTest::newRow("point") << 1033 << "12.45" << kNotNumericEn;
    QTest::newRow("plus sign") << 1033 << "+1234" << kNotNumericEn;
    QTest::newRow("minus sign") << 1033 << "-1234" << kNotNumericEn;
    QTest::newRow("inner blank") << 1033 << "12 45" << kNotNumericEn;
    QTest::newRow("leading blank") << 1033 << " 1234" << kNotNumericEn;
    QTest::newRow("trailing blank") << 1033 << "12345 " << kNotNumericEn;
    QTest::newRow("empty") << 1033 << "" << kNotNumericEn;
    // Full-width and Arabic-Indic digits are refused as non-numeric even though they are five
    // digit characters.
    QTest::newRow("full-width digits") << 1033 << "１２３４５" << kNotNumericEn;
    QTest::newRow("Arabic-Indic digits") << 1033 << "١٢٣٤٥" << kNotNumericEn;
    QTest::newRow("letters, four of them") << 1033 << "abcd" << kNotNumericEn;
    QTest::newRow("Japanese, four digits") << 1041 << "1234" << kDigitCountJa;
    QTest::newRow("Japanese, letter") << 1041 << "1234x" << kNotNumericJa;
    QTest::newRow("Japanese, empty") << 1041 << "" << kNotNumericJa;
}

void TstForceUpdateDialog::invalidSerialIsRefused()
{
    QFETCH(int, lang);
    QFETCH(QString, typed);
    QFETCH(QString, message);

    // Model and serial are preset so the test can show that a refused Set leaves the stored values
    // untouched.
    Fixture f(static_cast<quint16>(lang));
    inside(f.session).st.Params.ModelName = QStringLiteral("QZA-4411");
    inside(f.session).st.Params.SerialNumber = QStringLiteral(" 11111");
    // show() rather than exec(), so the click is handled at once and the dialog's state can be
    // read right after it.
    f.dlg.show();
    f.models()->setCurrentIndex(1);
    f.serial()->setText(typed);
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);

    // Exactly one message per refused Set, in the session's language.
    QCOMPARE(f.messages, QStringList{message});
    QVERIFY(f.dlg.isVisible());
    // A refused entry stays in the field and the model choice stays on index 1, so the operator
    // can correct it.
    QCOMPARE(f.serial()->text(), typed);
    QCOMPARE(f.models()->currentIndex(), 1);
    QVERIFY(!f.session.state().ForcedUpdate);
    QCOMPARE(f.session.state().Params.ModelName, QStringLiteral("QZA-4411"));
    QCOMPARE(f.session.state().Params.SerialNumber, QStringLiteral(" 11111"));
}

void TstForceUpdateDialog::cancelClearsForcedUpdateOnly()
{
    Fixture f;
    // The first Set stores QZA-4411 and " 55555" and jumps to step 3. The session is then moved on
    // to step 4.
    QCOMPARE(f.run([&] { f.enterAndSet(0, QStringLiteral("55555")); }), int(QDialog::Accepted));
    QCOMPARE(f.session.state().StepNo, quint8(2));
    f.session.subPrepareUpdate();
    inside(f.session).st.StepNo = 3;

    const int result = f.run([&] {
        // "12" is refused with the digit-count message. Cancel then ends the dialog without any
        // Set succeeding.
        f.enterAndSet(1, QStringLiteral("12"));  // refused, then given up
        QTest::mouseClick(f.button("cmdCancel"), Qt::LeftButton);
    });

    QCOMPARE(result, int(QDialog::Rejected));
    // Cancel clears ForcedUpdate but keeps the model and serial of the earlier Set, and with the
    // flag cleared the entry makes no jump.
    QVERIFY(!f.session.state().ForcedUpdate);
    QCOMPARE(f.session.state().Params.ModelName, QStringLiteral("QZA-4411"));
    QCOMPARE(f.session.state().Params.SerialNumber, QStringLiteral(" 55555"));
    QCOMPARE(f.session.state().StepNo, quint8(3));  // no jump
    QCOMPARE(f.session.screen().status1, QStringLiteral("Firmware update"));
}

void TstForceUpdateDialog::closeBoxLeavesForcedUpdateAsItWas()
{
    Fixture f;
    // First visit, closed with the close box: no jump.
    QCOMPARE(f.run([&] { f.dlg.close(); }), int(QDialog::Rejected));
    QVERIFY(!f.session.state().ForcedUpdate);
    // Closing before any Set leaves ForcedUpdate false, so the entry keeps the session at StepNo
    // 0.
    QCOMPARE(f.session.state().StepNo, quint8(0));
    QCOMPARE(f.session.screen().status1, QStringLiteral("Update start"));

    // Confirmed once, then on to step 4.
    QCOMPARE(f.run([&] { f.enterAndSet(1, QStringLiteral("24680")); }), int(QDialog::Accepted));
    inside(f.session).st.StepNo = 3;
    f.session.subPrepareUpdate();

    // Closed with the close box after typing something else: ForcedUpdate
    // stays True, the values of the earlier Set stay, and the jump happens again.
    QCOMPARE(f.run([&] {
        f.models()->setCurrentIndex(0);
        QTest::keyClicks(f.serial(), QStringLiteral("13579"));
        f.dlg.close();
    }),
             int(QDialog::Rejected));
    QVERIFY(f.session.state().ForcedUpdate);
    QCOMPARE(f.session.state().Params.ModelName, QStringLiteral("QZA-4410"));
    QCOMPARE(f.session.state().Params.SerialNumber, QStringLiteral(" 24680"));
    // The flag is still true, so the entry jumps from step 4 back to StepNo 2.
    QCOMPARE(f.session.state().StepNo, quint8(2));
    QCOMPARE(f.session.screen().status1, QStringLiteral("Version check"));
    QVERIFY(f.messages.isEmpty());
}

void TstForceUpdateDialog::eachOpeningStartsAfresh()
{
    Fixture f;
    QCOMPARE(f.run([&] { f.enterAndSet(1, QStringLiteral("98765")); }), int(QDialog::Accepted));

    // Sentinels that no widget would report make the checks below fail if the queued actions never
    // ran.
    QString serialShown = QStringLiteral("not looked at");
    int modelShown = -2;
    f.run([&] {
        serialShown = f.serial()->text();
        modelShown = f.models()->currentIndex();
        // "12x" is refused and stays in the field, yet the next opening still shows an empty
        // entry.
        f.enterAndSet(1, QStringLiteral("12x"));  // refused, left in the field
        f.dlg.close();
    });
    // The opening after an accepted Set shows an empty serial field and the first model, not the
    // values just set.
    QCOMPARE(serialShown, QString());
    QCOMPARE(modelShown, 0);

    f.run([&] {
        serialShown = f.serial()->text();
        modelShown = f.models()->currentIndex();
        f.dlg.close();
    });
    QCOMPARE(serialShown, QString());
    QCOMPARE(modelShown, 0);
    // The list holds exactly two models, QZA-4411 first.
    QCOMPARE(f.models()->itemText(0), QStringLiteral("QZA-4411"));
    QCOMPARE(f.models()->itemText(1), QStringLiteral("QZA-4410"));
    QCOMPARE(f.models()->count(), 2);
}

void TstForceUpdateDialog::textsAndFontsByLanguage_data()
{
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("font");
    // lblModelTitle, txtModelInfo, lblSerialTitle, txtSerialInfo, cmdSet, cmdCancel
    QTest::addColumn<QStringList>("texts");
    // Every listed control must use the language's font, checked by its first font family.
    QTest::newRow("English") << 1033 << QStringLiteral("Courier New")
                             << QStringList{"Product Model number :",
                                            "Select the Model number for your updating product.",
                                            "Serial number :",
                                            "Enter the serial number (5 digits) of your updating product.\n"
                                            "The serial number can be checked on the product label that is "
                                            "attached on the product.",
                                            "Settings",
                                            "Cancel"};
    QTest::newRow("Japanese") << 1041 << QStringLiteral("ＭＳ ゴシック")
                              << QStringList{"製品型番：",
                                             "更新を行う製品の型番を選択してください。",
                                             "シリアルナンバー：",
                                             "更新を行う製品のシリアルナンバー\n（5桁の数値）を入力してください。\n"
                                             "シリアルナンバーは製品に貼付されている\n銘板シールをご覧ください。",
                                             "設定",
                                             "中止"};
}

void TstForceUpdateDialog::textsAndFontsByLanguage()
{
    QFETCH(int, lang);
    QFETCH(QString, font);
    QFETCH(QStringList, texts);

    Fixture f(static_cast<quint16>(lang));
    f.dlg.show();
    QVERIFY(f.dlg.isModal());
    QCOMPARE(f.dlg.objectName(), QStringLiteral("frmForceUpdate"));
    QCOMPARE(f.dlg.windowTitle(), QStringLiteral("Forced update config"));
    // Label texts are compared as shown, while button texts pass through withoutAccessKey before
    // the comparison.
    auto text = [&](const char* name) { return f.dlg.findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    const QStringList shown{text("lblModelTitle"),
                            text("txtModelInfo"),
                            text("lblSerialTitle"),
                            text("txtSerialInfo"),
                            withoutAccessKey(f.button("cmdSet")->text()),
                            withoutAccessKey(f.button("cmdCancel")->text())};
    QCOMPARE(shown, texts);
    for (const char* name : {"lblModelTitle", "txtModelInfo", "cboModel", "lblSerialTitle", "txtSerialInfo",
                             "txtSerial", "cmdSet", "cmdCancel"}) {
        QWidget* w = f.dlg.findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY2(w, name);
        // value(0) yields an empty string when no family is set, so a widget without a font family
        // fails here rather than crashing.
        QVERIFY2(w->font().families().value(0) == font, name);
    }
}

void TstForceUpdateDialog::returnTakesTheFocusedButtonElseCancel_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("set");
    // Five good digits typed: Return in the entry or the list still cancels.
    QTest::newRow("entry, Return") << "txtSerial" << int(Qt::Key_Return) << false;
    QTest::newRow("entry, Enter") << "txtSerial" << int(Qt::Key_Enter) << false;
    QTest::newRow("model list, Return") << "cboModel" << int(Qt::Key_Return) << false;
    QTest::newRow("Cancel, Return") << "cmdCancel" << int(Qt::Key_Return) << false;
    QTest::newRow("Set, Return") << "cmdSet" << int(Qt::Key_Return) << true;
    QTest::newRow("Set, Enter") << "cmdSet" << int(Qt::Key_Enter) << true;
}

void TstForceUpdateDialog::returnTakesTheFocusedButtonElseCancel()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, set);
    Fixture f;
    // The serial from before the dialog opened, which every rejected row must still find.
    const QString before = f.session.state().Params.SerialNumber;
    const int result = f.run([&] {
        QTest::keyClicks(f.serial(), QStringLiteral("04213"));
        auto* w = f.dlg.findChild<QWidget*>(focus);
        w->setFocus();
        // The key is stored as an int in the data table and cast back to Qt::Key for the click.
        QTest::keyClick(w, Qt::Key(key));
    });
    QCOMPARE(result, int(set ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(f.session.state().ForcedUpdate, set);
    QCOMPARE(f.session.state().Params.SerialNumber, set ? QStringLiteral(" 04213") : before);
    QVERIFY(f.messages.isEmpty());
}

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TstForceUpdateDialog)
#include "tst_force_update_dialog.moc"
