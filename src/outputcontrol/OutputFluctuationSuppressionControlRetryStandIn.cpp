// Stand-in for the retry count logging sets before its zero commands: until the control's puts
// land it is not kept.
#include "outputcontrol/OutputFluctuationSuppressionControl.h"

namespace velk {

void OutputFluctuationSuppressionControl::SetSendRetryCount(bool /*battery*/, int /*count*/) {}

}  // namespace velk
