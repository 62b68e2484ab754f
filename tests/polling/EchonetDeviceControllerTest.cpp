// One ECHONET device controller against an in-process network: what one cycle reads, what it
// summarises and logs to the device log, its error bits, and the conversions of the values.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "polling/EchonetChannelTestSupport.h"
#include "polling/EchonetDeviceController.h"
#include "polling/EchonetTestSupport.h"
#include "server/SummaryDevice.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "storage/EchonetDeviceLogDatabase.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

using test::Answer;
using test::ReadProperty;

// Tests get a controller in two steps: Info or WithDefinition supplies the logging info, and
// Controller ties it to the queued network. Cycle then runs one read on it. WithDefinition writes
// the same model, version, class codes and maker as test::Battery, so a change to one of them has
// to be made in both places.
class EchonetDeviceControllerTest : public test::EchonetChannelSuite {
 protected:
  // The logging info of address `no` of channel 4 with the definition file `file`.
  static std::shared_ptr<EchonetLoggingInfoDevice> Info(int no, const std::string& file,
                                                        std::set<uint32_t> ignore = {}) {
    // Channel and address number together form the device key that the tests expect, two digits
    // each: channel 4 with no = 1 gives "0401".
    auto channel = std::make_shared<XmlDataChannel>();
    channel->no_ = 4;
    auto address = std::make_shared<XmlDataChannelAddress>();
    address->no_ = no;
    address->device_id_ = "7";
    address->type_ = "StorageBattery";
    address->device_setting_file_ = file;
    // The setting is a thousandth of what GetErrorWaitingTime returns: 300 here comes back as
    // 300000.
    address->error_waiting_time_ = 300;
    address->ignore_measurement_list_ = std::move(ignore);
    return EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel, address);
  }
  std::shared_ptr<EchonetDeviceController> Controller(
      const std::shared_ptr<EchonetLoggingInfoDevice>& info) {
    // Each controller gets the battery's identity, the universal meter's included, so the fake
    // records eoj 0x027D01 for its reads.
    return std::make_shared<EchonetDeviceController>(info, test::Battery(), network_);
  }
  std::shared_ptr<EchonetDeviceController> WithDefinition(const std::vector<std::string>& entries) {
    // The file is written first so that it is in place whenever the controller loads it. The name
    // is fixed, so a second call in one test writes bt.xml again.
    test::WriteDeviceXml(
        root_.root(), "bt.xml",
        test::EchonetDefinition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B", entries));
    return Controller(Info(1, "bt"));
  }
  // One cycle with this answer.
  void Cycle(EchonetDeviceController& controller, EchonetLite::PropertyInfoList answer) {
    // The answer has to be queued before Exec, because the fake answers a read from an empty queue
    // with null. Queueing null gives the same result, which is how the tests play a failed read.
    network_->QueueRead(std::move(answer));
    // Once a cycle has been answered, Exec alone reads nothing more. Counting a request first
    // makes each call of this helper start a new read.
    controller.CountRequest();
    controller.Exec();
  }
  static bool Summarised(EchonetDeviceController& controller, const std::string& valueId) {
    // The table key is the value id followed by branch 01, so "111202" is looked up as "11120201".
    // Only presence is tested: a value summarised as 0 counts as well.
    return controller.GetSummaryDevice()->GetTable().count(valueId + "01") != 0;
  }
  std::vector<std::string> DeviceLogRows() {
    // The six columns are joined into one text so that one comparison covers the whole row.
    // Ordering by epc keeps the result independent of the order of insertion.
    return test::SqliteProbe::Column(
        EchonetDeviceLogDatabase::GetInstance()->GetFilePath(),
        "SELECT classCode||','||manufactureCode||','||serialNumber||','||epc||','||value||','||"
        "time FROM read_echonet_device_log ORDER BY epc");
  }
};

