// The contact-change record: its text form, the rebuild from a stored state text, and the
// connection record made from it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "messages/PVXMLElement.h"
#include "storage/InputContactResult.h"

namespace velk {
namespace {

TEST(InputContactResultTest, StateTextGivesStateAndPowerOutage) {
  struct Case {
    std::string text;
    bool state;
    bool outage;
    std::string back;
  };
  const std::vector<Case> cases = {
      {"ON-DOWN", true, true, "ON-DOWN"},
      {"OFF", false, false, "OFF"},
      {"ON", true, false, "ON"},
      {"OFF-DOWN", false, true, "OFF-DOWN"},
      {"", false, false, "OFF"},
      {"ON-UP", true, false, "ON"},
      {"DOWN", false, false, "OFF"},
      {"on-down", false, false, "OFF"},
      {"ON-DOWN-X", true, true, "ON-DOWN"},
      {"-DOWN", false, true, "OFF-DOWN"},
  };
  const auto time = TimeStamp::CreateFromDateTimeString("2026-03-10 10:00:05");
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    InputContactResult result(3, c.text, *time, "2");
    EXPECT_EQ(result.GetNo(), 3);
    EXPECT_EQ(result.GetState(), c.state);
    EXPECT_EQ(result.IsPowerOutage(), c.outage);
    EXPECT_EQ(result.ToString(), c.back);
    EXPECT_EQ(result.GetName(), "2");
    EXPECT_EQ(result.GetTime(), *time);
  }
}

TEST(InputContactResultTest, TextLiteralsPickTheStateTextForm) {
  const auto time = TimeStamp::CreateFromDateTimeString("2026-03-10 10:00:05");
  // Two literals would convert to bool; the state-text form must still be chosen.
  const auto result = std::make_shared<InputContactResult>(0, "ON-DOWN", time, "");
  EXPECT_TRUE(result->GetState());
  EXPECT_TRUE(result->IsPowerOutage());
  EXPECT_EQ(result->GetTime(), *time);
  EXPECT_EQ(result->GetName(), "");
  // A missing time gives the time of construction rather than a crash.
  const auto untimed =
      std::make_shared<InputContactResult>(1, "OFF", std::shared_ptr<TimeStamp>(), "1");
  EXPECT_TRUE(untimed->GetTime().IsValid());
  EXPECT_EQ(untimed->GetName(), "1");
}

TEST(InputContactResultTest, ChangesAndPowerEventsTextForms) {
  EXPECT_EQ(InputContactResult(2, true, std::string("3")).ToString(), "ON");
  EXPECT_EQ(InputContactResult(2, true, "3").GetName(), "3");
  EXPECT_FALSE(InputContactResult(2, true, "3").IsPowerOutage());
  EXPECT_EQ(InputContactResult(0, true, true).ToString(), "ON-DOWN");
  EXPECT_EQ(InputContactResult(0, false, true).ToString(), "OFF-DOWN");
  EXPECT_EQ(InputContactResult::GetStateText(true), "ON-DOWN");
  EXPECT_EQ(InputContactResult::GetStateText(false), "OFF-DOWN");
  // A stored power record comes back as the record it was.
  const InputContactResult stored(0, InputContactResult::GetStateText(false), TimeStamp(), "");
  EXPECT_FALSE(stored.GetState());
  EXPECT_TRUE(stored.IsPowerOutage());
}

TEST(InputContactResultTest, ConnectionRecordCarriesTheRecord) {
  const auto time = TimeStamp::CreateFromDateTimeString("2026-03-10 10:00:05");
  const auto element = InputContactResult(0, "ON-DOWN", time, "").ToConnectionRecordElements();
  ASSERT_TRUE(element);
  EXPECT_EQ(element->GetTagName(), "c");
  EXPECT_EQ(element->GetText(), "1");
}

}  // namespace
}  // namespace velk
