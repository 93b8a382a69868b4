#include "gui/main_window.h"

#include "wizard/port_texts.h"
#include "wizard/update_report.h"

#include "gui/access_keys.h"
#include "gui/app_icon.h"
#include "gui/force_update_dialog.h"
#include "gui/port_conf_dialog.h"
#include "gui/remembered_choices.h"
#include "core/backup_file.h"
#include "core/controller_identity.h"
#include "core/display_text.h"
#include "core/error_codes.h"
#include "wizard/update_session.h"
#include "core/firmware_state.h"
#include "wizard/wizard_texts.h"
#include "wizard/flash_texts.h"
#include "link/port_diagnosis.h"
#include "link/port_table.h"
#include "link/qt_serial_port.h"

#include <cstdio>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextCursor>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace qz {

namespace {

constexpr int kFontPointSize = 9;
// Lines of txtProcess: the step-5 log keeps one line per completed stage.
constexpr int kProcessLines = 8;
// Resolution of the progress bar when the range is not whole numbers.
constexpr int kProgressScale = 1000;
// How often the fields that change with every frame of a run are shown: at
// most once every other frame of a 60 Hz display. Quick enough for the eye
// to see every stage and the bar move smoothly; each showing repaints the
// process box whole, and at every frame (16 ms) that took the window's share
// of the CPU at the fastest update rate from about 2.5% to about 4%.
constexpr int kDisplayFrameMs = 33;
// How often the window looks for the adapter of a lost device.
constexpr int kAdapterWatchMs = 500;
constexpr ScreenField kFrameFields[] = {ScreenField::Process, ScreenField::Progress, ScreenField::Status};

// The access keys of the buttons (Alt+letter).
constexpr char kKeyCommSetting = 'C';
constexpr char kKeyForceUpdate = 'F';
constexpr char kKeyCancel = 'S';
constexpr char kKeyNext = 'N';
constexpr char kKeyNextEnd = 'E';
constexpr char kKeySaveDetails = 'D';
constexpr char kKeyUpdateAnother = 'U';

// A caption as the button shows it, access key included.
QString buttonCaption(WizardText text, char key, quint16 lang)
{
    return withAccessKey(wizardText(text, lang), QLatin1Char(key));
}

constexpr unsigned fieldBit(ScreenField field)
{
    return 1u << static_cast<unsigned>(field);
}

bool isFrameField(ScreenField field)
{
    return std::find(std::begin(kFrameFields), std::end(kFrameFields), field) != std::end(kFrameFields);
}

// Families that stand in for "ＭＳ ゴシック", in order of preference: first
// its own English name, which is all a Windows system with another language
// may know it by, then installed Japanese gothic families, monospaced ones
// first.
const char* const kJapaneseGothicFamilies[] = {
    "MS Gothic",   "IPAGothic",        "TakaoGothic", "Noto Sans Mono CJK JP",
    "IPAexGothic", "Noto Sans CJK JP", "VL Gothic",   "IPAPGothic",
};

// Widest line and number of lines of the texts, in the font.
QSize textExtent(const QStringList& texts, const QFont& font)
{
    const QFontMetrics fm(font);
    int width = 0, lines = 0;
    for (const QString& text : texts) {
        const QStringList split = withLineFeeds(text).split(QLatin1Char('\n'));
        lines = std::max(lines, static_cast<int>(split.size()));
        for (const QString& line : split)
            width = std::max(width, fm.horizontalAdvance(line));
    }
    return {width, lines};
}

// A label that may be empty: while it is, a name of its own (a screen
// reader would else take one from around it, such as the frame's title);
// otherwise none, so that its text is read.
void nameWhileEmpty(QLabel* label, const QString& emptyName)
{
    const QString name = label->text().isEmpty() ? emptyName : QString();
    if (label->accessibleName() != name)
        label->setAccessibleName(name);
}

// The step labels as a screen reader sees them: items of a list, the
// current one selected (the bold type alone says nothing to it).
class StepLabelAccessible : public QAccessibleWidget {
public:
    explicit StepLabelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ListItem) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = widget()->property(kCurrentStepProperty).toBool();
        return s;
    }
    static constexpr char kCurrentStepProperty[] = "qzCurrentStep";
};

QAccessibleInterface* stepLabelAccessible(const QString& className, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    if (className == QLatin1String("QLabel") && label && label->objectName().startsWith(QLatin1String("lblProcess")))
        return new StepLabelAccessible(label);
    return nullptr;
}

}  // namespace

// A one-line label of a text and a file path after it: as much of the path
// as fits is shown, cut in the middle; the whole text is its tool tip.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text, const QString& path)
    {
        text_ = text;
        path_ = path;
        setToolTip(text + path);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        const QFontMetrics fm = fontMetrics();
        const int room = std::max(0, contentsRect().width() - fm.horizontalAdvance(text_));
        setText(text_ + fm.elidedText(path_, Qt::ElideMiddle, room));
    }
    QString text_, path_;
};

QString MainWindow::japaneseFamilyAmong(const QStringList& installed)
{
    const QString designed = uiFontFamily(kLanguageJapanese);
    if (installed.contains(designed))
        return designed;
    for (const char* family : kJapaneseGothicFamilies) {
        const QString f = QString::fromUtf8(family);
        if (installed.contains(f))
            return f;
    }
    return QString();
}

QString MainWindow::installFontSubstitutions()
{
    // The English texts are laid out for a fixed-pitch face: where "Courier
    // New" is missing (it comes with Windows, not with every system), a
    // fixed-pitch family that is there.
    QFont::insertSubstitutions(uiFontFamily(0x0409), {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                                                      QStringLiteral("DejaVu Sans Mono"),
                                                      QStringLiteral("Nimbus Mono PS"), QStringLiteral("FreeMono")});
    const QString designed = uiFontFamily(kLanguageJapanese);
    const QString used = japaneseFamilyAmong(QFontDatabase::families());
    if (!used.isEmpty() && used != designed)
        QFont::insertSubstitution(designed, used);
    return used;
}

