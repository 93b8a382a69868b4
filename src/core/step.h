#pragma once
// The wizard's eight steps. SessionState::StepNo holds the step as a byte,
// counted from 0 (step 1); the step labels count from 1.

#include <QtGlobal>

namespace qz {

enum class Step : quint8 {
    Start = 0,          // step 1: choose the file and the port
    GetParameters,      // step 2: read the controller's values
    CheckVersion,       // step 3
    PrepareUpdate,      // step 4
    UpdateFirmware,     // step 5: the flash
    PrepareParameters,  // step 6
    UpdateParameters,   // step 7: initialise and write the values back
    Finish,             // step 8
};

// The byte StepNo holds for a step, and the step a StepNo byte stands for.
inline constexpr quint8 stepNo(Step step)
{
    return static_cast<quint8>(step);
}
inline constexpr Step stepOf(quint8 stepNo)
{
    return static_cast<Step>(stepNo);
}
// The number of the step's label: 1 (step 1) .. 8 (step 8).
inline constexpr int stepLabel(Step step)
{
    return static_cast<int>(step) + 1;
}
// The last step is the last value of Step; what each step does is the
// wizard's plan (wizard/update_plan.h).
inline constexpr int kStepCount = stepLabel(Step::Finish);

}  // namespace qz
