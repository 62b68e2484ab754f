#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

// The "t" text of a solar summary record: the compact UTC form of its time. A record built
// without a time cannot be written and raises SkipXmlElementException, so it is dropped alone.
std::string RecordTimeText(const std::shared_ptr<TimeStamp>& time, const std::string& tag);

}  // namespace velk
