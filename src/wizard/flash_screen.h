#pragma once
// The firmware file and step 5 as the operator sees them: turns what the
// firmware file and the flash sequence report into the file labels, the
// message box, the process lines, the status bar and the progress bar.

#include "flash/firmware_file.h"
#include "flash/flash_sequence.h"
#include "wizard/screen.h"

#include <QObject>
#include <QString>
#include <functional>

namespace qz {

class FlashScreen : public QObject {
    Q_OBJECT
public:
    FlashScreen(Screen& screen, SessionState& st, FirmwareFile& file, FlashSequence& flash,
                std::function<void(const QString&)>& showMessage, QObject* parent = nullptr);

    // The step-5 screen, before the image is built: every button off.
    void showRunning();
    // Step 5 has ended without error: Next leads on.
    void showDone();

private:
    void onFileRefused(quint8 code);
    void onStageCompleted(FlashStage stage);
    // ProcessText (the lines of the completed stages), then this line.
    void showLine(const QString& line);
    QString text(FlashText id) const { return flashText(id, st_.LanguageId); }

    Screen& screen_;
    SessionState& st_;
    std::function<void(const QString&)>& showMessage_;
};

}  // namespace qz
