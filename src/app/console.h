#pragma once
// The console side of the command-line modes: how the operator or the system
// asks the program to stop (Ctrl-C, SIGTERM, a Windows console's Ctrl-Break
// or close button), the read of a prompt's answer, and output that shows
// Japanese and English alike in a Windows console.

#include <QObject>

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <optional>

namespace qz {

enum class StopRequest {
    Interrupt,  // Ctrl-C, Ctrl-Break: during the flash only a second one within 3 s stops it
    Terminate,  // SIGTERM: as Ctrl-C
    Closing,    // the Windows console closes, the user logs off or the system shuts down:
                // the system ends the program within seconds whatever it answers, so the
                // update stops at once, cleanly
};

// What a closed terminal (SIGHUP) means: nothing to the command line, whose
// update never ends for it; to the window, which lives on without the
// terminal it was started from, what SIGTERM means (the session ends).
enum class Hangup { Ignored, Stops };

// What a POSIX signal asks for. SIGPIPE (the reader went away) asks for
// nothing; SIGHUP as the rule says.
std::optional<StopRequest> stopRequestForSignal(int signo, Hangup hangup = Hangup::Ignored);

// The events a Windows console handler receives (CTRL_C_EVENT and the rest).
enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Logoff, Shutdown };
std::optional<StopRequest> stopRequestForConsoleEvent(ConsoleEvent event);

// Requests raised by a signal handler or the console's handler thread and not
// yet handed to the update. Lock-free, so raise() is safe in a signal handler.
// Each request counts: two quick Ctrl-C are two requests even if the event
// loop takes them together.
class StopFlag {
public:
    void raise(StopRequest request) noexcept;
    bool raised() const noexcept;
    // The most pressing waiting request (closing, then SIGTERM, then Ctrl-C).
    std::optional<StopRequest> take() noexcept;

private:
    static int slot(StopRequest request) noexcept { return static_cast<int>(request); }
    std::atomic<int> pending_[3] = {0, 0, 0};
    static_assert(std::atomic<int>::is_always_lock_free);
};

// The answer to a prompt before a working step.
enum class PromptAnswer {
    Confirmed,   // Enter, y, yes (and in Japanese also はい)
    Declined,    // n, no, q (and in Japanese also いいえ): the update stops
    Unclear,     // any other line: the prompt asks again
    InputEnded,  // no more input: the update stops as when declined
    Stopped,     // a stop request (Ctrl-C, SIGTERM) came first
};

// What one line says to a prompt. Blanks around it and the case of the
// letters do not matter; an empty line is Enter.
PromptAnswer promptAnswerOf(const QString& line, quint16 languageId);

// Reads one line and tells what it answers. A stop request raised before,
// during or right after the read wins over the line. On Windows a Ctrl-C
// ends a console read as if the input had ended, while its handler runs on
// another thread a moment later: graceMs is how long an ended input waits
// for such a request before it counts as ended.
PromptAnswer readPromptLine(std::istream& in, const StopFlag& flag, std::chrono::milliseconds grace,
                            quint16 languageId);

// Drops what was typed on the keyboard before a prompt appeared (an Enter
// pressed during the flash must not answer the next prompt). Only a terminal
// or console is emptied: the lines of a file or pipe are meant as answers.
void discardTypedAhead();
// The grace this system needs: none where a signal handler runs before the
// interrupted read returns.
std::chrono::milliseconds consoleStopGrace();

// The console's stop requests for the event loop. One per program: it
// installs the process's handlers (POSIX SIGINT and SIGTERM, SIGHUP as the
// rule says, SIGPIPE ignored; Windows SetConsoleCtrlHandler) and removes
// them again.
class ConsoleStop : public QObject {
    Q_OBJECT
public:
    explicit ConsoleStop(Hangup hangup = Hangup::Ignored);
    ~ConsoleStop() override;
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

    const StopFlag& flag() const { return flag_; }
    // Hands every waiting request to stopRequested now (the event loop also
    // does so as soon as it runs).
    void deliver();
    // The program has done what it must before it ends; a closing console
    // may now end it (Windows waits for this, a few seconds at most).
    void finished();

signals:
    void stopRequested(qz::StopRequest request);

private:
    struct Platform;
    StopFlag flag_;
    Platform* platform_ = nullptr;
};

// For the whole life of a command-line program: output that nobody reads
// any more (a pipe into "head -1" that has ended) fails quietly instead of
// ending the program, so that its exit code stays the update's own.
void keepRunningWhenOutputCloses();

// While it lives, the console shows the program's UTF-8 output as such and
// understands the terminal sequences that redraw lines (Windows: the
// console's output code page is UTF-8 and its virtual terminal processing is
// on, both restored afterwards; elsewhere nothing to do).
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    unsigned previousCodePage_ = 0;
    unsigned long previousMode_ = 0;
    bool modeChanged_ = false;
};

// Output of a program without a console of its own (the Windows window
// program started with a console option from a command prompt) goes to the
// prompt's console, unless it was redirected. Elsewhere nothing to do.
void useParentConsole();

// Standard output is a terminal or console (not a file or a pipe).
bool outputIsTerminal();

// The width of the console that standard output shows on, in columns; 0 when
// it is no console or its width is unknown.
int consoleColumns();

// How many columns a text takes in a terminal or console, the one measure
// of the help, the progress line and the tables. Two for the wide and
// full-width characters (kana, kanji, hangul, full-width forms, emoji) and
// for the symbols of ambiguous width that the Japanese texts use (circled
// digits such as U+2460, the ellipsis, the reference mark, arrows, box
// drawing, geometric shapes): they appear in no English text, and a terminal
// set up for Japanese (a Windows console with code page 932, a terminal in a
// CJK locale) draws them two columns wide; counting them so never lets a line
// run over the edge. Letters of ambiguous width (Greek, Cyrillic, accented
// Latin) count one, as do half-width katakana (U+FF61..U+FF9F) and all others.
int displayColumns(const QString& text);

// Text as the bytes the console and files expect: UTF-8 on Windows (with
// Utf8Console in force), the locale's encoding elsewhere.
QByteArray consoleBytes(const QString& text);

}  // namespace qz
