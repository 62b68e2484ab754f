/*
 * Writes the command name, copied at construction, as the text of a `command` element.
 */
#include "messages/CommandElement.h"

namespace velk {

namespace {
const char kTagName[] = "command";
}

CommandElement::CommandElement(const std::string& command) : command_(command) {}

std::string CommandElement::GetTagName() const { return kTagName; }

std::string CommandElement::GetText() const { return command_; }

}  // namespace velk
