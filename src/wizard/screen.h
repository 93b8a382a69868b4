#pragma once
// What the update session shows: the main window (or the command line)
// displays this model and is told of every change. The session never touches
// a widget.

#include "core/step.h"
#include "wizard/update_plan.h"

#include <QString>
#include <array>
#include <functional>

namespace qz {

enum class Button { FWFileSel = 0, CommSetting, ForceUpdate, Cancel, Next };
inline constexpr int kButtonCount = 5;

enum class ScreenField {
    StepLabels,    // lblProcess01..08 bold states
    Info,          // txtInfo
    Process,       // txtProcess
    Buttons,       // enabled states
    NextCaption,   // cmdNext caption
    Status,        // stsAppStatus panels (repaint at once)
    Progress,      // prgProcess Max/Min/Value
    FirmwareInfo,  // lblFWFile (and its tool tip), lblFWOld, lblFWNew
    Pointer,       // busy or default mouse pointer
};

class Screen {
public:
    // Called after every change, with the field that changed.
    std::function<void(ScreenField)> onChange;

    std::array<bool, kUpdatePlan.size()> stepBold{};  // index 0 = step 1
    QString info;
    QString process;
    std::array<bool, kButtonCount> enabled{};
    QString nextCaption;
    QString status1, status2;
    double progressMax = 1, progressMin = 0, progressValue = 0;
    QString fwFile, fwOld, fwNew;
    QString fwFileTip;  // beside the file name: its SHA-256
    bool busy = false;

    void setStepBold(int step, bool bold)
    {
        stepBold.at(step - 1) = bold;
        notify(ScreenField::StepLabels);
    }
    void setInfo(const QString& t)
    {
        info = t;
        notify(ScreenField::Info);
    }
    void setProcess(const QString& t)
    {
        process = t;
        notify(ScreenField::Process);
    }
    void setEnabled(Button b, bool on)
    {
        enabled.at(static_cast<int>(b)) = on;
        notify(ScreenField::Buttons);
    }
    bool isEnabled(Button b) const { return enabled.at(static_cast<int>(b)); }
    void setNextCaption(const QString& t)
    {
        nextCaption = t;
        notify(ScreenField::NextCaption);
    }
    // panel 1 or 2
    void setStatus(int panel, const QString& t)
    {
        (panel == 1 ? status1 : status2) = t;
        notify(ScreenField::Status);
    }
    void setProgressRange(double max, double min)
    {
        progressMax = max;
        progressMin = min;
        notify(ScreenField::Progress);
    }
    void setProgressValue(double v)
    {
        progressValue = v;
        notify(ScreenField::Progress);
    }
    void setFwFile(const QString& t)
    {
        fwFile = t;
        notify(ScreenField::FirmwareInfo);
    }
    void setFwFileTip(const QString& t)
    {
        fwFileTip = t;
        notify(ScreenField::FirmwareInfo);
    }
    void setFwOld(const QString& t)
    {
        fwOld = t;
        notify(ScreenField::FirmwareInfo);
    }
    void setFwNew(const QString& t)
    {
        fwNew = t;
        notify(ScreenField::FirmwareInfo);
    }
    void setBusy(bool b)
    {
        busy = b;
        notify(ScreenField::Pointer);
    }

private:
    void notify(ScreenField f)
    {
        if (onChange)
            onChange(f);
    }
};

// The step's label bold, its neighbours' labels plain (the others keep
// their state).
inline void setStepLabels(Screen& screen, Step step)
{
    const int label = stepLabel(step);
    if (label > 1)
        screen.setStepBold(label - 1, false);
    screen.setStepBold(label, true);
    if (label < int(kUpdatePlan.size()))
        screen.setStepBold(label + 1, false);
}

}  // namespace qz