// The universal meter has no device from a definition file, so GetDevice is null, yet it still has
// one property to read.
TEST_F(EchonetDeviceControllerTest, UniversalMeterReadsOnlyItsMakerProperty) {
  struct Case {
    std::string name;
    std::set<uint32_t> ignore;
    bool summarised;
  };
  // The ignore list holds EPC numbers, and 249 is 0xF9 in decimal. An ignored EPC is still
  // requested and still reaches the measurement device; it is only kept out of the summary.
  const Case kCases[] = {{"NoIgnoreList", {}, true},
                         {"OtherEpcsIgnored", {0xE0, 0xF3}, true},
                         {"ItsOwnEpcIgnored", {249}, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto address = std::make_shared<XmlDataChannelAddress>();
    address->no_ = 5;
    address->ignore_measurement_list_ = c.ignore;
    const auto info = EchonetLoggingInfoDevice::CreateForUniversalMeter(address);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device_key_, "0405");
    EXPECT_EQ(info->device_name_, "UniversalMeter5");
    EXPECT_EQ(info->device_setting_file_, "PVMeter01.xml");
    auto meter = Controller(info);
    EXPECT_FALSE(meter->GetDevice());
    // The three cases share one network whose record of calls keeps growing, so the new read is
    // judged against the count taken before it.
    const size_t before = network_->Calls().size();
    // Host form puts the low byte first: 0x2C, 0x01 is 0x012C, which is the 300 expected below.
    Cycle(*meter, Answer({ReadProperty(0xF9, "uint16", {0x2C, 0x01})}));
    ASSERT_EQ(network_->Calls().size(), before + 1);
    EXPECT_EQ(network_->Calls().back().epcs, std::vector<uint8_t>{0xF9});
    EXPECT_EQ(Summarised(*meter, "301202"), c.summarised);
    // This must exist in the ignored case too, since ignoring affects the summary and not the
    // latest values.
    const auto latest = meter->GetMeasurementDevice()->GetValue("01", "301202");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->GetUnit(), "W");
    if (c.summarised) {
      EXPECT_DOUBLE_EQ(latest->GetValue(), 300.0);
    }
  }
  EXPECT_FALSE(EchonetLoggingInfoDevice::CreateForUniversalMeter(nullptr));
}

// Two entries map 0xE0 to different measurement ids, so three entries must lead to a request for
// two EPCs, in the order of their first appearance.
TEST_F(EchonetDeviceControllerTest, RepeatedEpcsAreReadOnce) {
  auto controller = WithDefinition({"Epc=\"0xE0\" Type=\"uint16\" MeasurementId=\"111202\"",
                                    "Epc=\"0xE0\" Type=\"uint16\" MeasurementId=\"111203\"",
                                    "Epc=\"0xE1\" Type=\"uint32\" MeasurementId=\"111204\""});
  ASSERT_TRUE(controller->GetDevice());
  // A null answer is enough, as only the request is examined.
  Cycle(*controller, nullptr);
  ASSERT_EQ(network_->Calls().size(), 1u);
  EXPECT_EQ(network_->Calls()[0].epcs, (std::vector<uint8_t>{0xE0, 0xE1}));
  EXPECT_EQ(network_->Calls()[0].eoj, 0x027D01u);
}

// Both properties are logged in the first cycle. In the second only the Timing 2 property is
// logged again, which shows in the time of its row.
TEST_F(EchonetDeviceControllerTest, TimingOneLogsAtTheFirstReadAndTwoAtEveryRead) {
  auto controller =
      WithDefinition({"Epc=\"0xE0\" Type=\"uint16\" Timing=\"1\" MeasurementId=\"111202\"",
                      "Epc=\"0xE1\" Type=\"uint32\" Timing=\"2\" MeasurementId=\"111204\""});
  // A function rather than one shared answer, so that each cycle gets property objects of its own.
  const auto answer = [] {
    return Answer({ReadProperty(0xE0, "uint16", {0x02, 0x01}),
                   ReadProperty(0xE1, "uint32", {0x39, 0x30, 0x00, 0x00})});
  };
  Cycle(*controller, answer());
  EXPECT_EQ(DeviceLogRows(),
            (std::vector<std::string>{"0x7d,0x000C2B,SER-1,0xe0,0x0201,20240801000000",
                                      "0x7d,0x000C2B,SER-1,0xe1,0x39300000,20240801000000"}));
  // One minute on, the time text goes from 20240801000000 to 20240801000100, which tells a row
  // written in this cycle from one left by the first.
  clock_->AdvanceMillis(60000);
  Cycle(*controller, answer());
  // There are still two rows: logging 0xE1 again replaced its row instead of adding one, while
  // 0xE0 kept the time of its first read.
  EXPECT_EQ(DeviceLogRows(),
            (std::vector<std::string>{"0x7d,0x000C2B,SER-1,0xe0,0x0201,20240801000000",
                                      "0x7d,0x000C2B,SER-1,0xe1,0x39300000,20240801000100"}));
  EXPECT_TRUE(Summarised(*controller, "111202"));
  // The log holds the bytes in the order they were given, 0x39300000, while the measured value
  // takes the low byte first: 0x00003039 is 12345.
  EXPECT_DOUBLE_EQ(controller->GetMeasurementDevice()->GetValue("01", "111204")->GetValue(),
                   12345.0);
}