MainWindow::MainWindow(UpdateSession& session, const PortTable* ports, QWidget* parent)
    : QMainWindow(parent), session_(session), ports_(ports)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowIcon(applicationIcon());
    // Once per program: later calls find it installed.
    static const bool stepFactory = [] {
        QAccessible::installFactory(stepLabelAccessible);
        return true;
    }();
    Q_UNUSED(stepFactory);
    messageBox_ = standardMessageBox();
    fileDialog_ = [this]() {
        QFileDialog dialog(this, QString(), fileDialogStart_, QString::fromLatin1(kFirmwareFileFilter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Qt's own dialog (where the system offers none): the file names
        // whole, however long (a firmware file's name carries its version
        // at the end), the other columns after them.
        if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
            details->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
            dialog.resize(std::max(dialog.sizeHint().width(), 60 * fontMetrics().averageCharWidth()),
                          dialog.sizeHint().height());
        }
        if (auto* list = dialog.findChild<QListView*>(QStringLiteral("listView")))
            list->setUniformItemSizes(false);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    saveDialog_ = [this](const QString& suggested) {
        const quint16 lang = session_.languageId();
        QFileDialog dialog(this, wizardText(WizardText::DlgSaveDetails, lang), suggested,
                           wizardText(WizardText::DlgSaveDetailsFilter, lang));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("json"));
        // A file that is there is replaced only when the operator says so.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog.selectFile(suggested);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    buildControls();
    applyLanguage();
    buildLayout();

    adapterWatch_.setInterval(kAdapterWatchMs);
    connect(&adapterWatch_, &QTimer::timeout, this, &MainWindow::lookForAdapter);

    displayFrame_.setSingleShot(true);
    displayFrame_.setInterval(kDisplayFrameMs);
    connect(&displayFrame_, &QTimer::timeout, this, &MainWindow::showPending);

    // The message box returns once closed: the connection is direct.
    connect(&session_, &UpdateSession::messageRequested, this, &MainWindow::showSessionMessage, Qt::DirectConnection);
    connect(&session_, &UpdateSession::screenChanged, this, &MainWindow::refresh);
    // A run ends with its last state on the screen, before anything else.
    connect(&session_, &UpdateSession::runningChanged, this, &MainWindow::followRun);
    connect(&session_, &UpdateSession::quitRequested, this, &MainWindow::endProgram);
    // The blocks of step 5 are shown with the progress bar.
    connect(&session_, &UpdateSession::flashBlock, this, [this](int block, FlashBlockWork work) {
        flashClock_.follow(block, work);
        refresh(ScreenField::Progress);
    });
    // A restore onto a controller of another identity: a second, explicit
    // yes; Cancel, the last button, is the default.
    session_.setRestoreAnywayQuestion([this](const QString& text) {
        showPending();
        const quint16 lang = session_.languageId();
        return askChoice(text, {wizardText(WizardText::CmdRestoreAnyway, lang),
                                wizardText(WizardText::CmdRestoreCancel, lang)}) == 0;
    });
    // A controller without identity: the backups to choose from, one
    // button each; Cancel, the last, is the default: no file is chosen for
    // the operator.
    session_.setBlankChoiceQuestion([this](const QString& text, const QStringList& files) {
        showPending();
        const quint16 lang = session_.languageId();
        QStringList buttons;
        for (int i = 0; i < files.size(); ++i)
            buttons << wizardText(WizardText::CmdRestoreNumber, lang).arg(i + 1);
        buttons << wizardText(WizardText::CmdRestoreCancel, lang);
        const int chosen = askChoice(text, buttons);
        return chosen < files.size() ? chosen : -1;
    });
    // The same or an older firmware: Yes goes on; No, the default, stays.
    session_.setVersionQuestion([this](const QString& text) {
        showPending();
        const quint16 lang = session_.languageId();
        return askChoice(text, {wizardText(WizardText::CmdYes, lang), wizardText(WizardText::CmdNo, lang)}) == 0;
    });
    refreshAll();
}

MainWindow::~MainWindow()
{
    disconnect(&session_, nullptr, this, nullptr);
    session_.setRestoreAnywayQuestion(nullptr);
    session_.setBlankChoiceQuestion(nullptr);
    session_.setVersionQuestion(nullptr);
    setBusyPointer(false);
    // However the window goes (End on step 8, Stop, the close box), an
    // update that was tried leaves its line in the history.
    recordHistory();
}

void MainWindow::recordHistory()
{
    if (!session_.hasRunSteps())
        return;
    QString why;
    if (!appendHistoryLine(historyPath_, session_.report(QStringLiteral("window"), session_.windowOutcome()), why))
        std::fprintf(stderr, "qzupdate: %s: %s\n", qPrintable(historyPath_), qPrintable(why));
}

QString boxFormText(const QString& text)
{
    // "  Label : value" lines, in runs of two or more, become the rows of a
    // table: the values line up whatever the font. Everything else stays
    // as it is, escaped.
    static const QRegularExpression row(
        QStringLiteral("^[ \\x{3000}]*([^:：]*[^ \\x{3000}:：])[ \\x{3000}]*(?:: ?|：)(.*)$"));
    const QStringList lines = withLineFeeds(text).split(QLatin1Char('\n'));
    QString html;
    for (qsizetype i = 0; i < lines.size();) {
        qsizetype end = i;
        while (end < lines.size() && row.match(lines.at(end)).hasMatch())
            ++end;
        if (end - i >= 2) {
            html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\" style=\"margin-left: 1em\">");
            for (; i < end; ++i) {
                const QRegularExpressionMatch m = row.match(lines.at(i));
                html += QStringLiteral("<tr><td>%1</td><td>&nbsp;&nbsp;</td><td>%2</td></tr>")
                            .arg(m.captured(1).toHtmlEscaped(),
                                 // blanks kept: a serial number " 27182" holds one
                                 m.captured(2).toHtmlEscaped().replace(QLatin1Char(' '), QLatin1String("&nbsp;")));
            }
            html += QStringLiteral("</table>");
            continue;
        }
        html += lines.at(i).toHtmlEscaped();
        if (i + 1 < lines.size() && !(i + 1 < lines.size() && row.match(lines.at(i + 1)).hasMatch() &&
                                      i + 2 < lines.size() && row.match(lines.at(i + 2)).hasMatch()))
            html += QStringLiteral("<br>");
        ++i;
    }
    return html;
}

namespace {

// The message texts are broken into lines of their own: the box is made as
// wide as its widest line, as far as the screen allows, so that a line is
// not wrapped again in the middle (a path, a backup's line in a list).
void fitBoxToLines(QMessageBox& box, const QString& text)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString& line : withLineFeeds(text).split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    const QScreen* screen = box.screen();
    const int room = screen ? screen->availableGeometry().width() * 9 / 10 - 8 * fm.averageCharWidth() : widest;
    label->setMinimumWidth(std::min(widest + 2 * fm.averageCharWidth(), std::max(room, 0)));
}

// The access keys of the boxes' buttons (Alt+letter), by caption; a
// caption with a number in it ("Restore 2") has that digit.
QChar boxButtonKey(const QString& caption, quint16 lang)
{
    static constexpr std::pair<WizardText, char> keys[] = {
        {WizardText::CmdYes, 'Y'},           {WizardText::CmdNo, 'N'},           {WizardText::CmdRestoreNow, 'R'},
        {WizardText::CmdRestoreLater, 'L'},  {WizardText::CmdDiscard, 'D'},      {WizardText::CmdRestoreAnyway, 'A'},
        {WizardText::CmdRestoreCancel, 'C'}, {WizardText::CmdFinishUpdate, 'F'},
    };
    for (const auto& [text, key] : keys)
        if (caption == wizardText(text, lang))
            return QLatin1Char(key);
    for (QChar c : caption)
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            return c;
    return QChar();
}

}  // namespace

