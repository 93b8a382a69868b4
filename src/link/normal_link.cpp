#include "link/normal_link.h"

namespace qz {

void NormalLink::subFirstSend() {}
void NormalLink::subNextSend() {}
void NormalLink::subCommRecv(int) {}
void NormalLink::subCommStop()
{
    c.st.Link.LinkBusy = false;
}

}  // namespace qz
