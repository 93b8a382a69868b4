#pragma once
// The update as data: the wizard's steps in their order, and for each what
// it does to the controller and what the operator is asked before it. The
// window (on Next), the command line (a loop over the plan), the update of
// several ports and the event lines all follow this one table. A new step
// is a row here, a value of Step, its procedure and its texts.

#include "core/step.h"
#include "wizard/wizard_texts.h"

#include <array>
#include <optional>

namespace qz {

// What the controller risks, as far as this update knows.
enum class ControllerRisk : quint8 {
    None,                // whole: its firmware and its values as they were, or written back
    FirmwareIncomplete,  // the flash has begun and has not completed
    ValuesNotWritten,    // its new firmware, without its values written back
};

// What the operator does to the controller before a step can begin: the
// window's screen before it says so, the command line asks for Enter.
enum class StepPrompt : quint8 {
    None,
    BootMode,    // FW switch to [W], power on: the boot mode
    NormalMode,  // FW switch back to [-], power on: the normal mode
};

struct PlannedStep {
    Step step;          // its place: StepNo, and the number of its label
    WizardText label;   // its name in the window's step list and in the command line's lines
    bool working;       // works on the controller: a run with every button off
    bool bootMode;      // talks to the boot mode at the update rate (the flash)
    bool commandLine;   // the command line runs it; the others are screens of the window only
    StepPrompt prompt;  // what the operator is asked before it
    // The controller's risk from the moment the step begins (None: as it
    // was), and once it has completed.
    ControllerRisk riskWhile;
    ControllerRisk riskAfter;
};

inline constexpr std::array<PlannedStep, 8> kUpdatePlan{{
    {Step::Start, WizardText::LblProcess01, false, false, false, StepPrompt::None, ControllerRisk::None,
     ControllerRisk::None},
    {Step::GetParameters, WizardText::LblProcess02, true, false, true, StepPrompt::None, ControllerRisk::None,
     ControllerRisk::None},
    {Step::CheckVersion, WizardText::LblProcess03, false, false, true, StepPrompt::None, ControllerRisk::None,
     ControllerRisk::None},
    {Step::PrepareUpdate, WizardText::LblProcess04, false, false, false, StepPrompt::None, ControllerRisk::None,
     ControllerRisk::None},
    {Step::UpdateFirmware, WizardText::LblProcess05, true, true, true, StepPrompt::BootMode,
     ControllerRisk::FirmwareIncomplete, ControllerRisk::ValuesNotWritten},
    {Step::PrepareParameters, WizardText::LblProcess06, false, false, false, StepPrompt::None, ControllerRisk::None,
     ControllerRisk::None},
    // The initialisation wipes the values: at risk until they are written.
    {Step::UpdateParameters, WizardText::LblProcess07, true, false, true, StepPrompt::NormalMode,
     ControllerRisk::ValuesNotWritten, ControllerRisk::None},
    {Step::Finish, WizardText::LblProcess08, false, false, false, StepPrompt::None, ControllerRisk::None,
     ControllerRisk::None},
}};

// Where a forced update enters: its values are entered, not read.
inline constexpr Step kForcedUpdateEntry = Step::CheckVersion;

// Every row at the place its step names: StepNo indexes the plan.
inline constexpr bool planInStepOrder()
{
    for (std::size_t i = 0; i < kUpdatePlan.size(); ++i)
        if (stepNo(kUpdatePlan[i].step) != i)
            return false;
    return true;
}
static_assert(planInStepOrder(), "kUpdatePlan: a row out of its step's place");
static_assert(kUpdatePlan.size() == kStepCount, "kUpdatePlan: one row per step");

// StepNo past the last step, once End has been clicked: nothing runs.
inline constexpr PlannedStep kPastTheLastStep{static_cast<Step>(kUpdatePlan.size()),
                                              WizardText::LblProcess08,
                                              false,
                                              false,
                                              false,
                                              StepPrompt::None,
                                              ControllerRisk::None,
                                              ControllerRisk::None};

// The row of a step (of StepNo as the session holds it).
inline constexpr const PlannedStep& plannedStep(Step step)
{
    return stepNo(step) < kUpdatePlan.size() ? kUpdatePlan[stepNo(step)] : kPastTheLastStep;
}

// The row of a label's number (1 = step 1), none for a number outside the
// plan (as read from another program's lines).
inline constexpr const PlannedStep* plannedStepOfLabel(int label)
{
    return label >= 1 && label <= int(kUpdatePlan.size()) ? &kUpdatePlan[std::size_t(label - 1)] : nullptr;
}

// The first step after `step` that asks the operator first: where the
// update goes once the prompt after `step` is answered.
inline constexpr std::optional<Step> nextPromptedStep(Step step)
{
    for (std::size_t i = stepNo(step) + 1; i < kUpdatePlan.size(); ++i)
        if (kUpdatePlan[i].prompt != StepPrompt::None)
            return kUpdatePlan[i].step;
    return std::nullopt;
}

}  // namespace qz