MainWindow::MessageBoxFunction MainWindow::standardMessageBox()
{
    return [this](const QString& text, const QStringList& buttons) {
        const bool form = std::exchange(nextBoxAsForm_, false);
        if (buttons.isEmpty()) {
            QMessageBox box(QMessageBox::NoIcon, windowCaption(session_.languageId()), text, QMessageBox::Ok, this);
            keepDefaultPointer(&box);
            fitBoxToLines(box, text);
            box.exec();
            return 0;
        }
        QMessageBox box(QMessageBox::NoIcon, windowCaption(session_.languageId()), text, QMessageBox::NoButton, this);
        if (form) {
            box.setTextFormat(Qt::RichText);
            box.setText(boxFormText(text));
        }
        keepDefaultPointer(&box);
        fitBoxToLines(box, text);
        QList<QAbstractButton*> added;
        for (const QString& caption : buttons) {
            const QChar key = boxButtonKey(caption, session_.languageId());
            added << box.addButton(key.isNull() ? QString(caption).replace(QLatin1String("&"), QLatin1String("&&"))
                                                : withAccessKey(caption, key),
                                   added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        }
        // Enter takes the last choice too, the careful one (the refusal of a
        // question, Later): it never starts anything by accident.
        if (added.size() >= 2)
            box.setDefaultButton(qobject_cast<QPushButton*>(added.last()));
        // Esc and the close box take the last choice, the one that changes
        // nothing (among several refusals none would be found by itself).
        box.setEscapeButton(added.last());
        box.exec();
        return static_cast<int>(added.indexOf(box.clickedButton()));
    };
}

void MainWindow::setMessageBoxFunction(MessageBoxFunction box)
{
    messageBox_ = std::move(box);
}

void MainWindow::setMessageBoxHandler(std::function<void(const QString&)> handler)
{
    if (!handler) {
        messageBox_ = nullptr;
        return;
    }
    messageBox_ = [handler = std::move(handler)](const QString& text, const QStringList&) {
        handler(text);
        return -1;
    };
}

bool MainWindow::startRestore(const QString& path)
{
    QString why;
    if (session_.restoreEntry(path, why))
        return true;
    showMessage(wizardText(WizardText::MsgBadBackup, session_.languageId()).arg(path, why));
    return false;
}

void MainWindow::offerUnfinishedRestore()
{
    const quint16 lang = session_.languageId();
    // The latest update that did not complete first; each one discarded
    // makes way for the one before it. The others stay on disk.
    QStringList unfinished = unfinishedBackups(session_.backupFolder());
    while (!unfinished.isEmpty()) {
        const QString path = unfinished.takeLast();
        BackupRecord r;
        QString why;
        if (!readBackupFile(path, r, why))
            continue;
        // One arg() for all: a '%' in a value is no place for the others.
        const QString text = wizardText(WizardText::MsgUnfinishedBackup, lang)
                                 .arg(QDir::toNativeSeparators(path), displayText(r.values.ModelName),
                                      QString::number(r.values.Item04Value), backupStateText(r.progress, lang),
                                      displayText(r.values.SerialNumber));
        // Later, the choice that changes nothing, is the last: Esc and the
        // close box take it. The values stand in a table.
        nextBoxAsForm_ = true;
        const int choice =
            askChoice(text, {wizardText(WizardText::CmdRestoreNow, lang), wizardText(WizardText::CmdDiscard, lang),
                             wizardText(WizardText::CmdRestoreLater, lang)});
        nextBoxAsForm_ = false;
        if (choice == 0)
            startRestore(path);
        if (choice != 1)
            return;
        if (!setBackupState(path, BackupProgress::Dismissed, why)) {
            showMessage(wizardText(WizardText::MsgNotDismissed, lang).arg(QDir::toNativeSeparators(path), why));
            return;
        }
    }
}

int MainWindow::askChoice(const QString& text, const QStringList& buttons)
{
    return messageBox_ ? messageBox_(text, buttons) : -1;
}

void MainWindow::setFileDialog(std::function<QString()> dialog)
{
    fileDialog_ = std::move(dialog);
}

void MainWindow::buildControls()
{
    auto label = [this](const QString& name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        return l;
    };
    auto button = [this](const QString& name) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        // Return and Enter press the button that has the focus.
        b->setAutoDefault(true);
        return b;
    };

    fraProcess_ = new QGroupBox(this);
    fraProcess_->setObjectName(QStringLiteral("fraProcess"));
    for (int i = 0; i < int(lblProcess_.size()); ++i)
        lblProcess_[i] = label(QStringLiteral("lblProcess%1").arg(i + 1, 2, 10, QLatin1Char('0')));

    txtInfo_ = new QPlainTextEdit(this);
    txtInfo_->setObjectName(QStringLiteral("txtInfo"));
    txtInfo_->setReadOnly(true);
    txtInfo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtProcess_ = new QPlainTextEdit(this);
    txtProcess_->setObjectName(QStringLiteral("txtProcess"));
    txtProcess_->setReadOnly(true);
    txtProcess_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Its text is only ever replaced: no history of edits is kept.
    txtProcess_->setUndoRedoEnabled(false);
    // Read only: Tab goes on to the next control. With the focus, the
    // arrow keys move a cursor through the text (a screen reader reads the
    // line it is on, Shift selects, Ctrl+C copies), and the frame is drawn
    // in the highlight colour: the style draws no focus of its own here.
    for (QPlainTextEdit* t : {txtInfo_, txtProcess_}) {
        t->setTabChangesFocus(true);
        t->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        t->setStyleSheet(
            QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); padding: 1px; }"
                           "QPlainTextEdit:focus { border: 2px solid palette(highlight); padding: 0px; }"));
    }

    fraFWInfo_ = new QGroupBox(this);
    fraFWInfo_->setObjectName(QStringLiteral("fraFWInfo"));
    lblFWFileTitle_ = label(QStringLiteral("lblFWFileTitle"));
    lblFWFile_ = label(QStringLiteral("lblFWFile"));
    lblFWFile_->setFrameShape(QFrame::Panel);
    lblFWFile_->setFrameShadow(QFrame::Sunken);
    lblFWFile_->setTextFormat(Qt::PlainText);
    cmdFWFileSel_ = button(QStringLiteral("cmdFWFileSel"));
    lblFWOldTitle_ = label(QStringLiteral("lblFWOldTitle"));
    lblFWOld_ = label(QStringLiteral("lblFWOld"));
    lblFWTo_ = label(QStringLiteral("lblFWTo"));
    lblFWNewTitle_ = label(QStringLiteral("lblFWNewTitle"));
    lblFWNew_ = label(QStringLiteral("lblFWNew"));
    for (QLabel* l : {lblFWOldTitle_, lblFWOld_, lblFWTo_, lblFWNewTitle_, lblFWNew_})
        l->setAlignment(Qt::AlignCenter);
    for (QLabel* l : {lblFWOld_, lblFWNew_}) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setTextFormat(Qt::PlainText);
    }
    lblController_ = new ElidedLabel(this);
    lblController_->setObjectName(QStringLiteral("lblController"));
    lblController_->setTextFormat(Qt::PlainText);
    // As wide as the frame lets it be, whatever it holds.
    lblController_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblFlashBlock_ = label(QStringLiteral("lblFlashBlock"));
    lblFlashBlock_->setTextFormat(Qt::PlainText);
    lblFlashBlock_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    cmdCommSetting_ = button(QStringLiteral("cmdCommSetting"));
    cmdForceUpdate_ = button(QStringLiteral("cmdForceUpdate"));
    cmdCancel_ = button(QStringLiteral("cmdCancel"));
    cmdNext_ = button(QStringLiteral("cmdNext"));
    cmdSaveDetails_ = button(QStringLiteral("cmdSaveDetails"));
    cmdUpdateAnother_ = button(QStringLiteral("cmdUpdateAnother"));
    // Shown on step 8 only.
    cmdSaveDetails_->hide();
    cmdUpdateAnother_->hide();

    prgProcess_ = new QProgressBar(this);
    prgProcess_->setObjectName(QStringLiteral("prgProcess"));
    prgProcess_->setTextVisible(false);

    QStatusBar* sts = statusBar();
    sts->setObjectName(QStringLiteral("stsAppStatus"));
    sts->setSizeGripEnabled(false);
    stsPanel1_ = label(QStringLiteral("stsAppStatusPanel1"));
    stsPanel2_ = label(QStringLiteral("stsAppStatusPanel2"));
    for (QLabel* l : {stsPanel1_, stsPanel2_}) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setTextFormat(Qt::PlainText);
    }
    sts->addWidget(stsPanel1_, 3);
    sts->addWidget(stsPanel2_, 2);

    // Tab follows the window from top to bottom: the file's "...", the two
    // text boxes, then the buttons from left to right.
    QWidget* const order[] = {cmdFWFileSel_,   txtInfo_,   txtProcess_,       cmdCommSetting_, cmdSaveDetails_,
                              cmdForceUpdate_, cmdCancel_, cmdUpdateAnother_, cmdNext_};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(cmdNext_, &QPushButton::clicked, &session_, &UpdateSession::cmdNext);
    connect(cmdCancel_, &QPushButton::clicked, &session_, &UpdateSession::cmdCancel);
    connect(cmdFWFileSel_, &QPushButton::clicked, this, &MainWindow::onFileSelect);
    connect(cmdCommSetting_, &QPushButton::clicked, this, &MainWindow::onCommSetting);
    connect(cmdForceUpdate_, &QPushButton::clicked, this, &MainWindow::onForceUpdate);
    connect(cmdSaveDetails_, &QPushButton::clicked, this, &MainWindow::onSaveDetails);
    connect(cmdUpdateAnother_, &QPushButton::clicked, this, &MainWindow::onUpdateAnother);
}