TEST_F(EchonetDeviceControllerTest, PropertiesWithoutIdentityAreNotLogged) {
  auto controller =
      WithDefinition({"Epc=\"0xE0\" Type=\"uint16\" Timing=\"2\" MeasurementId=\"111202\""});
  auto noSerial = ReadProperty(0xE0, "uint16", {1, 0}, 0x7D, "");
  auto noClass = ReadProperty(0xE0, "uint16", {1, 0}, 0x00);
  // An empty serial, a class code of 0 and a null element are each passed over. The result is then
  // an empty list and not null.
  const auto selected = controller->SelectLogItems(Answer({noSerial, noClass, nullptr}));
  ASSERT_TRUE(selected);
  EXPECT_TRUE(selected->empty());
  // Listed in both lists, a property is taken twice.
  auto both = WithDefinition({"Epc=\"0xE0\" Timing=\"1\"", "Epc=\"0xE0\" Timing=\"2\""});
  // Selecting changes the controller: the first call uses up the Timing 1 entry, so the same
  // answer gives two items now and one in the next call. The entries need neither a Type nor a
  // MeasurementId to be selected.
  EXPECT_EQ(both->SelectLogItems(Answer({ReadProperty(0xE0, "uint16", {1, 0})}))->size(), 2u);
  EXPECT_EQ(both->SelectLogItems(Answer({ReadProperty(0xE0, "uint16", {1, 0})}))->size(), 1u);
}

TEST_F(EchonetDeviceControllerTest, FailedInsertIsLoggedWithTheClassCodeAsANumber) {
  auto controller =
      WithDefinition({"Epc=\"0xE0\" Type=\"uint16\" Timing=\"2\" MeasurementId=\"111202\""});
  // Bytes that are no database where the store's file belongs: the store cannot use it.
  root_.root().WriteFile(RootPath::Strip(EchonetDeviceLogDatabase::GetInstance()->GetFilePath()),
                         std::string(4096, 'x'));
  // The file must already be spoiled at this point, because the insert happens inside the cycle.
  Cycle(*controller, Answer({ReadProperty(0xE0, "uint16", {0x02, 0x01})}));
  // The class code 0x7D is 125 and is printed as a floating-point number with six decimals, hence
  // 125.000000.
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDC",
                             "ENDevLDB : Writing Fail To DB : ClassCode [125.000000] "
                             "ManufacturerCode [000C2B] SerialNumber [SER-1]"));
  // The value is summarised all the same.
  EXPECT_TRUE(Summarised(*controller, "111202"));
}

