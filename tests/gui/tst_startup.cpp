// Start-up: captions and fonts in both languages, the start values of every
// control and of the session, the port configured but closed, tmrComm off,
// and Stop on step 1.

#include "common/session_access.h"
#include "tst_main_window_fixture.h"

#include "wizard/wizard_texts.h"

#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>

using namespace qz;
using namespace qz::test;

namespace {

// Expected text of one control; the english column serves every language other than Japanese,
// including Chinese and Korean.
struct Caption {
    const char* control;
    const char* english;
    const char* japanese;
};

const Caption kCaptions[] = {
    {"fraProcess", "Processing status", "処理状況"},
    {"lblProcess01", "1. Start", "１．開始"},
    {"lblProcess02", "2. Getting parameters", "２．更新前パラメーター取得"},
    {"lblProcess03", "3. Checking the version", "３．バージョン確認"},
    {"lblProcess04", "4. Preparing firmware update", "４．ファームウェア更新準備"},
    {"lblProcess05", "5. Firmware update", "５．ファームウェア更新"},
    {"lblProcess06", "6. Preparing parameter update", "６．パラメーター更新準備"},
    {"lblProcess07", "7. Parameter update", "７．パラメーター更新"},
    {"lblProcess08", "8. Quit", "８．終了"},
    {"fraFWInfo", "Firmware information", "ファームウェア情報"},
    {"lblFWFileTitle", "Updating file :", "更新用ファイル："},
    {"lblFWOldTitle", "Before update", "更新前"},
    {"lblFWNewTitle", "After update", "更新後"},
    {"cmdCommSetting", "Comm settings", "通信設定"},
    {"cmdForceUpdate", "Forced  update", "強制更新"},
    {"cmdCancel", "Stop", "中止"},
    {"cmdNext", "Next ->", "次へ ＞"},
    // the same in both languages
    {"cmdFWFileSel", "...", "..."},
    {"lblFWTo", "--->", "--->"},
    {"lblFWFile", "", ""},
    {"lblFWOld", "Unkonwn", "Unkonwn"},
    {"lblFWNew", "No select", "No select"},
    {"txtProcess", "", ""},
    {"stsAppStatusPanel1", "Update start", "Update start"},
    {"stsAppStatusPanel2", "", ""},
};

// Every control the operator sees, by kind.
const char* const kLabels[] = {
    "lblProcess01", "lblProcess02",  "lblProcess03",   "lblProcess04",       "lblProcess05",      "lblProcess06",
    "lblProcess07", "lblProcess08",  "lblFWFileTitle", "lblFWFile",          "lblFWOldTitle",     "lblFWOld",
    "lblFWTo",      "lblFWNewTitle", "lblFWNew",       "stsAppStatusPanel1", "stsAppStatusPanel2"};
// Together with kLabels these lists drive both the kind check in controlsAreThere and the font
// check in fonts, so a control added to one is checked in both.
const char* const kButtons[] = {"cmdFWFileSel", "cmdCommSetting", "cmdForceUpdate", "cmdCancel", "cmdNext"};
const char* const kTextBoxes[] = {"txtInfo", "txtProcess"};
const char* const kFrames[] = {"fraProcess", "fraFWInfo"};

// Four rows, and only 1041 is Japanese: 2052 and 1042 are expected to fall back to the English
// captions and Courier New.
void addLanguageRows()
{
    QTest::addColumn<int>("languageId");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("1041 Japanese") << 1041 << true;
    QTest::newRow("1033 English") << 1033 << false;
    QTest::newRow("2052 Chinese") << 2052 << false;
    QTest::newRow("1042 Korean") << 1042 << false;
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void captions_data() { addLanguageRows(); }
    void captions();
    void controlsAreThere();
    void windowIconIsTheProgramsPicture();
    void fonts_data() { addLanguageRows(); }
    void fonts();
    void japaneseFontRendersJapaneseWithDesignedWidths();
    void japaneseFamilyStandIn_data();
    void japaneseFamilyStandIn();
    void startValues_data() { addLanguageRows(); }
    void startValues();
    void portConfiguredAndClosedTimerOff();
    void stopOnStep1EndsWithoutSerialTraffic();
};

void TestStartup::initTestCase()
{
    // Done once before any window exists; japaneseFontRendersJapaneseWithDesignedWidths depends on
    // these substitutions to resolve the Japanese family to an installed one.
    MainWindow::installFontSubstitutions();
}

void TestStartup::captions()
{
    QFETCH(int, languageId);
    QFETCH(bool, japanese);
    WizardFixture f(static_cast<quint16>(languageId));
    // The title is the same in every language.
    QCOMPARE(f.window.windowTitle(), QStringLiteral("QZ SYSTEM  Firmware update tool (Ver1.1.2)"));
    for (const Caption& c : kCaptions) {
        QWidget* w = f.w(c.control);
        // f.w gives null for a missing control; QVERIFY2 then names it.
        QVERIFY2(w, c.control);
        QCOMPARE(captionOf(w), QString::fromUtf8(japanese ? c.japanese : c.english));
    }
    // txtInfo carries the step 1 information text for the row's language.
    QCOMPARE(captionOf(f.w("txtInfo")), shown(wizardText(WizardText::InfoStep1, static_cast<quint16>(languageId))));
    // It opens with the step 1 caption and a blank line, full-width in Japanese, ASCII otherwise.
    QVERIFY(captionOf(f.w("txtInfo"))
                .startsWith(japanese ? QStringLiteral("１．開始\n\n") : QStringLiteral("1. Start\n\n")));
}

void TestStartup::controlsAreThere()
{
    WizardFixture f(1033);
    QCOMPARE(f.window.objectName(), QStringLiteral("frmMain"));
    for (const char* name : kLabels)
        QVERIFY2(f.w<QLabel>(name), name);
    for (const char* name : kButtons)
        QVERIFY2(f.w<QPushButton>(name), name);
    for (const char* name : kFrames)
        QVERIFY2(f.w<QGroupBox>(name), name);
    for (const char* name : kTextBoxes) {
        auto* t = f.w<QPlainTextEdit>(name);
        // Both text boxes must also be read-only.
        QVERIFY2(t && t->isReadOnly(), name);
    }
    QVERIFY(f.w<QProgressBar>("prgProcess"));
    auto* sts = f.w<QStatusBar>("stsAppStatus");
    QVERIFY(sts);
    // The status bar found by name must be the window's own, and it holds both panels.
    QCOMPARE(f.window.statusBar(), sts);
    QVERIFY(sts->isAncestorOf(f.label("stsAppStatusPanel1")));
    QVERIFY(sts->isAncestorOf(f.label("stsAppStatusPanel2")));
    for (int step = 1; step <= 8; ++step)
        QVERIFY(f.w("fraProcess")->isAncestorOf(f.label(qPrintable(QStringLiteral("lblProcess0%1").arg(step)))));
    for (const char* name : {"lblFWFileTitle", "lblFWFile", "cmdFWFileSel", "lblFWOldTitle", "lblFWOld", "lblFWTo",
                             "lblFWNewTitle", "lblFWNew"})
        QVERIFY2(f.w("fraFWInfo")->isAncestorOf(f.w(name)), name);
}

void TestStartup::windowIconIsTheProgramsPicture()
{
    // Set by the window itself, at the sizes title bars and task bars use:
    // the controller's blue body, transparent around it.
    WizardFixture f(1033);
    const QIcon icon = f.window.windowIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48, 64}) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.width(), size);
        // The sample point scales with the size: 16 gives (4, 9), 32 gives (8, 18), 48 gives (12,
        // 27), 64 gives (16, 36), the same spot on the picture each time.
        QCOMPARE(image.pixelColor(size * 16 / 64, size * 36 / 64), QColor(0x2f, 0x5d, 0x8a));
        // The top-left corner must be fully transparent.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }
}