void MainWindow::applyLanguage()
{
    const quint16 lang = session_.languageId();
    setWindowTitle(windowCaption(lang));

    QFont font(uiFontFamily(lang));
    font.setPointSize(kFontPointSize);
    font.setStyleHint(QFont::TypeWriter);
    setFont(font);
    const QList<QWidget*> controls = {
        fraProcess_,     txtInfo_,          txtProcess_,     fraFWInfo_,      lblFWFileTitle_, lblFWFile_,
        cmdFWFileSel_,   lblFWOldTitle_,    lblFWOld_,       lblFWTo_,        lblFWNewTitle_,  lblFWNew_,
        lblController_,  lblFlashBlock_,    cmdCommSetting_, cmdForceUpdate_, cmdCancel_,      cmdNext_,
        cmdSaveDetails_, cmdUpdateAnother_, prgProcess_,     statusBar(),     stsPanel1_,      stsPanel2_};
    for (QWidget* w : controls)
        w->setFont(font);
    for (QLabel* l : lblProcess_)
        l->setFont(font);

    fraProcess_->setTitle(wizardText(WizardText::FraProcess, lang));
    for (int i = 0; i < int(lblProcess_.size()); ++i)
        lblProcess_[i]->setText(stepLabelText(i + 1, lang));
    fraFWInfo_->setTitle(wizardText(WizardText::FraFWInfo, lang));
    lblFWFileTitle_->setText(wizardText(WizardText::LblFWFileTitle, lang));
    lblFWOldTitle_->setText(wizardText(WizardText::LblFWOldTitle, lang));
    lblFWNewTitle_->setText(wizardText(WizardText::LblFWNewTitle, lang));
    cmdCommSetting_->setText(buttonCaption(WizardText::CmdCommSetting, kKeyCommSetting, lang));
    cmdForceUpdate_->setText(buttonCaption(WizardText::CmdForceUpdate, kKeyForceUpdate, lang));
    cmdCancel_->setText(buttonCaption(WizardText::CmdCancel, kKeyCancel, lang));
    cmdNext_->setText(buttonCaption(WizardText::CmdNext, kKeyNext, lang));
    cmdSaveDetails_->setText(buttonCaption(WizardText::CmdSaveDetails, kKeySaveDetails, lang));
    cmdUpdateAnother_->setText(buttonCaption(WizardText::CmdUpdateAnother, kKeyUpdateAnother, lang));
    cmdFWFileSel_->setText(wizardText(WizardText::CmdFWFileSel, lang));
    // Names for a screen reader where a control shows a symbol or nothing.
    cmdFWFileSel_->setAccessibleName(wizardText(WizardText::AccFWFileSel, lang));
    txtInfo_->setAccessibleName(wizardText(WizardText::AccInfo, lang));
    txtProcess_->setAccessibleName(wizardText(WizardText::AccProcess, lang));
    prgProcess_->setAccessibleName(wizardText(WizardText::AccProgress, lang));
    lblFWTo_->setText(wizardText(WizardText::LblFWTo, lang));
}