TEST_F(EchonetDeviceControllerTest, ErrorBitsFromTheSecondByteOn) {
  std::vector<std::string> entries;
  // Sixteen definitions share one EPC and differ in ErrBit, so a single property value can raise
  // several errors at once.
  for (int bit = 1; bit <= 16; ++bit) {
    entries.push_back("Epc=\"0xF3\" Name=\"e" + std::to_string(bit) + "\" ErrCode=\"" +
                      std::to_string(100 + bit) + "\" ErrLevel=\"3\" ErrBit=\"" +
                      std::to_string(bit) + "\"");
  }
  auto controller = WithDefinition(entries);
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    std::vector<std::string> bits;
  };
  // Bit 1 is the lowest bit of the second byte. In {0x00, 0x05, 0x80}, 0x05 sets bits 1 and 3, and
  // the top bit of the third byte is 8 + 8 = 16. A fourth byte would hold bits 17 to 24, for which
  // no definition exists, so nothing is returned for it.
  const Case kCases[] = {
      {"ThreeBytes", {0x00, 0x05, 0x80}, {"1", "3", "16"}},
      {"FirstByteNotRead", {0xFF}, {}},
      {"BitsPastTheDefinitions", {0x00, 0x00, 0x00, 0xFF}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bits;
    for (const auto& definition : controller->ChkErr(ReadProperty(0xF3, "char", c.data))) {
      bits.push_back(definition->GetProperty("ErrBit"));
      EXPECT_EQ(definition->GetErrLevel(), "3");
    }
    EXPECT_EQ(bits, c.bits);
  }
  // ReadProperty leaves value_ null when there are no bytes. That case has its own message,
  // different from the one for a null property.
  EXPECT_TRUE(controller->ChkErr(ReadProperty(0xF3, "char", {})).empty());
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDC", "ChkErr : There is no error epc value"));
  EXPECT_TRUE(controller->ChkErr(nullptr).empty());
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDC", "ChkErr : There is no argument content"));
  EXPECT_FALSE(EchonetDeviceController::RcvErrInf(1, nullptr));
}

