#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceOperationInterface;
class MeasurementDevice;
class XmlNode;

// A value the definition computes from several variables of a reply: a sum, product, quotient,
// mantissa with exponent, an array of like registers, or a date and time ("lggrdev:StructureInfo").
class StructureInfo {
 public:
  StructureInfo(const std::string& name, int32_t structId, const VariableList& members,
                const PropertyTable& attributes);
  virtual ~StructureInfo() = default;

  // None for another element or one without "Name" or "StructId".
  static std::shared_ptr<StructureInfo> FromXml(const XmlNode& element);

  // Computes and delivers the structure (not "UnixTime").
  void Evaluate(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                int32_t base);
  // Seconds since 1970 of a "UnixTime" structure; 0 when it cannot be computed.
  int64_t DecodeUnixTime(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                         int32_t base);

  const std::string& GetName() const { return name_; }
  int32_t GetStructId() const { return struct_id_; }
  std::string GetAttribute(const std::string& name) const;
  const VariableList& GetMembers() const { return members_; }

 private:
  bool ReadMember(DeviceOperationInterface& controller, Variableinformation& member,
                  const uint8_t* data, int32_t length, int32_t base, double* value) const;
  bool Gate() const;
  void EvaluateArray(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                     int32_t base);
  void Deliver(DeviceOperationInterface& controller, double value) const;

  std::string name_;
  int32_t struct_id_;
  VariableList members_;
  PropertyTable attributes_;
};

// The structures of one definition ("lggrdev:Structures"), in document order.
class Structures {
 public:
  explicit Structures(const std::vector<std::shared_ptr<StructureInfo>>& list) : list_(list) {}
  virtual ~Structures() = default;

  static std::shared_ptr<Structures> FromXml(const XmlNode& element);

  void Decode(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
              int32_t base);
  int64_t DecodeUnixTime(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                         int32_t base);
  void RegisterMeasurementValues(MeasurementDevice& device) const;
  const std::vector<std::shared_ptr<StructureInfo>>& GetList() const { return list_; }

 private:
  std::vector<std::shared_ptr<StructureInfo>> list_;
};

}  // namespace velk