void MainWindow::buildLayout()
{
    const quint16 lang = session_.languageId();
    const QFont font = txtInfo_->font();
    const QFontMetrics fm(font);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fmBold(bold);
    const int unit = fm.horizontalAdvance(QLatin1Char('0'));

    // Step labels: room for the bold form of the longest one.
    int labelWidth = 0;
    for (QLabel* l : lblProcess_)
        labelWidth = std::max(labelWidth, fmBold.horizontalAdvance(l->text()));
    auto* processLayout = new QVBoxLayout(fraProcess_);
    processLayout->setContentsMargins(2 * unit, fm.height(), 2 * unit, fm.height());
    for (QLabel* l : lblProcess_) {
        l->setMinimumWidth(labelWidth + unit);
        processLayout->addWidget(l);
        processLayout->addStretch(1);
    }
    fraProcess_->setMinimumWidth(labelWidth + 6 * unit);

    fitTextBoxes();

    // Firmware information: file row, then the two versions with the arrow.
    auto* fwLayout = new QGridLayout(fraFWInfo_);
    fwLayout->setContentsMargins(unit, fm.height() / 2, unit, unit);
    fwLayout->setHorizontalSpacing(unit);
    fwLayout->addWidget(lblFWFileTitle_, 0, 0);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(lblFWFile_, 1);
    fileRow->addWidget(cmdFWFileSel_);
    fwLayout->addLayout(fileRow, 0, 1, 1, 3);
    const int versionWidth = fm.horizontalAdvance(QStringLiteral("Ver.255.255.255")) + 2 * unit;
    cmdFWFileSel_->setFixedWidth(fm.horizontalAdvance(cmdFWFileSel_->text()) + 3 * unit);
    lblFWFile_->setMinimumHeight(cmdFWFileSel_->sizeHint().height());
    lblFWOld_->setMinimumWidth(versionWidth);
    lblFWNew_->setMinimumWidth(versionWidth);
    fwLayout->addWidget(lblFWOldTitle_, 1, 1);
    fwLayout->addWidget(lblFWNewTitle_, 1, 3);
    fwLayout->addWidget(lblFWOld_, 2, 1);
    fwLayout->addWidget(lblFWTo_, 2, 2);
    fwLayout->addWidget(lblFWNew_, 2, 3);
    fwLayout->setColumnStretch(1, 1);
    fwLayout->setColumnStretch(3, 1);
    lblController_->setMinimumHeight(fm.height());
    fwLayout->addWidget(lblController_, 3, 0, 1, 4);

    // The progress bar, and beside it the block and the time left: room for
    // the longest such text.
    int flashLabelWidth = 0;
    for (WizardText t : {WizardText::LblFlashWriting, WizardText::LblFlashVerifying})
        flashLabelWidth = std::max(
            flashLabelWidth,
            fm.horizontalAdvance(
                wizardText(t, lang).arg(largestBlockCount()).arg(largestBlockCount()).arg(clockText(99 * 60 + 59))));
    lblFlashBlock_->setFixedWidth(flashLabelWidth + unit);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(prgProcess_, 1);
    progressRow->addWidget(lblFlashBlock_);

    auto* right = new QVBoxLayout;
    right->addWidget(fraFWInfo_);
    right->addWidget(txtInfo_, 1);
    right->addWidget(txtProcess_);
    right->addLayout(progressRow);

    auto* top = new QHBoxLayout;
    top->addWidget(fraProcess_);
    top->addLayout(right, 1);

    // Buttons: the same width, wide enough for every caption of the language.
    int buttonWidth = 0;
    const std::pair<WizardText, char> captions[] = {{WizardText::CmdCommSetting, kKeyCommSetting},
                                                    {WizardText::CmdForceUpdate, kKeyForceUpdate},
                                                    {WizardText::CmdCancel, kKeyCancel},
                                                    {WizardText::CmdNext, kKeyNext},
                                                    {WizardText::CmdNextEnd, kKeyNextEnd},
                                                    {WizardText::CmdSaveDetails, kKeySaveDetails},
                                                    {WizardText::CmdUpdateAnother, kKeyUpdateAnother}};
    for (const auto& [t, key] : captions)
        buttonWidth = std::max(buttonWidth, fm.horizontalAdvance(buttonCaption(t, key, lang).remove(QLatin1Char('&'))));
    buttonWidth = std::max(buttonWidth + 4 * unit, 14 * unit);
    for (QPushButton* b :
         {cmdCommSetting_, cmdForceUpdate_, cmdCancel_, cmdNext_, cmdSaveDetails_, cmdUpdateAnother_}) {
        b->setFixedWidth(buttonWidth);
        b->setMinimumHeight(fm.height() * 2);
    }
    // On step 8 "Save details…" stands where "Comm settings" stood and
    // "Update another" beside End, in place of the buttons step 8 has no
    // use for: the row keeps its width.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdCommSetting_);
    buttons->addWidget(cmdSaveDetails_);
    buttons->addWidget(cmdForceUpdate_);
    buttons->addStretch(1);
    buttons->addWidget(cmdCancel_);
    buttons->addWidget(cmdUpdateAnother_);
    buttons->addWidget(cmdNext_);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("frmMainClient"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(unit, unit, unit, unit / 2);
    layout->addLayout(top, 1);
    layout->addSpacing(unit / 2);
    layout->addLayout(buttons);
    setCentralWidget(central);

    const int panelHeight = fm.height() + 6;
    stsPanel1_->setMinimumHeight(panelHeight);
    stsPanel2_->setMinimumWidth(24 * unit);

    // A fixed window, as designed.
    adjustSize();
    setFixedSize(sizeHint());
}

void MainWindow::fitTextBoxes()
{
    const quint16 lang = session_.languageId();
    QStringList infos;
    for (WizardText t : {WizardText::InfoStep1, WizardText::InfoStep2, WizardText::InfoStep2Done, WizardText::InfoStep3,
                         WizardText::InfoStep4, WizardText::InfoStep5, WizardText::InfoStep6, WizardText::InfoStep7,
                         WizardText::InfoStep7Done, WizardText::InfoStep8})
        infos << wizardText(t, lang);
    infos << wizardText(WizardText::InfoStep5, lang) + wizardText(WizardText::InfoStep5DoneSuffix, lang);
    // Step 4 with the longest sentence of a short image.
    for (const ControllerProfile& profile : kControllerProfiles)
        infos << prepareUpdateInfo(profile.maxFileLength() - 1, lang, profile);
    const QSize extent = textExtent(infos, txtInfo_->font());
    const QFontMetrics fm(txtInfo_->font());

    // Frame, document margins and a little slack on both sides.
    const int chrome = 2 * txtInfo_->frameWidth() + 2 * static_cast<int>(txtInfo_->document()->documentMargin()) +
                       fm.horizontalAdvance(QLatin1Char('0')) * 2;
    const int scrollBar = txtInfo_->verticalScrollBar()->sizeHint().width();
    txtInfo_->setMinimumSize(extent.width() + chrome + scrollBar, (extent.height() + 1) * fm.lineSpacing() + chrome);
    txtProcess_->setFixedHeight(kProcessLines * fm.lineSpacing() + chrome);
}

void MainWindow::refreshAll()
{
    for (ScreenField f : {ScreenField::StepLabels, ScreenField::Info, ScreenField::Process, ScreenField::Buttons,
                          ScreenField::NextCaption, ScreenField::Status, ScreenField::Progress,
                          ScreenField::FirmwareInfo, ScreenField::Pointer})
        refresh(f);
}

void MainWindow::refresh(ScreenField field)
{
    if (isFrameField(field) && session_.runInProgress()) {
        pendingFields_ |= fieldBit(field);
        if (!displayFrame_.isActive())
            displayFrame_.start();
        return;
    }
    // What waited is shown first: the screen never shows a later change
    // beside an earlier one.
    showPending();
    showField(field);
}

void MainWindow::showPending()
{
    displayFrame_.stop();
    const unsigned fields = std::exchange(pendingFields_, 0u);
    for (ScreenField f : kFrameFields) {
        if (fields & fieldBit(f))
            showField(f);
    }
}

void MainWindow::showField(ScreenField field)
{
    const Screen& s = session_.screen();
    switch (field) {
    case ScreenField::StepLabels:
        focusDefaultButtonSoon();
        for (int i = 0; i < int(lblProcess_.size()); ++i) {
            QFont f = lblProcess_[i]->font();
            if (f.bold() != s.stepBold[i]) {
                f.setBold(s.stepBold[i]);
                lblProcess_[i]->setFont(f);
            }
        }
        // Not only in bold type: the current step is the selected item of
        // the step list, and the list's description names it.
        for (int i = 0; i < int(lblProcess_.size()); ++i) {
            const bool current = i + 1 == stepLabel(session_.state().step());
            if (lblProcess_[i]->property(StepLabelAccessible::kCurrentStepProperty).toBool() != current) {
                lblProcess_[i]->setProperty(StepLabelAccessible::kCurrentStepProperty, current);
                QAccessible::State changed;
                changed.selected = true;
                QAccessibleStateChangeEvent event(lblProcess_[i], changed);
                QAccessible::updateAccessibility(&event);
            }
        }
        fraProcess_->setAccessibleDescription(
            wizardText(WizardText::AccCurrentStep, session_.languageId())
                .arg(stepLabelText(stepLabel(session_.state().step()), session_.languageId())));
        break;
    case ScreenField::Info:
        if (txtInfo_->toPlainText() != withLineFeeds(s.info))
            txtInfo_->setPlainText(s.info);
        // Each screen: the backup file may have been written meanwhile.
        showControllerLine();
        break;
    case ScreenField::Process: {
        const QString text = withLineFeeds(s.process);
        const QString before = txtProcess_->toPlainText();
        if (before == text)
            break;
        // The lines both texts begin with stay; only the rest is replaced
        // (and laid out again): mostly the last line alone.
        qsizetype kept = 0;
        const qsizetype common = std::min(before.size(), text.size());
        for (qsizetype i = 0; i < common && before[i] == text[i]; ++i) {
            if (text[i] == QLatin1Char('\n'))
                kept = i + 1;
        }
        QTextCursor cursor(txtProcess_->document());
        cursor.setPosition(static_cast<int>(kept));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(text.mid(kept));
        // The latest activity is the last line: keep it in view.
        txtProcess_->verticalScrollBar()->setValue(txtProcess_->verticalScrollBar()->maximum());
        break;
    }
    case ScreenField::Buttons: {
        // Step 8: what can follow a completed update, in place of the
        // buttons it keeps disabled.
        const bool finish = session_.state().isStep(Step::Finish);
        for (QPushButton* b : {cmdCommSetting_, cmdForceUpdate_, cmdCancel_})
            b->setVisible(!finish);
        cmdSaveDetails_->setVisible(finish);
        cmdUpdateAnother_->setVisible(finish);
        cmdFWFileSel_->setEnabled(s.isEnabled(Button::FWFileSel));
        cmdCommSetting_->setEnabled(s.isEnabled(Button::CommSetting));
        cmdForceUpdate_->setEnabled(s.isEnabled(Button::ForceUpdate));
        cmdCancel_->setEnabled(s.isEnabled(Button::Cancel));
        cmdNext_->setEnabled(s.isEnabled(Button::Next));
        break;
    }
    case ScreenField::NextCaption:
        if (!s.nextCaption.isEmpty()) {
            const bool end = s.nextCaption == wizardText(WizardText::CmdNextEnd, session_.languageId());
            const QChar key = QLatin1Char(end ? kKeyNextEnd : kKeyNext);
            cmdNext_->setText(withAccessKey(s.nextCaption, key));
            // Read as a word: "Next", not its arrow; with its access key as
            // the other buttons are ("次へ(N)" in Japanese).
            static const QRegularExpression arrow(QStringLiteral("[\\s\\-–>＞]+$"));
            cmdNext_->setAccessibleName(
                withAccessKey(QString(s.nextCaption).remove(arrow), key).remove(QLatin1Char('&')));
        }
        break;
    case ScreenField::Status:
        // Painted with the next pass of the event loop, as every field is.
        if (stsPanel1_->text() != s.status1)
            stsPanel1_->setText(s.status1);
        if (stsPanel2_->text() != s.status2)
            stsPanel2_->setText(s.status2);
        nameWhileEmpty(stsPanel2_, wizardText(WizardText::AccNoStatus, session_.languageId()));
        break;
    case ScreenField::Progress: {
        const double max = s.progressMax, min = s.progressMin, value = s.progressValue;
        const bool whole = max == std::floor(max) && min == std::floor(min) && value == std::floor(value) &&
                           std::abs(max) < 1e9 && std::abs(min) < 1e9;
        if (whole && max > min) {
            prgProcess_->setRange(static_cast<int>(min), static_cast<int>(max));
            prgProcess_->setValue(static_cast<int>(std::clamp(value, min, max)));
        } else {
            prgProcess_->setRange(0, kProgressScale);
            const double share = max > min ? (value - min) / (max - min) : 0.0;
            prgProcess_->setValue(static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * kProgressScale)));
        }
        showFlashBlock();
        break;
    }
    case ScreenField::FirmwareInfo:
        lblFWFile_->setText(s.fwFile);
        nameWhileEmpty(lblFWFile_, wizardText(WizardText::AccNoFile, session_.languageId()));
        lblFWFile_->setToolTip(fileToolTip());
        lblFWOld_->setText(s.fwOld);
        lblFWNew_->setText(s.fwNew);
        showControllerLine();
        break;
    case ScreenField::Pointer: setBusyPointer(s.busy); break;
    }
}

