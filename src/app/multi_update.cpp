#include "app/multi_update.h"

#include "app/cli_events.h"
#include "app/cli_texts.h"
#include "app/cli_update.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/multi_stop.h"
#include "app/parent_watch.h"
#include "core/backup_file.h"
#include "core/comm_settings.h"
#include "core/display_text.h"
#include "core/update_rates.h"
#include "core/option_argument.h"
#include "core/port_lock.h"
#include "core/error_messages.h"
#include "wizard/wizard_texts.h"
#include "flash/boot_frames.h"
#include "wizard/flash_clock.h"
#include "wizard/update_plan.h"
#include "wizard/update_report.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <climits>
#include <functional>
#include <iostream>
#include <list>
#include <string>

namespace qz {

namespace {

// A terminal's status lines are drawn again at most this often.
constexpr int kRedrawMs = 200;
// Status lines are cut short of the terminal's last column (of 80 when its
// width is unknown), so that none wraps and the block can be drawn again in
// place.
constexpr int kDefaultColumns = 80;

// The arguments without the options this program gives each port's update
// itself (--cli, --events, --port, --report); their values where they go.
QStringList sharedArguments(const QStringList& args, QStringList& ports, QString& report, bool& events)
{
    QStringList kept;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const QString name = optionName(arg);
        events |= name == QLatin1String("events");
        if (name == QLatin1String("cli") || name == QLatin1String("events"))
            continue;
        if (name != QLatin1String("port") && name != QLatin1String("report")) {
            kept << arg;
            continue;
        }
        QString value;
        if (!optionInlineValue(arg, value) && i + 1 < args.size())
            value = args.at(++i);
        if (name == QLatin1String("port"))
            ports << value;
        else
            report = value;
    }
    return kept;
}

// The report file of a port in the report folder, without .json:
// /dev/ttyUSB0 -> ttyUSB0, /dev/pts/3 -> pts_3, /other/path -> path, COM3 -> COM3.
QString reportName(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : QFileInfo(device).fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    name.replace(unsafe, QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("port") : name;
}

// The columns of the status lines that a terminal of this width shows. The
// port's short name takes what the widest status of a running update leaves;
// to give it kWantedPortColumns (enough for the distinctive end of a by-id
// name) the model goes first, then the elapsed time. Below that the name
// shrinks, down to kMinPortColumns; only a terminal narrower still cuts the
// lines at its edge.
constexpr int kWantedPortColumns = 19;
constexpr int kMinPortColumns = 8;
constexpr int kModelColumns = 8;
constexpr int kTimeColumns = 5;
constexpr int kGap = 2;

struct StatusLayout {
    int port = 0;
    bool model = true;
    bool time = true;
};

StatusLayout statusLayout(int columns, int widestName, int widestStatus)
{
    StatusLayout l;
    const int room = columns - 1;  // the last column stays free: no line wraps
    auto fixed = [&] { return kGap + (l.model ? kModelColumns + kGap : 0) + (l.time ? kTimeColumns + kGap : 0); };
    const int wanted = qMin(widestName, kWantedPortColumns);
    if (wanted + fixed() + widestStatus > room)
        l.model = false;
    if (wanted + fixed() + widestStatus > room)
        l.time = false;
    l.port = qBound(qMin(widestName, kMinPortColumns), room - fixed() - widestStatus, widestName);
    return l;
}

QString cutToColumns(const QString& text, int width)
{
    QString out;
    int n = 0;
    for (QChar c : text) {
        n += displayColumns(QString(c));
        if (n > width)
            break;
        out += c;
    }
    return out;
}

QString padded(const QString& text, int width)
{
    return text + QString(qMax(0, width - displayColumns(text)), QLatin1Char(' '));
}

// The model name as the controller holds it, for people: its bytes as
// displayText shows them, "-" before it is known.
QString shownModel(const QString& model)
{
    return model.isEmpty() ? QStringLiteral("-") : displayText(model);
}

// One port's update, as this program follows it.
struct PortRun {
    QString device;
    QString shortName;  // on the status lines
    QString reportPath;
    QProcess* process = nullptr;
    QByteArray outPending, errPending;  // the start of a line still to come
    QString model, backup;              // as the update told them (the model's exact bytes)
    int step = 0;                       // the working step under way (2, 5, 7); 0 before the first
    int block = -1;
    bool verify = false;
    int rate = 0;
    int promptStep = 0;  // waiting for Enter before this step
    bool flashBegun = false;
    bool flashing = false;  // step 5 under way
    FlashClock flashClock;
    QElapsedTimer clock;
    qint64 endMs = 0;
    bool ended = false;
    int code = 0;
    int signal = 0;           // ended by this signal
    QString message;          // the last error message it told
    QString lastErr;          // the last line it wrote on its standard error output
    QString shown;            // the status line written last (lines, not a terminal)
    bool resultTold = false;  // its update told its result as an event
};

class MultiUpdate {
public:
    MultiUpdate(const QStringList& shared, const QStringList& devices, const QString& reportDir,
                const CliOptions& options, quint16 lang, QTextStream& out, QTextStream& err, bool terminal, bool events)
        : shared_(shared),
          firmware_(QFileInfo(options.firmware).absoluteFilePath()),
          yes_(options.yes),
          lang_(lang),
          out_(out),
          err_(err),
          terminal_(terminal),
          events_(events)
    {
        QSet<QString> names;
        for (const QString& device : devices) {
            PortRun& r = runs_.emplace_back();
            r.device = device;
            if (!reportDir.isEmpty()) {
                QString name = reportName(device);
                for (int n = 2; names.contains(name); ++n)
                    name = reportName(device) + QStringLiteral("-%1").arg(n);
                names.insert(name);
                r.reportPath = QDir(reportDir).filePath(name + QLatin1String(".json"));
            }
        }
        layOut();
        redrawTimer_.setSingleShot(true);
        redrawTimer_.setInterval(kRedrawMs);
        QObject::connect(&redrawTimer_, &QTimer::timeout, &redrawTimer_, [this] { redraw(); });
        // The elapsed times go on while nothing else changes.
        tick_.setInterval(1000);
        QObject::connect(&tick_, &QTimer::timeout, &tick_, [this] { scheduleRedraw(); });
    }

    // Backups of updates that did not complete, told once for all ports
    // (each port's update would tell the same).
    void tellUnfinishedBackups(const QString& folder)
    {
        const QString notice = unfinishedBackupsNotice(unfinishedBackups(folder), firmware_, folder, lang_);
        if (!notice.isEmpty())
            out_ << notice << Qt::endl;
    }

    int run()
    {
        for (PortRun& r : runs_)
            start(r);
        if (terminal_) {
            redraw();
            tick_.start();
        }
        if (!allEnded())
            loop_.exec();
        tick_.stop();
        redrawTimer_.stop();
        if (terminal_)
            redraw();
        summary();
        for (PortRun& r : runs_)
            delete r.process;
        for (const PortRun& r : runs_)
            if (r.code != 0)
                return r.code;
        return kCliOk;
    }

    // The operator's answer to a prompt (Enter, end of input or a stop).
    void setPromptReader(std::function<PromptAnswer()> read) { readAnswer_ = std::move(read); }

    // Ctrl-C or SIGTERM: passed on to every update still running, which
    // applies its own rules. That a flash is not cut short by the first one
    // is told here, once for all ports: the updates followed by this
    // program leave it to it.
    void stop(StopRequest request)
    {
        if (request != StopRequest::Closing)
            tellFlashCannotStop(request);
        for (PortRun& r : runs_)
            if (r.process && !r.ended)
                forwardStop(*r.process, request);
    }

private:
    void tellFlashCannotStop(StopRequest request)
    {
        int secondsLeft = 0;
        for (const PortRun& r : runs_)
            if (r.flashing && !r.ended)
                secondsLeft = qMax(secondsLeft, r.flashClock.secondsLeft(updateBaudIndexOf(QString::number(r.rate))));
        // Not flashing, or the second request: it stops what it stops.
        if (secondsLeft == 0 || (firstStopInFlash_.isValid() && firstStopInFlash_.elapsed() <= kSecondStopMs))
            return;
        firstStopInFlash_.start();
        printAbove(err_, cliText(CliText::MultiFlashCannotStop, lang_).arg(secondsLeft).arg(stopRequestName(request)) +
                             QLatin1Char('\n'));
    }

    PortRun& runAt(qsizetype i) { return *std::next(runs_.begin(), i); }

    void start(PortRun& r)
    {
        r.clock.start();
        r.process = new QProcess;
        QProcess& p = *r.process;
        separateFromTerminal(p);
        QStringList args{QStringLiteral("--cli"), QStringLiteral("--events")};
        args << shared_ << QStringLiteral("--port") << r.device;
        if (!r.reportPath.isEmpty())
            args << QStringLiteral("--report") << r.reportPath;
        QObject::connect(&p, &QProcess::readyReadStandardOutput, &p, [this, &r] { readOutput(r); });
        QObject::connect(&p, &QProcess::readyReadStandardError, &p, [this, &r] { readErrors(r); });
        QObject::connect(&p, &QProcess::finished, &p,
                         [this, &r](int code, QProcess::ExitStatus status) { ended(r, code, status); });
        QObject::connect(&p, &QProcess::errorOccurred, &p, [this, &r](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            r.message = cliText(CliText::MultiNotStarted, lang_).arg(r.process->errorString());
            r.lastErr.clear();
            writePortEvent(r, QStringLiteral("message"), escapedEventText(r.message));
            ended(r, 127, QProcess::NormalExit);
        });
        // Each update knows this program follows it, and stops after its
        // step when it is gone.
        p.setProcessEnvironment(environmentFollowedByThisProcess());
        p.start(QCoreApplication::applicationFilePath(), args);
        if (yes_)
            p.closeWriteChannel();
    }

    // An event of a port's update that it could not tell itself.
    void writePortEvent(const PortRun& r, const QString& kind, const QString& rest)
    {
        if (events_)
            CliEventWriter::writeLine(out_, kind, eventPortWord(r.device) + QLatin1Char(' ') + rest);
    }

    void readOutput(PortRun& r)
    {
        r.outPending += r.process->readAllStandardOutput();
        qsizetype nl;
        bool stepOrResult = false, any = false;
        while ((nl = r.outPending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(r.outPending.left(nl));
            r.outPending.remove(0, nl + 1);
            // The text for people goes unread: this program tells the same
            // for all ports together.
            if (const std::optional<CliEvent> e = parseCliEvent(line)) {
                if (events_)
                    out_ << eventLineWithPort(line, r.device) << QLatin1Char('\n');
                stepOrResult |= onEvent(r, *e);
                any = true;
            }
        }
        if (any && events_)
            out_ << Qt::flush;
        if (any)
            changed(r, stepOrResult);
    }

    // True when the step changed or the update now waits.
    bool onEvent(PortRun& r, const CliEvent& e)
    {
        auto word = [&e](int i) { return i < e.words.size() ? e.words.at(i) : QString(); };
        if (e.kind == QLatin1String("step")) {
            r.step = word(0).toInt();
            r.rate = word(1).toInt();
            r.block = -1;
            r.promptStep = 0;
            const PlannedStep* planned = plannedStepOfLabel(r.step);
            r.flashing = planned && planned->bootMode;
            r.flashBegun |= r.flashing;
            r.flashClock.reset(profileForModel(r.model));
            return true;
        }
        if (e.kind == QLatin1String("block")) {
            r.block = word(0).toInt();
            r.verify = word(1) == QLatin1String("verify");
            r.flashClock.follow(r.block, r.verify ? FlashBlockWork::Verify : FlashBlockWork::Write);
        } else if (e.kind == QLatin1String("model")) {
            r.model = word(0);
        } else if (e.kind == QLatin1String("backup")) {
            r.backup = word(0);
        } else if (e.kind == QLatin1String("message")) {
            r.message = word(0);
        } else if (e.kind == QLatin1String("result")) {
            r.resultTold = true;
        } else if (e.kind == QLatin1String("prompt")) {
            r.promptStep = word(0).toInt();
            r.flashing = false;
            askWhenAllWait();
            return true;
        }
        return false;
    }

    void readErrors(PortRun& r)
    {
        r.errPending += r.process->readAllStandardError();
        qsizetype nl;
        QString lines;
        while ((nl = r.errPending.indexOf('\n')) >= 0) {
            QString line = QString::fromUtf8(r.errPending.left(nl));
            r.errPending.remove(0, nl + 1);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);  // a line break written as CR LF
            if (!line.trimmed().isEmpty())
                r.lastErr = line.trimmed();
            // Its text for people, which carries nothing for a terminal to
            // obey; a line that would is shown, not obeyed.
            lines += (line.trimmed().isEmpty() ? QString() : r.device + QLatin1String(": ") + displayLine(line)) +
                     QLatin1Char('\n');
        }
        if (!lines.isEmpty())
            printAbove(err_, lines);
    }

    void ended(PortRun& r, int code, QProcess::ExitStatus status)
    {
        if (r.ended)
            return;
        readOutput(r);
        readErrors(r);
        if (!r.errPending.isEmpty()) {
            r.errPending += '\n';
            readErrors(r);
        }
        r.ended = true;
        r.endMs = r.clock.elapsed();
        r.promptStep = 0;
        r.flashing = false;
        if (status == QProcess::CrashExit) {
            // Qt gives the signal as the exit code of a crash; the code is
            // the shell's, 128 + the signal.
            r.signal = code > 0 ? code : 0;
            r.code = 128 + r.signal;
        } else {
            r.code = code;
        }
        if (!r.resultTold)
            writePortEvent(r, QStringLiteral("result"), QString::number(r.code));
        changed(r, true);
        askWhenAllWait();
        if (allEnded())
            loop_.quit();
    }

    bool allEnded() const
    {
        for (const PortRun& r : runs_)
            if (!r.ended)
                return false;
        return true;
    }

    // The operator is asked once all updates still running wait for Enter
    // before the same step; ports that ended are not waited for.
    void askWhenAllWait()
    {
        if (asking_)
            return;
        int step = 0;
        for (const PortRun& r : runs_) {
            if (r.ended)
                continue;
            if (r.promptStep == 0 || (step != 0 && r.promptStep != step))
                return;
            step = r.promptStep;
        }
        if (step == 0)
            return;
        // Asked from the event loop, not from within a process's signal.
        asking_ = true;
        QTimer::singleShot(0, &redrawTimer_, [this, step] {
            ask(step);
            asking_ = false;
        });
    }

    void ask(int step)
    {
        QStringList ports;
        for (const PortRun& r : runs_)
            if (!r.ended && r.promptStep == step)
                ports << r.device;
        if (ports.isEmpty())
            return;
        if (terminal_) {
            redraw();
            drawn_ = 0;  // the prompt stays below the lines as they are
        }
        const PlannedStep* planned = plannedStepOfLabel(step);
        const CliText prompt = stepPromptText(planned ? planned->prompt : StepPrompt::None, true);
        // Keys pressed before the question was on the screen answer nothing.
        discardTypedAhead();
        out_ << cliText(prompt, lang_).arg(ports.size()).arg(ports.join(QStringLiteral(", "))) << QLatin1Char('\n')
             << cliText(CliText::PromptChoices, lang_) << Qt::endl;
        PromptAnswer answer = readAnswer_ ? readAnswer_() : PromptAnswer::InputEnded;
        while (answer == PromptAnswer::Unclear) {
            discardTypedAhead();
            out_ << cliText(CliText::PromptAgain, lang_) << Qt::endl;
            answer = readAnswer_();
        }
        const bool confirmed = answer == PromptAnswer::Confirmed;
        for (PortRun& r : runs_) {
            if (r.ended || r.promptStep != step)
                continue;
            if (confirmed) {
                r.process->write("\n");
                // The step that follows, until the update tells it has begun.
                r.step = step;
                r.block = -1;
                r.rate = 0;
            } else if (answer == PromptAnswer::Declined) {
                r.process->write("no\n");  // each update stops as told, before its next step
            } else if (answer == PromptAnswer::InputEnded) {
                r.process->closeWriteChannel();  // no answer comes: each update ends as without one
            }
            r.promptStep = 0;
            changed(r, false);
        }
    }

    QString statusText(const PortRun& r) const
    {
        if (r.ended) {
            if (r.signal)
                return cliText(CliText::MultiCrashed, lang_).arg(r.signal);
            if (r.code == kCliOk)
                return cliText(CliText::MultiCompleted, lang_);
            if (r.code == kCliInterrupted || r.code == kCliTerminated || r.code == kCliNoConfirmation)
                return cliText(CliText::MultiStoppedCode, lang_).arg(r.code);
            return cliText(CliText::MultiFailed, lang_).arg(r.code);
        }
        if (r.promptStep)
            return cliText(CliText::MultiWaiting, lang_).arg(stepLabelText(r.promptStep, lang_));
        if (r.step == 0)
            return cliText(CliText::MultiStarting, lang_);
        QString text = stepLabelText(r.step, lang_);
        if (r.rate > 0)
            text += QLatin1String("  ") + cliText(CliText::MultiRate, lang_).arg(r.rate);
        const PlannedStep* planned = plannedStepOfLabel(r.step);
        if (planned && planned->bootMode && r.block >= 0)
            text +=
                QLatin1String("  ") + cliText(CliText::MultiBlock, lang_)
                                          .arg(r.block + 1)
                                          .arg(r.flashClock.blockCount())
                                          .arg(cliText(r.verify ? CliText::MultiVerify : CliText::MultiWrite, lang_));
        return text;
    }

    // The widest status a running update can show in this language: its
    // working steps at their widest rates, the last block, the waits.
    int widestRunningStatus() const
    {
        int widest = 0;
        auto consider = [&](const PortRun& r) { widest = qMax(widest, displayColumns(statusText(r))); };
        PortRun r;
        consider(r);
        for (const PlannedStep& planned : kUpdatePlan) {
            if (!planned.working || planned.bootMode)
                continue;
            r.step = stepLabel(planned.step);
            r.rate = CommSettings().CommBaudRate.toInt();
            consider(r);
        }
        r.flashClock.reset(profileWithMostBlocks());
        r.block = r.flashClock.blockCount() - 1;
        for (const PlannedStep& planned : kUpdatePlan) {
            if (!planned.bootMode)
                continue;
            r.step = stepLabel(planned.step);
            for (const UpdateBaudRate& rate : kUpdateBaudRates) {
                r.rate = rate.rate;
                for (bool verify : {false, true}) {
                    r.verify = verify;
                    consider(r);
                }
            }
        }
        for (const PlannedStep& planned : kUpdatePlan) {
            if (planned.prompt == StepPrompt::None)
                continue;
            r.promptStep = stepLabel(planned.step);
            consider(r);
        }
        return widest;
    }

    QString statusLine(const PortRun& r) const
    {
        const qint64 ms = r.ended ? r.endMs : r.clock.elapsed();
        QString line = padded(r.shortName, layout_.port) + QLatin1String("  ");
        if (layout_.model) {
            // Cut to its column: bytes shown as \xNN take more than it.
            QString model = shownModel(r.model);
            if (displayColumns(model) > kModelColumns)
                model = cutToColumns(model, kModelColumns - 1) + QChar(0x2026);
            line += padded(model, kModelColumns) + QLatin1String("  ");
        }
        if (layout_.time)
            line += padded(clockText(ms / 1000), kTimeColumns) + QLatin1String("  ");
        return line + statusText(r);
    }

    // Something of a port has changed. A terminal gets the lines drawn again
    // soon; lines get a new one when the step or the result changed.
    void changed(PortRun& r, bool stepOrResult)
    {
        if (terminal_) {
            scheduleRedraw();
            return;
        }
        if (!stepOrResult)
            return;
        const QString line = statusLine(r);
        const QString withoutTime = statusText(r);
        if (withoutTime == r.shown)
            return;
        r.shown = withoutTime;
        out_ << line << Qt::endl;
    }

    void scheduleRedraw()
    {
        if (!redrawTimer_.isActive())
            redrawTimer_.start();
    }

    // The columns of the status lines for the terminal's width.
    void layOut()
    {
        int widestName = 0;
        for (const PortRun& r : runs_)
            widestName = qMax(widestName, displayColumns(shortPortName(r.device, INT_MAX)));
        layout_ = statusLayout(columns_, widestName, widestRunningStatus());
        for (PortRun& r : runs_)
            r.shortName = shortPortName(r.device, layout_.port);
    }

    // The terminal has another width (it is looked at with every redraw,
    // at least once a second): the lines drawn, wrapped by a narrower
    // terminal onto more rows, are taken away, and the columns laid out
    // again.
    void followResize()
    {
        const int now = consoleColumns();
        if (!terminal_ || now <= 0 || now == columns_)
            return;
        if (drawn_ > 0) {
            const int rows = rowsOnTerminal(drawnWidths_, now);
            out_ << QStringLiteral("\x1b[%1A\r\x1b[J").arg(rows) << Qt::flush;
            drawn_ = 0;
        }
        columns_ = now;
        layOut();
    }

    // The status block: one line per port, drawn over the one before.
    void redraw()
    {
        redrawTimer_.stop();
        followResize();
        QString text;
        if (drawn_ > 0)
            text += QStringLiteral("\x1b[%1A").arg(drawn_);
        drawnWidths_.clear();
        for (const PortRun& r : runs_) {
            const QString line = cutToColumns(statusLine(r), columns_ - 1);
            drawnWidths_ << displayColumns(line);
            text += QLatin1Char('\r') + line + QLatin1String("\x1b[K\n");
        }
        drawn_ = int(runs_.size());
        out_ << text << Qt::flush;
    }

    // Text for the operator while the status lines stand: they are taken
    // away, the text written and the lines drawn again below it.
    void printAbove(QTextStream& to, const QString& text)
    {
        if (terminal_ && drawn_ > 0) {
            out_ << QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_) << Qt::flush;
            drawn_ = 0;
            to << text << Qt::flush;
            redraw();
            return;
        }
        to << text << Qt::flush;
    }

    QString failureMessage(const PortRun& r) const
    {
        QString m = !r.message.isEmpty() ? r.message : !r.lastErr.isEmpty() ? r.lastErr : QString();
        if (m.isEmpty() && r.code >= 11 && r.code <= 99)
            m = errorMessage(quint8(r.code), lang_);
        if (m.isEmpty())
            m = statusText(r);
        // The headline: the advice that follows is the same for every port.
        return displayLine(m.trimmed().section(QLatin1Char('\n'), 0, 0).simplified());
    }

    void summary()
    {
        const QStringList head = cliText(CliText::MultiSummaryHeader, lang_).split(QLatin1Char('|'));
        int portWidth = displayColumns(head.value(0));
        int modelWidth = kModelColumns;
        for (const PortRun& r : runs_) {
            portWidth = qMax(portWidth, displayColumns(r.device));
            modelWidth = qMax(modelWidth, displayColumns(shownModel(r.model)));
        }
        int updated = 0;
        QString text(QLatin1Char('\n'));
        text += padded(head.value(0), portWidth) + QLatin1String("  ") + padded(head.value(1), modelWidth) +
                QLatin1String("  ") + padded(head.value(3), 5) + QLatin1String("  ") + head.value(2) +
                QLatin1Char('\n');
        for (const PortRun& r : runs_) {
            updated += r.code == kCliOk ? 1 : 0;
            text += padded(r.device, portWidth) + QLatin1String("  ") + padded(shownModel(r.model), modelWidth) +
                    QLatin1String("  ") + padded(clockText(r.endMs / 1000), 5) + QLatin1String("  ") + statusText(r) +
                    QLatin1Char('\n');
        }
        for (const PortRun& r : runs_) {
            if (r.code == kCliOk)
                continue;
            text += cliText(CliText::MultiFailure, lang_).arg(r.device).arg(r.code).arg(failureMessage(r)) +
                    QLatin1Char('\n');
            // A crash says nothing itself: where the values are is told here.
            if (r.signal && r.flashBegun && !r.backup.isEmpty())
                text += cliText(CliText::MultiCrashBackup, lang_)
                            .arg(displayLine(QDir::toNativeSeparators(r.backup)),
                                 restoreCommandText(r.device, firmware_, r.backup, lang_)) +
                        QLatin1Char('\n');
        }
        text += cliText(CliText::MultiSummary, lang_).arg(updated).arg(runs_.size()) + QLatin1Char('\n');
        out_ << text << Qt::flush;
    }

    std::list<PortRun> runs_;  // in the order given; the processes' slots hold references
    QStringList shared_;
    QString firmware_;
    bool yes_;
    quint16 lang_;
    QTextStream& out_;
    QTextStream& err_;
    bool terminal_;
    bool events_;  // the ports' events passed on, each with its port
    QEventLoop loop_;
    QTimer redrawTimer_;
    QTimer tick_;
    int drawn_ = 0;  // status lines on the terminal below the cursor's line
    bool asking_ = false;
    QElapsedTimer firstStopInFlash_;
    std::function<PromptAnswer()> readAnswer_;
    int columns_ = consoleColumns() > 0 ? consoleColumns() : kDefaultColumns;
    QList<int> drawnWidths_;  // the columns of each status line drawn
    StatusLayout layout_;
};

}  // namespace

