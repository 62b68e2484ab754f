/*
 * Replaces the network and the definition files for tests of the ECHONET channel. A test builds an
 * answer with ReadProperty and Answer and queues it in FakeEchonetLite; the code under test takes
 * it through the EchonetLite interface, and Calls or Count then show what was requested. Queues
 * are first in, first out and share one mutex with the call record, so the test and the code under
 * test may run on different threads. Separately from that, EchonetDefinition builds the XML text
 * that WriteDeviceXml stores. ReadProperty and Battery share the same default class code and
 * serial, so an answer fits the battery unless a test overrides them.
 */
#pragma once

// What the ECHONET channel suites share: an in-process ECHONET Lite access behind the stack's
// interface (queued answers, recorded calls), definition files in the DeviceXML directory of the
// root, and the settings of a plant with channel 4.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/FileUtil.h"
#include "core/HexUtil.h"
#include "core/RootPath.h"
#include "echonet/EchonetLite.h"
#include "support/TempRoot.h"

namespace velk::test {

using EchonetDeviceInfoPtr = std::shared_ptr<EchonetLite::EchonetDeviceInfo>;
using EchonetPropertyPtr = std::shared_ptr<EchonetLite::EchonetPropertyInfo>;

// One property of a read answer, its bytes in host form.
inline EchonetPropertyPtr ReadProperty(uint16_t epc, const std::string& type,
                                       const std::vector<uint8_t>& bytes, uint8_t classCode = 0x7D,
                                       const std::string& serial = "SER-1") {
  auto property = std::make_shared<EchonetLite::EchonetPropertyInfo>();
  property->epc_ = epc;
  property->type_ = type;
  property->class_code_ = classCode;
  // Written without the 0x prefix here, whereas Battery has it; the device log rows expect this
  // form.
  property->manufacturer_code_ = "000C2B";
  property->serial_ = serial;
  property->size_ = static_cast<uint16_t>(bytes.size());
  // With no bytes, value_ stays null and the text stays empty, which lets tests play a property
  // that came back without content.
  if (!bytes.empty()) {
    property->value_ = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) property->value_->data_[i] = bytes[i];
    property->value_text_ = HexUtil::BytesToHex(bytes.data(), bytes.size());
  }
  return property;
}

// Elements may be null, and one test relies on that. The list itself is never null; a missing
// answer is a plain nullptr instead.
inline EchonetLite::PropertyInfoList Answer(std::vector<EchonetPropertyPtr> properties) {
  return std::make_shared<std::vector<EchonetPropertyPtr>>(std::move(properties));
}

inline EchonetDeviceInfoPtr Battery(const std::string& serial = "SER-1") {
  auto info = std::make_shared<EchonetLite::EchonetDeviceInfo>();
  info->device_type_ = "StorageBattery";
  info->model_ = "BT-MODEL-2";
  info->version_ = "J";
  info->class_group_code_ = 0x02;
  info->class_code_ = 0x7D;
  info->serial_ = serial;
  // Made of the class group 0x02, the class 0x7D and the instance 1, so it has to change together
  // with the two codes above.
  info->eoj_ = 0x027D01;
  info->manufacturer_code_ = "0x000C2B";
  info->identification_number_ = "0xFE000C2B0102030405060708090A0B0C0D";
  return info;
}

// The network as a list of answers: every read takes the next queued answer (none: no
// answer), every write the next queued result (none: 0). Calls are recorded.
class FakeEchonetLite : public EchonetLite {
 public:
  // A write stores its one EPC in epcs and its text in data; a read leaves data empty.
  struct Call {
    std::string what;  // "read" or "write"
    uint32_t eoj = 0;
    std::string serial;
    std::vector<uint8_t> epcs;
    std::string data;
  };

