#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages/SunSummaryDataElement.h"

namespace velk {

// Builds the solar summary frame (`sun_summary_data` > `d`) around the summary, error or
// connection records of one request to the server.
class SunSummaryCreator {
 public:
  SunSummaryCreator() = delete;

  // The frame with the logger id, plant id and serial of the loaded SystemSetting.xml (empty
  // before it is loaded) and the current time. Null records are skipped.
  static std::unique_ptr<SunSummaryDataElement> Create(
      const std::vector<std::shared_ptr<PVXMLElement>>& records);

  // The same with the identity given by the caller.
  static std::unique_ptr<SunSummaryDataElement> Create(
      const std::vector<std::shared_ptr<PVXMLElement>>& records, const std::string& lid,
      const std::string& psid, const std::string& sn);
};

}  // namespace velk