int rowsOnTerminal(const QList<int>& lineWidths, int columns)
{
    int rows = 0;
    for (int width : lineWidths)
        rows += columns > 0 ? qMax(1, (width + columns - 1) / columns) : 1;
    return rows;
}

QString shortPortName(const QString& device, int maxColumns)
{
    QString name = device;
    for (const QLatin1String folder :
         {QLatin1String("/dev/serial/"), QLatin1String("/dev/"), QLatin1String("\\\\.\\")}) {
        if (name.startsWith(folder) && name.size() > folder.size()) {
            name = name.mid(folder.size());
            break;
        }
    }
    if (displayColumns(name) <= maxColumns)
        return name;
    const QString ellipsis(QChar(0x2026));
    const QList<uint> chars = name.toUcs4();
    int width = displayColumns(ellipsis);
    qsizetype first = chars.size();
    while (first > 0) {
        const int w = displayColumns(QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars[first - 1]), 1));
        if (width + w > maxColumns)
            break;
        width += w;
        --first;
    }
    return ellipsis +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()) + first, chars.size() - first);
}

bool severalPortsRequested(const QStringList& arguments)
{
    QCommandLineParser parser;
    addOptions(parser, OptionGroup::CommandLine, 1033);
    if (!parser.parse(arguments))
        return false;
    return parser.values(QStringLiteral("port")).size() > 1;
}

