/*
 * Supplies only the tag; everything else is the base element's behaviour.
 */
#include "messages/RequestDataElement.h"

namespace velk {

std::string RequestDataElement::GetTagName() const { return "requestData"; }

}  // namespace velk