void TestStartup::fonts()
{
    QFETCH(int, languageId);
    QFETCH(bool, japanese);
    WizardFixture f(static_cast<quint16>(languageId));
    // One family for every control in a language; Chinese and Korean expect Courier New.
    const QString family = japanese ? QStringLiteral("ＭＳ ゴシック") : QStringLiteral("Courier New");
    QList<const char*> names;
    for (const char* n : kLabels)
        names << n;
    for (const char* n : kButtons)
        names << n;
    for (const char* n : kTextBoxes)
        names << n;
    for (const char* n : kFrames)
        names << n;
    // The status bar itself is in none of the lists, so it is added here.
    names << "stsAppStatus";
    for (const char* name : names) {
        QWidget* w = f.w(name);
        QVERIFY2(w, name);
        QCOMPARE(w->font().family(), family);
    }
}

// What "ＭＳ ゴシック" stands for, by what the system has installed: a
// Windows system in another language knows the font by its English name only.
void TestStartup::japaneseFamilyStandIn_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("used");
    // When the Japanese-named family is installed it wins over the English name listed after it.
    QTest::newRow("Japanese Windows") << QStringList{"Arial", "ＭＳ ゴシック", "MS Gothic"} << "ＭＳ ゴシック";
    QTest::newRow("Windows in English") << QStringList{"Arial", "Courier New", "MS Gothic"} << "MS Gothic";
    // The English name is taken although another gothic family comes before it in the list.
    QTest::newRow("English name before others") << QStringList{"IPAGothic", "MS Gothic"} << "MS Gothic";
    // IPAGothic is taken although IPAPGothic comes first in the list.
    QTest::newRow("Linux with IPA fonts") << QStringList{"DejaVu Sans", "IPAPGothic", "IPAGothic"} << "IPAGothic";
    // With no Japanese family the result is an empty string.
    QTest::newRow("no Japanese family") << QStringList{"DejaVu Sans", "Courier New"} << QString();
}