int runMultiUpdate(const QStringList& arguments, quint16 languageId)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList ports;
    QString reportDir;
    bool events = false;
    const QStringList shared = sharedArguments(arguments.mid(1), ports, reportDir, events);

    // The options every port's update takes are checked once, here.
    CliOptions o;
    QString error;
    if (!parseCliOptions(shared + QStringList{QStringLiteral("--port"), ports.value(0)}, o, error, languageId)) {
        err << error << Qt::endl;
        return kCliUsage;
    }
    if (o.help || o.version) {
        out << (o.help ? commandLineUsage(languageId) : programVersion()) << Qt::flush;
        return kCliOk;
    }
    if (!o.model.isEmpty() || !o.serial.isEmpty() || !o.restore.isEmpty()) {
        err << cliText(CliText::MultiOneController, languageId) << QLatin1Char('\n')
            << cliText(CliText::SeeCliHelp, languageId) << Qt::endl;
        return kCliUsage;
    }
    // A port named twice (the same path, a link to it, COM3 and com3) would
    // have two updates on one controller: refused before anything starts.
    QString again, first;
    if (portNamedTwice(ports, again, first)) {
        err << cliText(CliText::MultiNamedTwice, languageId).arg(again, first) << Qt::endl;
        return kCliUsage;
    }
    // A report folder that cannot take the reports is known before anything
    // is sent.
    if (!reportDir.isEmpty() &&
        !reportWritableOrTold(QDir(reportDir).filePath(QStringLiteral("report.json")), reportDir, err, languageId))
        return kCliUsage;

    // Lines for a program to read: no status lines drawn in place.
    const bool terminal = outputIsTerminal() && !events;
    MultiUpdate multi(shared, ports, reportDir, o, languageId, out, err, terminal, events);
    multi.tellUnfinishedBackups(o.backupDir.isEmpty() ? defaultBackupFolder() : o.backupDir);
    ConsoleStop stops;
    QObject::connect(&stops, &ConsoleStop::stopRequested, [&multi](StopRequest r) { multi.stop(r); });
    multi.setPromptReader([&stops, languageId] {
        const PromptAnswer answer = readPromptLine(std::cin, stops.flag(), consoleStopGrace(), languageId);
        stops.deliver();  // a stop that ended the wait is passed on now
        return answer;
    });
    const int rc = multi.run();
    stops.finished();
    return rc;
}

}  // namespace qz