void MainWindow::showControllerLine()
{
    QString text, path;
    if (controllerRead_) {
        const quint16 lang = session_.languageId();
        const SessionState& st = session_.state();
        text = wizardText(WizardText::LblController, lang)
                   .arg(quotedFieldText(st.Params.ModelName), QString::number(st.Params.Item04Value));
        if (!st.Backup.Path.isEmpty()) {
            // The file's name comes last: what is cut is in the middle of
            // the path.
            const QString backup = wizardText(WizardText::LblControllerBackup, lang);
            const qsizetype at = backup.indexOf(QLatin1String("%1"));
            text += backup.left(at);
            path = QDir::toNativeSeparators(st.Backup.Path) + backup.mid(at + 2);
        }
    }
    if (lblController_->toolTip() != text + path)
        lblController_->setFullText(text, path);
    nameWhileEmpty(lblController_, wizardText(WizardText::AccNoController, session_.languageId()));
}

void MainWindow::showFlashBlock()
{
    const SessionState& st = session_.state();
    QString text;
    // The work in hand and the blocks of it done, as the bar counts them:
    // the number of the last block line (blocks are numbered from 0), all
    // of them once the last block has been done (the bar is then full).
    if (session_.runInProgress() && plannedStep(st.step()).bootMode && flashClock_.started()) {
        const int blocks = flashClock_.blockCount();
        const bool allDone = flashClock_.block() == blocks - 1 && session_.screen().progressValue >= blocks;
        text = wizardText(flashClock_.work() == FlashBlockWork::Verify ? WizardText::LblFlashVerifying
                                                                       : WizardText::LblFlashWriting,
                          session_.languageId())
                   .arg(allDone ? blocks : flashClock_.block())
                   .arg(blocks)
                   .arg(clockText(flashClock_.secondsLeft(st.Comm.UpdateBaudIndex)));
    }
    if (lblFlashBlock_->text() != text)
        lblFlashBlock_->setText(text);
    nameWhileEmpty(lblFlashBlock_, wizardText(WizardText::AccNoFlashBlock, session_.languageId()));
}