void TestStartup::japaneseFamilyStandIn()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, used);
    // A static function on a given list, so these rows need no fonts installed.
    QCOMPARE(MainWindow::japaneseFamilyAmong(installed), used);
}

void TestStartup::japaneseFontRendersJapaneseWithDesignedWidths()
{
    // The designed Japanese family is not installed here; start-up maps it
    // to an installed gothic family with full-width kana twice as wide as
    // half-width letters.
    QFont font(QStringLiteral("ＭＳ ゴシック"));
    font.setPointSize(9);
    const QString resolved = QFontInfo(font).family();
    // The family the font resolves to must be installed and must cover Japanese.
    QVERIFY2(QFontDatabase::families().contains(resolved), qPrintable(resolved));
    QVERIFY2(QFontDatabase::writingSystems(resolved).contains(QFontDatabase::Japanese), qPrintable(resolved));
    const QFontMetricsF fm(font);
    QVERIFY(fm.inFont(QChar(0x3042)));  // あ
    // Two full-width characters take the width of four half-width letters.
    QCOMPARE(fm.horizontalAdvance(QStringLiteral("次へ")), 2 * fm.horizontalAdvance(QStringLiteral("AB")));
    // Half-width letters are all one width: i as wide as W.
    QCOMPARE(fm.horizontalAdvance(QStringLiteral("i")), fm.horizontalAdvance(QStringLiteral("W")));

    QFont english(QStringLiteral("Courier New"));
    english.setPointSize(9);
    // Courier New must resolve to a fixed-pitch family.
    QVERIFY2(QFontInfo(english).fixedPitch(), qPrintable(QFontInfo(english).family()));
}

