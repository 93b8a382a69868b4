#include "app/console.h"

#include "app/cli_texts.h"

#include <QByteArray>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <fcntl.h>
#ifdef Q_OS_LINUX
#include <stdio_ext.h>
#endif
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace qz {

std::optional<StopRequest> stopRequestForSignal(int signo, Hangup hangup)
{
    // Windows has no SIGHUP: a closed console comes as a console event.
    Q_UNUSED(hangup);
    switch (signo) {
    case SIGINT: return StopRequest::Interrupt;
    case SIGTERM: return StopRequest::Terminate;
#ifdef SIGHUP
    case SIGHUP:
        if (hangup == Hangup::Stops)
            return StopRequest::Terminate;
        return std::nullopt;
#endif
    default: return std::nullopt;
    }
}

std::optional<StopRequest> stopRequestForConsoleEvent(ConsoleEvent event)
{
    switch (event) {
    case ConsoleEvent::CtrlC:
    case ConsoleEvent::CtrlBreak: return StopRequest::Interrupt;
    case ConsoleEvent::Close:
    case ConsoleEvent::Logoff:
    case ConsoleEvent::Shutdown: return StopRequest::Closing;
    }
    return std::nullopt;
}

void StopFlag::raise(StopRequest request) noexcept
{
    pending_[slot(request)].fetch_add(1);
}

bool StopFlag::raised() const noexcept
{
    for (const auto& p : pending_)
        if (p.load() > 0)
            return true;
    return false;
}

std::optional<StopRequest> StopFlag::take() noexcept
{
    for (StopRequest r : {StopRequest::Closing, StopRequest::Terminate, StopRequest::Interrupt}) {
        auto& p = pending_[slot(r)];
        int n = p.load();
        while (n > 0) {
            if (p.compare_exchange_weak(n, n - 1))
                return r;
        }
    }
    return std::nullopt;
}

PromptAnswer promptAnswerOf(const QString& line, quint16 languageId)
{
    const QString a = line.trimmed().toLower();
    if (a.isEmpty() || a == QLatin1String("y") || a == QLatin1String("yes"))
        return PromptAnswer::Confirmed;
    if (a == QLatin1String("n") || a == QLatin1String("no") || a == QLatin1String("q"))
        return PromptAnswer::Declined;
    const QString yes = cliText(CliText::PromptYesWord, languageId);
    const QString no = cliText(CliText::PromptNoWord, languageId);
    if (!yes.isEmpty() && a == yes.toLower())
        return PromptAnswer::Confirmed;
    if (!no.isEmpty() && a == no.toLower())
        return PromptAnswer::Declined;
    return PromptAnswer::Unclear;
}

PromptAnswer readPromptLine(std::istream& in, const StopFlag& flag, std::chrono::milliseconds grace, quint16 languageId)
{
    if (flag.raised())
        return PromptAnswer::Stopped;
    std::string line;
    const bool read = static_cast<bool>(std::getline(in, line));
    if (!read) {
        // An interrupted read fails like the end of input; later prompts
        // must still be able to read.
        in.clear();
        constexpr auto step = std::chrono::milliseconds(10);
        for (auto waited = std::chrono::milliseconds(0); !flag.raised() && waited < grace; waited += step)
            std::this_thread::sleep_for(step);
    }
    if (flag.raised())
        return PromptAnswer::Stopped;
    if (!read)
        return PromptAnswer::InputEnded;
    // UTF-8 where the line is that (what a script or another program
    // writes), else the system's own 8-bit code page (what is typed into a
    // Windows console of code page 932).
    const QByteArrayView bytes(line.data(), static_cast<qsizetype>(line.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLocal8Bit(bytes);
    return promptAnswerOf(text, languageId);
}

std::chrono::milliseconds consoleStopGrace()
{
#ifdef Q_OS_WIN
    return std::chrono::milliseconds(500);
#else
    return std::chrono::milliseconds(0);
#endif
}

#ifdef Q_OS_WIN

namespace {

// The console's handler runs on a thread of its own that the system starts;
// it reaches the one ConsoleStop through this pointer, the program's only
// process-wide state besides the handler itself.
std::atomic<ConsoleStop*> g_consoleStop{nullptr};
// Set when the program may end: a closing console waits for it.
HANDLE g_finished = nullptr;
// The system ends the program 5 s after a close event; the clean-up gets
// most of it.
constexpr DWORD kClosingWaitMs = 4500;

std::optional<ConsoleEvent> consoleEventOf(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT: return ConsoleEvent::CtrlC;
    case CTRL_BREAK_EVENT: return ConsoleEvent::CtrlBreak;
    case CTRL_CLOSE_EVENT: return ConsoleEvent::Close;
    case CTRL_LOGOFF_EVENT: return ConsoleEvent::Logoff;
    case CTRL_SHUTDOWN_EVENT: return ConsoleEvent::Shutdown;
    default: return std::nullopt;
    }
}

}  // namespace

struct ConsoleStop::Platform {
    StopFlag* flag = nullptr;
    static BOOL WINAPI onConsoleEvent(DWORD type)
    {
        ConsoleStop* self = g_consoleStop.load();
        const std::optional<ConsoleEvent> event = consoleEventOf(type);
        const std::optional<StopRequest> request = event ? stopRequestForConsoleEvent(*event) : std::nullopt;
        if (!self || !request)
            return FALSE;
        self->platform_->flag->raise(*request);
        QMetaObject::invokeMethod(self, &ConsoleStop::deliver, Qt::QueuedConnection);
        if (*request == StopRequest::Closing && g_finished)
            WaitForSingleObject(g_finished, kClosingWaitMs);
        return TRUE;
    }
};

ConsoleStop::ConsoleStop(Hangup) : platform_(new Platform{&flag_})
{
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_consoleStop.store(this);
    SetConsoleCtrlHandler(&Platform::onConsoleEvent, TRUE);
}

ConsoleStop::~ConsoleStop()
{
    finished();
    SetConsoleCtrlHandler(&Platform::onConsoleEvent, FALSE);
    g_consoleStop.store(nullptr);
    delete platform_;
}

void ConsoleStop::finished()
{
    if (g_finished)
        SetEvent(g_finished);
}

Utf8Console::Utf8Console() : previousCodePage_(GetConsoleOutputCP())
{
    if (previousCodePage_ != 0 && previousCodePage_ != CP_UTF8)
        SetConsoleOutputCP(CP_UTF8);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        previousMode_ = mode;
        modeChanged_ = SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

Utf8Console::~Utf8Console()
{
    if (modeChanged_)
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<DWORD>(previousMode_));
    if (previousCodePage_ != 0 && previousCodePage_ != CP_UTF8)
        SetConsoleOutputCP(previousCodePage_);
}

QByteArray consoleBytes(const QString& text)
{
    return text.toUtf8();
}

void keepRunningWhenOutputCloses() {}

void discardTypedAhead()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode))
        FlushConsoleInputBuffer(in);
}

