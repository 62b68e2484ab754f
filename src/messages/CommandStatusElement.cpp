/*
 * Turns the success flag into one of two fixed texts at the moment the element's text is asked
 * for.
 */
#include "messages/CommandStatusElement.h"

#include "core/StringConst.h"

namespace velk {

CommandStatusElement::CommandStatusElement(bool success) : success_(success) {}

std::string CommandStatusElement::GetTagName() const { return kCommandAttrStatus; }

std::string CommandStatusElement::GetText() const {
  return success_ ? kCommandStatusSuccess : kCommandStatusFailure;
}

}  // namespace velk