TEST_F(EchonetDeviceControllerTest, ValueConversions) {
  struct Case {
    std::string name;
    std::string type;
    std::vector<uint8_t> bytes;  // host form
    double value;
    std::string log;
  };
  // Type and byte count must agree. {0x01, 0x02} as uint16 is 0x0201 = 513, but as uint32 it is
  // refused with a log line and gives 0. An unknown type and an empty value also give 0, without a
  // message. A char is unsigned, so 0x80 is 128.
  const Case kCases[] = {
      {"Int16", "int16", {0xFE, 0xFF}, -2, ""},
      {"Int32", "int32", {0xFE, 0xFF, 0xFF, 0xFF}, -2, ""},
      {"Char", "char", {0x80}, 128, ""},
      {"Uint16", "uint16", {0x01, 0x02}, 513, ""},
      {"Uint32", "uint32", {0x39, 0x30, 0x00, 0x00}, 12345, ""},
      {"Uint32OfTwoBytes", "uint32", {0x01, 0x02}, 0, "ConvertToUlong : Incorrect size"},
      {"Int16OfOneByte", "int16", {0x01}, 0, "ConvertToShort : Incorrect size"},
      {"CharOfTwoBytes", "char", {0x01, 0x02}, 0, "ConvertTochar : Incorrect size"},
      {"OtherType", "float", {0x01, 0x02, 0x03, 0x04}, 0, ""},
      {"Empty", "uint16", {}, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cases that expect silence follow cases that log a size error, so the old lines have to go
    // first.
    log_->Clear();
    const auto property = ReadProperty(0xE0, c.type, c.bytes);
    EXPECT_DOUBLE_EQ(EchonetDeviceController::ConvertValue(property->value_, c.type), c.value);
    if (c.log.empty()) {
      EXPECT_FALSE(log_->ContainsText("Incorrect size"));
    } else {
      EXPECT_TRUE(log_->Contains(kLogLevelD, "ENVarUtl", c.log));
    }
  }
  // A value of the wrong size is summarised as 0.
  auto controller =
      WithDefinition({"Epc=\"0xE1\" Type=\"uint32\" MeasurementId=\"111204\" Unit=\"kWh\""});
  // The same size error taken through a whole cycle: the 0 from the failed conversion is not
  // dropped but enters the summary like a measured 0.
  Cycle(*controller, Answer({ReadProperty(0xE1, "uint32", {0x01, 0x02})}));
  EXPECT_TRUE(Summarised(*controller, "111204"));
  EXPECT_TRUE(log_->ContainsText(
      "SetSummDat : PhId[0401] branch_no[01] epc[0xe1] mesuarement_id[111204][0.000000][0][]"));
}

TEST_F(EchonetDeviceControllerTest, FailedReadCountsAnErrorAndSummarisesNothing) {
  auto controller =
      WithDefinition({"Epc=\"0xE0\" Type=\"uint16\" Timing=\"2\" MeasurementId=\"111202\""});
  Cycle(*controller, nullptr);
  EXPECT_FALSE(controller->HasReplied());
  EXPECT_FALSE(controller->HasEverReplied());
  // The device is named by its eoj in decimal: 0x027D01 is 163073.
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDC", "[0401]GetProp Err Dev : 163073"));
  EXPECT_FALSE(Summarised(*controller, "111202"));
  EXPECT_TRUE(DeviceLogRows().empty());
  // The following Exec of the cycle reads again; after an answer the cycle is done.
  network_->QueueRead(Answer({ReadProperty(0xE0, "uint16", {1, 0})}));
  // There is no CountRequest before this call: the unanswered request is still open, and that
  // alone makes Exec read again.
  controller->Exec();
  EXPECT_TRUE(controller->HasReplied());
  EXPECT_TRUE(controller->HasEverReplied());
  // Nothing is queued any more, but the cycle is already answered, so this call must not reach the
  // network. Otherwise the count below would be 3.
  controller->Exec();
  EXPECT_EQ(network_->Count("read"), 2u);
  EXPECT_EQ(controller->GetCycleTime(), TimeStamp());
}

TEST_F(EchonetDeviceControllerTest, DefinitionsThatGiveNothingToRead) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;  // written as bt.xml when not empty
    std::string log;
  };
  // Cases with an empty log text check only the outcome, which is the same for all four: no EPCs,
  // no values and no read.
  const Case kCases[] = {
      {"NoFileNamed", "", "", "Exec : can not find device_setting_file"},
      {"Unparsable", "bt", "<lggrdev:EchonetLiteDevices", ""},
      {"NoProperties", "bt", test::EchonetDefinition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B"),
       "Exec : can not get EN_prop_list_"},
      {"OutsideTheDirectory", "../bt", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A case without text writes no file, so the bt.xml of the case before it remains in place.
    if (!c.text.empty()) test::WriteDeviceXml(root_.root(), "bt.xml", c.text);
    auto controller = Controller(Info(2, c.file));
    EXPECT_TRUE(controller->GetReadEpcs().empty());
    controller->CountRequest();
    controller->Exec();
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->Contains(kLogLevelD, "ENDC", c.log));
    }
    EXPECT_TRUE(controller->GetMeasurementDevice()->GetValueIdMap().empty());
  }
  // Checked once after the loop, because the recorded calls of all the cases add up in the one
  // network.
  EXPECT_TRUE(network_->Calls().empty());
}

TEST_F(EchonetDeviceControllerTest, ErrorOwnerSlots) {
  auto controller = Controller(Info(3, ""));
  EXPECT_EQ(controller->GetDeviceKey(), "0403");
  EXPECT_EQ(controller->GetErrorPhysicalId(), "0403");
  EXPECT_EQ(controller->GetErrorWaitingTime(), 300000);
  EXPECT_EQ(controller->GetDeviceOperationCode(), 0);
  EXPECT_TRUE(controller->IsErrorValidTime());  // error time not enabled
  EXPECT_FALSE(controller->GetErrorTime());
  // Without logging info and device the getters fall back to an empty key and a waiting time of 0,
  // and Exec returns without a read.
  EchonetDeviceController bare(nullptr, nullptr, network_);
  EXPECT_EQ(bare.GetDeviceKey(), "");
  EXPECT_EQ(bare.GetErrorWaitingTime(), 0);
  EXPECT_TRUE(bare.IsErrorValidTime());
  bare.Exec();
  EXPECT_TRUE(network_->Calls().empty());
  EXPECT_FALSE(EchonetLoggingInfoDevice::CreateFromXmlDatAddr(nullptr, nullptr));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ENLgInfDev",
                             "CreateFromXmlDatAddr : There is no argument content"));
}

}  // namespace
}  // namespace velk
