/*
 * Supplies only the tag and leaves serialisation to the base element.
 */
#include "messages/ResponseDataElement.h"

namespace velk {

std::string ResponseDataElement::GetTagName() const { return "responseData"; }

}  // namespace velk
