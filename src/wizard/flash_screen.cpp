#include "wizard/flash_screen.h"

#include "core/error_messages.h"
#include "wizard/wizard_texts.h"

namespace qz {

namespace {

constexpr char kCrLf[] = "\r\n";

}  // namespace

FlashScreen::FlashScreen(Screen& screen, SessionState& st, FirmwareFile& file, FlashSequence& flash, QObject* parent)
    : QObject(parent), screen_(screen), st_(st)
{
    // The file label always names the kept file; Next follows its check.
    connect(&file, &FirmwareFile::fileKept, this, [this](const QString& title) {
        screen_.setFwFile(title);
        screen_.setFwFileTip(
            wizardText(WizardText::TipFileDigest, st_.LanguageId).arg(QString::fromLatin1(st_.Firmware.Sha256)));
    });
    connect(&file, &FirmwareFile::fileAccepted, this, [this](const QString& version) {
        screen_.setFwNew(version);
        screen_.setEnabled(Button::Next, true);
    });
    connect(&file, &FirmwareFile::fileRefused, this, &FlashScreen::onFileRefused);

    connect(&file, &FirmwareFile::imageStarted, this, [this, &file] {
        blockCount_ = file.profile().blockCount;
        screen_.setProcess(text(FlashText::CreatingBinaryData));
        screen_.setProgressRange(blockCount_, 0);
        screen_.setStatus(2, QLatin1String(kStatusHexRead));
    });
    connect(&file, &FirmwareFile::imageBlockRead, this, [this](int block) {
        emit flashBlock(block, FlashBlockWork::ReadFile);
        screen_.setProgressValue(block);
        screen_.setProcess(flashBlockLine(FlashText::ReadingBinFile, block, st_.LanguageId));
    });
    connect(&file, &FirmwareFile::imageBuilt, this, [this] {
        screen_.setProcess(text(FlashText::CreatingBinaryDataDone));
        ProcessText = screen_.process;
    });

    connect(&flash, &FlashSequence::stageStarted, this,
            [this](FlashStage stage) { showLine(text(flashStageTexts(stage).started)); });
    connect(&flash, &FlashSequence::blockStarted, this, [this](FlashStage stage, int block) {
        emit flashBlock(block, stage == FlashStage::Verify ? FlashBlockWork::Verify : FlashBlockWork::Write);
        screen_.setProgressValue(block);
        showLine(flashBlockLine(flashStageTexts(stage).block, block, st_.LanguageId));
    });
    connect(&flash, &FlashSequence::stageCompleted, this, &FlashScreen::onStageCompleted);
    connect(&flash, &FlashSequence::statusChanged, this,
            [this](const QString& status) { screen_.setStatus(2, status); });
}

void FlashScreen::onFileRefused(Error code)
{
    // Shown at once, outside any step: the wizard stays on its screen and
    // no error is left behind.
    screen_.setEnabled(Button::Next, false);
    st_.ErrorCode = code;
    emit messageRequested(code == Error::ChecksumMismatch ? checksumMessage(st_.Firmware, st_.LanguageId)
                                                          : errorMessage(st_.ErrorCode, st_.LanguageId));
    st_.ErrorCode = Error::None;
}

void FlashScreen::onStageCompleted(FlashStage stage)
{
    showLine(text(flashStageTexts(stage).completed));
    // The bar stood at the number of the last block, that is at the blocks
    // done before it; now all of them are.
    if (stage == FlashStage::Write || stage == FlashStage::Verify)
        screen_.setProgressValue(blockCount_);
    // The completed line stays and the next stage's lines follow it; the
    // final setting's line gives way to the verify lines.
    if (stage != FlashStage::Security)
        ProcessText = screen_.process;
}

void FlashScreen::showLine(const QString& line)
{
    screen_.setProcess(ProcessText + QLatin1String(kCrLf) + line);
}

void FlashScreen::showRunning()
{
    const quint16 lang = st_.LanguageId;
    setStepLabels(screen_, Step::UpdateFirmware);
    screen_.setInfo(wizardText(WizardText::InfoStep5, lang));
    for (Button button : {Button::FWFileSel, Button::CommSetting, Button::ForceUpdate, Button::Cancel, Button::Next})
        screen_.setEnabled(button, false);
    screen_.setProcess(QString());
    screen_.setStatus(1, wizardText(WizardText::StatusFirmwareUpdate, lang));
    screen_.setStatus(2, wizardText(WizardText::StatusReady, lang));
    ProcessText.clear();
}

void FlashScreen::showDone()
{
    const quint16 lang = st_.LanguageId;
    screen_.setInfo(wizardText(WizardText::InfoStep5, lang) + wizardText(WizardText::InfoStep5DoneSuffix, lang));
    screen_.setEnabled(Button::Next, true);
}

}  // namespace qz
