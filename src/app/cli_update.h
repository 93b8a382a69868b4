#pragma once
// The command-line update: steps 2 to 7 of the wizard run by the same update
// session as the window, for service benches and scripts. No display needed.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

namespace qz {

class SerialPort;
class UpdateSession;

struct CliOptions {
    QString device;     // system port name or device path
    QString firmware;   // firmware file
    int updateBaudIndex = 3;
    bool yes = false;   // no Enter before steps 5 and 7
    QString model;      // forced update: model and serial number instead of reading them
    QString serial;
};

// Exit codes besides the error codes 11..99 of the steps.
inline constexpr int kCliOk = 0;
inline constexpr int kCliUsage = 2;
inline constexpr int kCliNoConfirmation = 3;
inline constexpr int kCliInterrupted = 130;

// Parses the arguments after the program name (--cli included or not).
// False with a message on a usage error.
bool parseCliOptions(const QStringList& args, CliOptions& out, QString& error, quint16 languageId);

class CliUpdate {
public:
    // confirm: waits for the operator's Enter; false when none can come (end of input).
    // terminal: out is a terminal (progress bars) rather than a file or pipe (lines).
    CliUpdate(UpdateSession& session, QTextStream& out, QTextStream& err, std::function<bool()> confirm,
              bool terminal);

    // portNumber: the number the port stands for in the session's port.
    int run(const CliOptions& options, int portNumber);
    // Ctrl-C: ends a run in progress cleanly.
    void interrupt();

private:
    int runStep(int stepNo);
    // done: the step has ended well, the bar is shown full.
    void showProgress(bool done = false);
    void finishProgressLine();
    QString stepName(int stepNo) const;

    UpdateSession& s_;
    QTextStream& out_;
    QTextStream& err_;
    std::function<bool()> confirm_;
    bool terminal_;
    bool interrupted_ = false;
    bool progressLineOpen_ = false;
    QString lastShown_;
    quint8 lastCode_ = 0;
};

// The whole program in command-line mode (QCoreApplication already made).
int runCliProgram(const QStringList& arguments, quint16 languageId);

}  // namespace qz