void useParentConsole()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        return;  // a console of its own, or output redirected
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE* f = nullptr;
    freopen_s(&f, "CONOUT$", "w", stdout);
    freopen_s(&f, "CONOUT$", "w", stderr);
    freopen_s(&f, "CONIN$", "r", stdin);
}

#else

namespace {

// Signals are process-wide: the handler reaches the one ConsoleStop's flag,
// its wake-up pipe and its rule for SIGHUP through these, the program's only
// process-wide state.
std::atomic<StopFlag*> g_stopFlag{nullptr};
int g_wakePipe[2] = {-1, -1};
std::atomic<Hangup> g_hangup{Hangup::Ignored};

void onStopSignal(int signo)
{
    const std::optional<StopRequest> request = stopRequestForSignal(signo, g_hangup.load());
    StopFlag* flag = g_stopFlag.load();
    if (!request || !flag)
        return;
    flag->raise(*request);
    const char c = 0;
    (void)!::write(g_wakePipe[1], &c, 1);
}

}  // namespace

struct ConsoleStop::Platform {
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[4]{};
};

namespace {
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
}

ConsoleStop::ConsoleStop(Hangup hangup) : platform_(new Platform)
{
    g_hangup.store(hangup);
    // Only the ignored signals are set up when no pipe can be made: Ctrl-C
    // then ends the program the system's way.
    const bool piped = ::pipe(g_wakePipe) == 0;
    if (piped) {
        for (int fd : g_wakePipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(g_wakePipe[1], F_SETFL, O_NONBLOCK);
        g_stopFlag.store(&flag_);
        platform_->notifier = std::make_unique<QSocketNotifier>(g_wakePipe[0], QSocketNotifier::Read);
        connect(platform_->notifier.get(), &QSocketNotifier::activated, this, [this] {
            char buf[16];
            (void)!::read(g_wakePipe[0], buf, sizeof buf);
            deliver();
        });
    }
    for (int i = 0; i < 4; ++i) {
        const int signo = kHandled[i];
        struct sigaction sa {};
        const bool stops = signo == SIGINT || signo == SIGTERM || (signo == SIGHUP && hangup == Hangup::Stops);
        if (stops && !piped) {
            sigaction(signo, nullptr, &platform_->previous[i]);
            continue;
        }
        sa.sa_handler = stops ? onStopSignal : SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: a prompt waiting for Enter ends too
        sigaction(signo, &sa, &platform_->previous[i]);
    }
}

ConsoleStop::~ConsoleStop()
{
    for (int i = 0; i < 4; ++i)
        sigaction(kHandled[i], &platform_->previous[i], nullptr);
    g_stopFlag.store(nullptr);
    platform_->notifier.reset();
    for (int& fd : g_wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    delete platform_;
}

void ConsoleStop::finished() {}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

QByteArray consoleBytes(const QString& text)
{
    return text.toLocal8Bit();
}

void useParentConsole() {}

void keepRunningWhenOutputCloses()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void discardTypedAhead()
{
    if (!::isatty(STDIN_FILENO))
        return;
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    // A terminal hands over one line per read, so what the standard input's
    // buffer may still hold came from the keyboard before the prompt too.
#ifdef Q_OS_LINUX
    __fpurge(stdin);
#endif
}

#endif

bool outputIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

int consoleColumns()
{
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

int displayColumns(const QString& text)
{
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Sorted, not overlapping.
    static constexpr Range kTwoColumns[] = {
        {0x1100, 0x115F},  // hangul initial consonants
        {0x2010, 0x2010},  // ambiguous punctuation: hyphen, dashes, quotes,
        {0x2013, 0x2016},  //   dagger, bullet, ellipsis, per mille,
        {0x2018, 0x2019},  //   primes, reference mark
        {0x201C, 0x201D},   {0x2020, 0x2022},   {0x2024, 0x2027}, {0x2030, 0x2030}, {0x2032, 0x2033},
        {0x2035, 0x2035},   {0x203B, 0x203B},   {0x2103, 0x2103},  // degree Celsius
        {0x2116, 0x2116},                                          // numero
        {0x2121, 0x2122},                                          // telephone, trade mark
        {0x2160, 0x216B},                                          // roman numerals
        {0x2170, 0x2179},   {0x2190, 0x2199},                      // arrows
        {0x21D2, 0x21D2},   {0x21D4, 0x21D4},   {0x2460, 0x24E9},  // circled and parenthesised digits and letters
        {0x2500, 0x254B},                                          // box drawing
        {0x2550, 0x2573},   {0x25A0, 0x25A1},                      // geometric shapes
        {0x25B2, 0x25B3},   {0x25B6, 0x25B7},   {0x25BC, 0x25BD}, {0x25C0, 0x25C1}, {0x25C6, 0x25C8},
        {0x25CB, 0x25CB},   {0x25CE, 0x25D1},   {0x25EF, 0x25EF}, {0x2605, 0x2606},  // stars
        {0x2E80, 0x303E},                        // CJK radicals, ideographic space and punctuation
        {0x3041, 0x33FF},                        // kana, bopomofo, CJK compatibility
        {0x3400, 0x4DBF},                        // CJK ideographs
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},    // Yi
        {0xAC00, 0xD7A3},                        // hangul syllables
        {0xF900, 0xFAFF},                        // CJK compatibility ideographs
        {0xFE10, 0xFE19},                        // vertical forms
        {0xFE30, 0xFE6F},                        // CJK compatibility forms, small forms
        {0xFF00, 0xFF60},                        // full-width forms (half-width katakana follow)
        {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},  // emoji
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},  // CJK ideographs beyond the basic plane
        {0x30000, 0x3FFFD},
    };
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        const auto* range = std::lower_bound(std::begin(kTwoColumns), std::end(kTwoColumns), c,
                                             [](const Range& r, char32_t v) { return r.last < v; });
        const bool wide = range != std::end(kTwoColumns) && range->first <= c;
        columns += wide ? 2 : 1;
    }
    return columns;
}

void ConsoleStop::deliver()
{
    while (const std::optional<StopRequest> request = flag_.take())
        emit stopRequested(*request);
}

}  // namespace qz