  // The discovered list is not used up: each call returns the same shared list until SetDiscovered
  // replaces it.
  DeviceInfoList DiscoverENDev() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++discoveries_;
    return discovered_;
  }
  PropertyInfoList el_host_read_rt(const std::shared_ptr<EchonetDeviceInfo>& info,
                                   const std::vector<uint8_t>& epcs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the queue is looked at, so an unanswered read counts too. A null device is
    // recorded with eoj 0 and an empty serial.
    calls_.push_back({"read", info ? info->eoj_ : 0, info ? info->serial_ : "", epcs, ""});
    if (reads_.empty()) return nullptr;
    // The pointer is copied out before pop_front destroys the queue's element.
    PropertyInfoList answer = reads_.front();
    reads_.pop_front();
    return answer;
  }
  int WriteProperty(const std::shared_ptr<EchonetDeviceInfo>& info, uint8_t epc,
                    const std::string& valueText) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"write", info ? info->eoj_ : 0, info ? info->serial_ : "", {epc}, valueText});
    // An empty queue gives 0, so a test queues results only when it needs another value.
    if (writes_.empty()) return 0;
    const int result = writes_.front();
    writes_.pop_front();
    return result;
  }

  void QueueRead(PropertyInfoList answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(std::move(answer));
  }
  void QueueWrite(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back(result);
  }
  void SetDiscovered(DeviceInfoList devices) {
    std::lock_guard<std::mutex> lock(mutex_);
    discovered_ = std::move(devices);
  }
  std::vector<Call> Calls() const {
    // A copy, so the caller can go through the calls after the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t Count(const std::string& what) const {
    // Takes no lock itself: Calls locks the mutex, and std::mutex must not be locked twice by one
    // thread.
    size_t n = 0;
    for (const Call& call : Calls()) n += call.what == what ? 1 : 0;
    return n;
  }

 private:
  // Mutable because the const method Calls has to lock it.
  mutable std::mutex mutex_;
  std::deque<PropertyInfoList> reads_;
  std::deque<int> writes_;
  DeviceInfoList discovered_;
  int discoveries_ = 0;
  std::vector<Call> calls_;
};

// An ECHONET definition file: the device info and the property entries given as attribute texts.
inline std::string EchonetDefinition(const std::string& model, const std::string& version,
                                     const std::string& classGroup, const std::string& classCode,
                                     const std::string& maker,
                                     const std::vector<std::string>& entries = {}) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<lggrdev:EchonetLiteDevices xmlns:lggrdev=\"urn:velk:lggrdev\" FileName=\"x.xml\" "
      "Version=\"1\"><lggrdev:Device><lggrdev:DeviceInfo><lggrdev:Type>T</lggrdev:Type>"
      "<lggrdev:Model Version=\"" +
      version + "\">" + model + "</lggrdev:Model><lggrdev:ClassGroup>" + classGroup +
      "</lggrdev:ClassGroup><lggrdev:Class>" + classCode + "</lggrdev:Class>";
  // An empty maker leaves the element out altogether instead of writing an empty one.
  if (!maker.empty()) {
    text += "<lggrdev:ManufacturerCode>" + maker + "</lggrdev:ManufacturerCode>";
  }
  text += "</lggrdev:DeviceInfo><lggrdev:Properties><lggrdev:Group><lggrdev:List>";
  // Entries are inserted as they are, without escaping, so each must be valid attribute text such
  // as Epc="0xE0".
  for (const std::string& entry : entries) text += "<lggrdev:Property " + entry + "/>";
  return text +
         "</lggrdev:List></lggrdev:Group></lggrdev:Properties></lggrdev:Device>"
         "</lggrdev:EchonetLiteDevices>\n";
}

// Writes a file into the DeviceXML directory of the root.
inline void WriteDeviceXml(const TempRoot& root, const std::string& name, const std::string& text) {
  // The directory path is stripped of the root first, because the root object writes below itself.
  root.WriteFile(RootPath::Strip(FileUtil::GetInstance()->GetDeviceXmlDir()) + "/" + name, text);
}

}  // namespace velk::test