QString MainWindow::fileToolTip() const
{
    const FirmwareState& fw = session_.state().Firmware;
    // The full path, and on a second line the file's SHA-256.
    return session_.screen().fwFile.isEmpty() || fw.FirmwareFilePath.isEmpty()
               ? QString()
               : QDir::toNativeSeparators(QFileInfo(fw.FirmwareFilePath).absoluteFilePath()) + QLatin1Char('\n') +
                     session_.screen().fwFileTip;
}

void MainWindow::setBusyPointer(bool busy)
{
    if (busy == busyPointer_)
        return;
    busyPointer_ = busy;
    // On this window only: the port dialog, which stays open beside it, and
    // the message boxes keep the normal pointer.
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void MainWindow::focusDefaultButtonSoon()
{
    focusDue_ = true;
    if (std::exchange(focusTimerDue_, true))
        return;
    // After the step procedure has built the whole screen and returned.
    QTimer::singleShot(0, this, &MainWindow::focusDefaultButton);
}

void MainWindow::focusDefaultButton()
{
    focusTimerDue_ = false;
    // A run keeps every button off; its end asks again. So does the screen
    // that a failed step goes back to, once its message has been closed.
    if (!focusDue_ || session_.runInProgress())
        return;
    // On the first screen without a firmware file the file comes first.
    const SessionState& st = session_.state();
    const bool fileFirst = st.isStep(Step::Start) && !st.Firmware.FirmwareFileValid;
    for (QPushButton* b : {fileFirst ? cmdFWFileSel_ : cmdNext_, fileFirst ? cmdNext_ : cmdFWFileSel_}) {
        if (b->isEnabled()) {
            focusDue_ = false;
            b->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void MainWindow::keepDefaultPointer(QWidget* window)
{
    // A window with a parent shows the parent's pointer unless it has one
    // of its own.
    window->setCursor(Qt::ArrowCursor);
}

void MainWindow::showMessage(const QString& text)
{
    // The box stands in front of the screen as it is now.
    showPending();
    if (messageBox_)
        messageBox_(text, {});
}

void MainWindow::followRun(bool running)
{
    const SessionState& st = session_.state();
    const PlannedStep& planned = plannedStep(st.step());
    if (running) {
        adapterWatch_.stop();
        adapterWatchDue_ = false;
        rememberAdapter();
        portTroubleDue_ = true;
        if (planned.bootMode)
            flashClock_.reset(session_.profile());
        return;
    }
    // A run ends with its last state on the screen, before anything else.
    showPending();
    showFlashBlock();
    focusDefaultButtonSoon();
    if (st.isStep(Step::GetParameters)) {
        controllerRead_ = st.ErrorCode == Error::None && !st.AbortRequested;
        showControllerLine();
    }
    const bool failed = st.ErrorCode != Error::None && !st.AbortRequested;
    // The message of a lost device tells the controller's state itself, and
    // a restore offered now would find no device.
    const bool stateToTell = failed && st.ErrorCode != Error::DeviceLost;
    // Only the message of a failed run tells of the port.
    if (st.ErrorCode == Error::None)
        portTroubleDue_ = false;
    // A run that put the controller at risk and failed: after its message,
    // the controller's state and the restore. A flash refused for want of
    // its backup did nothing to the controller.
    const bool atRisk = session_.controllerRisk() != ControllerRisk::None;
    if (planned.riskWhile != ControllerRisk::None && !(planned.bootMode && st.ErrorCode == Error::BackupNotWritten))
        failureToTell_ = stateToTell && atRisk;
    // Lost while the controller is not whole: once its message has been
    // shown, the window looks for the adapter to come back.
    adapterWatchDue_ = st.ErrorCode == Error::DeviceLost && !st.AbortRequested && atRisk && !st.Backup.Path.isEmpty();
    if (closeAfterFlash_) {
        closeAfterFlash_ = false;
        endingFromOutside_ = true;
        // Once the step has returned to the event loop.
        QTimer::singleShot(0, this, &MainWindow::endProgram);
    }
}

bool MainWindow::controllerAtRisk() const
{
    const SessionState& st = session_.state();
    return session_.controllerRisk() != ControllerRisk::None ||
           (session_.runInProgress() && plannedStep(st.step()).riskWhile != ControllerRisk::None);
}

QString MainWindow::controllerStateText() const
{
    const quint16 lang = session_.languageId();
    QString text =
        wizardText(session_.controllerRisk() == ControllerRisk::ValuesNotWritten ? WizardText::TxtValuesNotWritten
                                                                                 : WizardText::TxtFirmwareIncomplete,
                   lang);
    const QString backup = session_.state().Backup.Path;
    if (!backup.isEmpty())
        text += QLatin1String("\r\n\r\n") +
                wizardText(WizardText::TxtValuesInBackup, lang).arg(QDir::toNativeSeparators(backup));
    return text;
}

bool MainWindow::offerRestoreOfState()
{
    const quint16 lang = session_.languageId();
    const QString backup = session_.state().Backup.Path;
    if (backup.isEmpty()) {
        askChoice(controllerStateText(), {});
        return false;
    }
    const int choice =
        askChoice(controllerStateText() + QLatin1String("\r\n\r\n") + wizardText(WizardText::TxtRestoreQuestion, lang),
                  {wizardText(WizardText::CmdRestoreNow, lang), wizardText(WizardText::CmdRestoreLater, lang)});
    if (choice != 0)
        return false;
    // The step that failed first goes back to its screen.
    QTimer::singleShot(0, this, [this, backup] {
        session_.clearAbort();
        startRestore(backup);
    });
    return true;
}

void MainWindow::closeFromOutside()
{
    if (session_.runInProgress() && plannedStep(session_.state().step()).bootMode) {
        // Cut short, the flash would leave the controller without firmware.
        if (!closeAfterFlash_)
            std::fprintf(stderr, "%s\n",
                         wizardText(WizardText::MsgStopAfterFlash, session_.languageId()).toLocal8Bit().constData());
        closeAfterFlash_ = true;
        return;
    }
    endingFromOutside_ = true;
    endProgram();
}

void MainWindow::showSessionMessage(const QString& text)
{
    // The message of a run whose port did not open (or was lost) says why,
    // as far as the system tells: a program started from the menu has no
    // terminal where anything else would be seen.
    QString shown = text;
    if (std::exchange(portTroubleDue_, false)) {
        if (const auto* real = qobject_cast<const QtSerialPort*>(&session_.port())) {
            const QStringList lines = portTroubleLines(*real, session_.languageId());
            if (!lines.isEmpty()) {
                QString why = lines.join(QLatin1String("\r\n"));
                why.replace(QRegularExpression(QStringLiteral("(?<!\r)\n")), QStringLiteral("\r\n"));
                shown += QLatin1String("\r\n\r\n") + why;
            }
        }
    }
    if (endingFromOutside_ || closeAfterFlash_) {
        // Nobody may be there to close a box: the program is ending.
        std::fprintf(stderr, "%s\n", withLineFeeds(shown).toLocal8Bit().constData());
        failureToTell_ = false;
        return;
    }
    showMessage(shown);
    if (std::exchange(failureToTell_, false))
        offerRestoreOfState();
    if (std::exchange(adapterWatchDue_, false))
        adapterWatch_.start();
}

void MainWindow::rememberAdapter()
{
    adapterDevice_ = ports_ ? ports_->systemName(session_.commSettings().PortNumber) : QString();
    adapterStableName_.clear();
    adapterUsbSerial_.clear();
    if (adapterDevice_.isEmpty() || adapterFinder_)
        return;
    adapterStableName_ = stableNameOf(adapterDevice_);
    const QString id = QFileInfo(adapterDevice_).canonicalFilePath();
    for (const SystemDevice& d : PortTable::systemDevices())
        if (d.path == adapterDevice_ || (!id.isEmpty() && QFileInfo(d.path).canonicalFilePath() == id))
            adapterUsbSerial_ = d.usbSerial;
}

int MainWindow::portNumberOf(const QString& device) const
{
    if (!ports_ || device.isEmpty())
        return 0;
    const QString id = QFileInfo(device).canonicalFilePath();
    for (const PortEntry& e : ports_->entries()) {
        if (e.systemName == device)
            return e.number;
        const QString entryId = QFileInfo(e.systemName).canonicalFilePath();
        if (!id.isEmpty() && entryId == id)
            return e.number;
    }
    return 0;
}

void MainWindow::lookForAdapter()
{
    const SessionState& st = session_.state();
    const QString backup = st.Backup.Path;
    if (session_.runInProgress() || backup.isEmpty()) {
        adapterWatch_.stop();
        return;
    }
    QString now;
    if (adapterFinder_) {
        now = adapterFinder_();
    } else {
        now = deviceCarrying(adapterStableName_, adapterUsbSerial_, PortTable::systemDevices());
        // Known by nothing else: its own name, when that is there again.
        if (now.isEmpty() && adapterStableName_.isEmpty() && adapterUsbSerial_.isEmpty() && !adapterDevice_.isEmpty() &&
            QFileInfo::exists(adapterDevice_))
            now = adapterDevice_;
    }
    if (now.isEmpty())
        return;
    int number = portNumberOf(now);
    if (number == 0 && refreshablePorts_ && !session_.port().isOpen()) {
        refreshablePorts_->refresh();
        number = portNumberOf(now);
    }
    if (number == 0)
        return;  // not a port of the window (yet)
    adapterWatch_.stop();
    const quint16 lang = session_.languageId();
    const int choice =
        askChoice(wizardText(WizardText::MsgAdapterBack, lang).arg(displayLine(now), QDir::toNativeSeparators(backup)),
                  {wizardText(WizardText::CmdFinishUpdate, lang), wizardText(WizardText::CmdRestoreLater, lang)});
    if (choice != 0)
        return;
    CommSettings comm = session_.commSettings();
    comm.PortNumber = static_cast<quint8>(number);
    session_.setCommSettings(comm);
    session_.clearAbort();
    startRestore(backup);
}

void MainWindow::onFileSelect()
{
    const QString path = fileDialog_ ? fileDialog_() : QString();
    session_.selectFirmware(path, path.isEmpty() ? QString() : QFileInfo(path).fileName());
    // A file kept (even one refused for its contents): the next dialog,
    // and the next start, begin in its folder.
    // A file accepted: Return goes on with Next.
    if (!path.isEmpty() && cmdNext_->isEnabled() && session_.state().Firmware.FirmwareFileValid)
        cmdNext_->setFocus(Qt::OtherFocusReason);
    if (!path.isEmpty() && session_.state().Firmware.FirmwareFilePath == path) {
        fileDialogStart_ = path;
        if (choices_)
            choices_->keepFirmwareFile(path);
    }
}

void MainWindow::onCommSetting()
{
    if (!portConf_) {
        portConf_ = new PortConfDialog(session_, ports_, this);
        keepDefaultPointer(portConf_);
        // What Set stored is kept for the next start.
        connect(portConf_, &QDialog::accepted, this, [this] {
            if (choices_)
                choices_->keepPortSettings(session_.commSettings(), ports_);
        });
    }
    portConf_->subSetPort(session_.port());
}

void MainWindow::onForceUpdate()
{
    ForceUpdateDialog dlg(
        session_, [this](const QString& text) { showMessage(text); }, this);
    keepDefaultPointer(&dlg);
    dlg.exec();
    session_.forcedUpdateEntry();
}

void MainWindow::onSaveDetails()
{
    const quint16 lang = session_.languageId();
    if (saveFolder_.isEmpty())
        saveFolder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A name of the date and time alone: nothing the controller sent goes
    // into a file name.
    const QString suggested =
        QDir(saveFolder_)
            .filePath(QStringLiteral("qzupdate-%1.json")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = saveDialog_ ? saveDialog_(suggested) : QString();
    // Saved or not, End has the focus again: Return still ends the program.
    focusDefaultButtonSoon();
    if (path.isEmpty())
        return;
    // The same record as the command line's --report: written beside its
    // place and renamed over it, so a failure leaves nothing half written.
    QString why;
    if (!writeReportFile(path, session_.report(QStringLiteral("window"), session_.windowOutcome()), why)) {
        showMessage(wizardText(WizardText::MsgDetailsNotSaved, lang).arg(QDir::toNativeSeparators(path), why));
        return;
    }
    saveFolder_ = QFileInfo(path).absolutePath();
}

void MainWindow::onUpdateAnother()
{
    // The update done is recorded as it ended: completed.
    recordHistory();
    adapterWatch_.stop();
    adapterWatchDue_ = false;
    portTroubleDue_ = false;
    failureToTell_ = stopConfirmed_ = stateTold_ = false;
    controllerRead_ = false;
    flashClock_.reset();
    session_.startOver();
    showControllerLine();
    showFlashBlock();
    focusDefaultButtonSoon();
}

void MainWindow::endProgram()
{
    // Stop, Next on step 8, or the end of a run that a close request cut short.
    if (close())
        QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const bool atRisk = controllerAtRisk();
    if (atRisk && !stopConfirmed_ && !endingFromOutside_) {
        const quint16 lang = session_.languageId();
        if (askChoice(wizardText(WizardText::MsgStopDuringUpdate, lang),
                      {wizardText(WizardText::CmdYes, lang), wizardText(WizardText::CmdNo, lang)}) != 0) {
            event->ignore();
            return;
        }
        stopConfirmed_ = true;
    }
    if (session_.runInProgress()) {
        // End the run first; the session asks for the end of the program once
        // the step procedure has returned.
        session_.abortRun();
        event->ignore();
        return;
    }
    if (atRisk && endingFromOutside_) {
        std::fprintf(stderr, "%s\n", withLineFeeds(controllerStateText()).toLocal8Bit().constData());
    } else if (atRisk && !stateTold_) {
        stateTold_ = true;
        if (offerRestoreOfState()) {
            // The window stays for the restore.
            stopConfirmed_ = false;
            stateTold_ = false;
            event->ignore();
            return;
        }
    }
    // Nothing is sent on the way out; the port is released with the window.
    session_.release();
    setBusyPointer(false);
    event->accept();
}

}  // namespace qz
