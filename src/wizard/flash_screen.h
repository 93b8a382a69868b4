#pragma once
// The firmware file and step 5 as the operator sees them: turns what the
// firmware file and the flash sequence report into the file labels, the
// message box, the process lines, the status bar and the progress bar.
// Messages and block numbers are told through its signals.

#include "flash/firmware_file.h"
#include "flash/flash_sequence.h"
#include "core/session_state.h"
#include "wizard/flash_texts.h"
#include "wizard/screen.h"

#include <QObject>
#include <QString>

namespace qz {

// What step 5 does with a block: reads it from the firmware file into the
// image, writes it, or verifies it.
enum class FlashBlockWork { ReadFile, Write, Verify };

class FlashScreen : public QObject {
    Q_OBJECT
public:
    FlashScreen(Screen& screen, SessionState& st, FirmwareFile& file, FlashSequence& flash, QObject* parent = nullptr);

    // The step-5 screen, before the image is built: every button off.
    void showRunning();
    // Step 5 has ended without error: Next leads on.
    void showDone();

    // The process text as it stood after the last completed action.
    const QString& processText() const { return ProcessText; }

signals:
    // The message box: returns once it is closed.
    void messageRequested(const QString& text);
    // The line of block `block` (from 0) is about to be shown.
    void flashBlock(int block, qz::FlashBlockWork work);

private:
    void onFileRefused(Error code);
    void onStageCompleted(FlashStage stage);
    // ProcessText (the lines of the completed stages), then this line.
    void showLine(const QString& line);
    QString text(FlashText id) const { return flashText(id, st_.LanguageId); }

    Screen& screen_;
    SessionState& st_;
    // What each new line of step 5 is shown after.
    QString ProcessText;
    // The blocks of the image in the making: the bar's maximum.
    int blockCount_ = 0;
};

}  // namespace qz
