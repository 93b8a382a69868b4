#include "wizard/parameter_steps.h"

#include "link/normal_link.h"

namespace qz {

void ParameterSteps::subGetParameters() {}
void ParameterSteps::subUpdateParameters() {}

}  // namespace qz