void TestStartup::startValues()
{
    QFETCH(int, languageId);
    QFETCH(bool, japanese);
    WizardFixture f(static_cast<quint16>(languageId));
    const SessionState& st = f.session.state();
    QCOMPARE(st.LanguageId, quint16(languageId));
    // Chinese and Korean keep their own language id while their text language is not Japanese.
    QCOMPARE(textLanguage(st.LanguageId) == TextLanguage::Japanese, japanese);
    // StepNo counts from 0, so 0 is step 1.
    QCOMPARE(st.StepNo, quint8(0));
    QCOMPARE(qz::code(st.ErrorCode), quint8(0));
    QVERIFY(!inside(f.session).link.busy());
    QCOMPARE(st.Firmware.FirmwareFileValid, false);
    QCOMPARE(st.ForcedUpdate, false);

    QCOMPARE(st.Comm.PortNumber, quint8(1));
    QCOMPARE(st.Comm.CommBaudRate, QStringLiteral("307200"));
    QCOMPARE(st.Comm.UpdateBaudIndex, quint8(3));
    // Parity is kept as upper-case O here, while the port's settings string shows it in lower
    // case.
    QCOMPARE(st.Comm.Parity, QStringLiteral("O"));
    QCOMPARE(st.Comm.DataBits, QStringLiteral("8"));
    QCOMPARE(st.Comm.StopBits, QStringLiteral("1"));
    QCOMPARE(st.Comm.FlowControl, quint8(0));

    // Every button enabled, Next included, although no file has been chosen.
    for (const char* name : kButtons)
        QVERIFY2(f.button(name)->isEnabled(), name);
    // Only the first step label is bold.
    for (int step = 1; step <= 8; ++step)
        QCOMPARE(f.bold(step), step == 1);

    auto* prg = f.w<QProgressBar>("prgProcess");
    // The screen holds the range as doubles from 0 to 1, and the bar shows it as the integers 0 to
    // 1.
    QCOMPARE(f.session.screen().progressMax, 1.0);
    QCOMPARE(f.session.screen().progressMin, 0.0);
    QCOMPARE(f.session.screen().progressValue, 0.0);
    QCOMPARE(prg->maximum(), 1);
    QCOMPARE(prg->minimum(), 0);
    QCOMPARE(prg->value(), 0);
    QVERIFY(!f.session.screen().busy);
    // No busy cursor may be left set at start.
    QVERIFY(!QApplication::overrideCursor());
}

void TestStartup::portConfiguredAndClosedTimerOff()
{
    // startUp is called by hand below, after the port and timer have been put in other states.
    WizardFixture f(1033, false);
    // Whatever the port and the timer were, start-up sets them.
    VirtualPort& port = f.pair.tool();
    // Every port property is set away from its start value and the port is opened, so each check
    // after startUp shows that startUp changed it.
    port.setPortNumber(3);
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setFlowControl(2);
    port.setReceiveThreshold(0);
    QCOMPARE(port.openPort(), OpenFailure::None);
    inside(f.session).tmrComm.setInterval(50);
    inside(f.session).tmrComm.setEnabled(true);

    f.session.startUp();
    // The string combines rate, parity, data bits and stop bits: 307200, o, 8, 1.
    QCOMPARE(port.settings(), QStringLiteral("307200,o,8,1"));
    QCOMPARE(port.receiveThreshold(), 1);
    QCOMPARE(port.flowControl(), 0);
    QCOMPARE(port.portNumber(), 1);
    QVERIFY(!port.isOpen());
    QVERIFY(!inside(f.session).tmrComm.isEnabled());
    // The timer is both disabled and given interval 0.
    QCOMPARE(inside(f.session).tmrComm.interval(), 0);
    // Closing and setting up the port must send no bytes.
    QVERIFY(port.written().isEmpty());
}

void TestStartup::stopOnStep1EndsWithoutSerialTraffic()
{
    WizardFixture f(1033);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // The spy is attached before the click so the one quitRequested emission is counted.
    QSignalSpy quit(&f.session, &UpdateSession::quitRequested);
    QTest::mouseClick(f.button("cmdCancel"), Qt::LeftButton);
    QCOMPARE(quit.count(), 1);
    QVERIFY(!f.window.isVisible());
    // Work queued by the click runs during the wait, so bytes written later would still show
    // below.
    QTest::qWait(50);  // anything the click might have started gets its chance
    QVERIFY(f.pair.tool().written().isEmpty());
    // Neither end of the virtual cable may have been written.
    QVERIFY(f.pair.device().written().isEmpty());
    QVERIFY(!f.pair.tool().isOpen());
    QVERIFY(f.messages.isEmpty());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
