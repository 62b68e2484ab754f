/*
 * Reads the identity, models, line defaults and sub devices of a device from one XML element into
 * a DeviceInfo, keeping the values as text without checking or converting them.
 */
#include "devicedef/DeviceInfo.h"

#include "core/XmlNode.h"

namespace velk {

// Returns null for an element of another name. Children may come in any order and unknown ones are
// skipped. A repeated single value overwrites the earlier one, while models and sub devices add up
// in document order. default_params stays null when the element has no defaults, so readers have
// to test it.
std::shared_ptr<DeviceInfo> DeviceInfo::FromXml(const XmlNode& element) {
  if (element.name != "lggrdev:DeviceInfo") return nullptr;
  auto info = std::make_shared<DeviceInfo>();
  for (const auto& child : element.children) {
    const std::string& name = child->name;
    if (name == "lggrdev:Type") {
      info->type = child->text;
      info->sub_type = child->GetAttribute("SubType");
    } else if (name == "lggrdev:Manufacturer") {
      info->manufacturer = child->text;
    } else if (name == "lggrdev:RS485Mode") {
      info->rs485_mode = child->text;
    } else if (name == "lggrdev:OutputFluctuationSuppressionType") {
      info->output_fluctuation_suppression_type = child->text;
    } else if (name == "lggrdev:ExpressionNo") {
      info->expression_no = child->text;
    } else if (name == "lggrdev:Model") {
      info->models.push_back(
          {child->text, child->GetAttribute("Version"), child->GetAttribute("DevGroup")});
    } else if (name == "lggrdev:DefaultParams") {
      auto params = std::make_shared<DefaultParams>();
      params->baud_rate = child->GetChildText("lggrdev:BaudRate");
      params->data_bits = child->GetChildText("lggrdev:DataBits");
      params->stop_bits = child->GetChildText("lggrdev:StopBits");
      params->parity = child->GetChildText("lggrdev:Parity");
      params->delimiter_type = child->GetChildText("lggrdev:DelimiterType");
      params->byte_after_delimiter = child->GetChildText("lggrdev:ByteAfterDelimiter");
      params->com_time_out_err_code = child->GetChildText("lggrdev:ComTimeOutErrCode");
      // Searched by hand because the interval needs both the text and the Grain attribute of the
      // same element. The first match wins; later ones are ignored.
      for (const auto& param : child->children) {
        if (param->name == "lggrdev:ComInterval") {
          params->com_interval_grain = param->GetAttribute("Grain");
          params->com_interval = param->text;
          break;
        }
      }
      params->emergency_stop_mode = child->GetChildText("lggrdev:EmergencyStopMode");
      info->default_params = params;
    } else if (name == "lggrdev:SubDeviceInfo") {
      info->sub_devices.push_back(
          {child->GetAttribute("DeviceNo"), child->GetChildText("lggrdev:DeviceType")});
    }
  }
  return info;
}

}  // namespace velk
