#pragma once
// Steps 2 (read the controller's parameters) and 7 (initialise them and write
// the saved values back).

#include "wizard/session_context.h"

namespace qz {

class NormalLink;

class ParameterSteps {
public:
    ParameterSteps(SessionContext& ctx, NormalLink& link) : c(ctx), link_(link) {}

    void subGetParameters();
    void subUpdateParameters();

private:
    SessionContext& c;
    NormalLink& link_;
};

}  // namespace qz
