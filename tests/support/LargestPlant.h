/*
 * Builds the settings text in memory by generating two lists in step and swapping them in for the
 * fixture's own. The loops over channels and addresses write one entry per device into each list,
 * and the two entries agree on name, channel and address. All other fixture text passes through
 * unchanged, and the result is returned without being written to disk.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velk::test {

// The largest plant the daemon serves, as the largest SystemSetting.xml it reads: 8 RS485
// channels of 31 devices each, every device a PCS with its device-list entry (all its general
// values and two connected devices) and an address holding every field, beside every general,
// contact and alert block of the fixture SystemSetting.xml. Tab-indented, as the daemon writes
// it. `definition` names the devices' definition file.
inline std::string LargestPlantSettings(const std::string& definition) {
  std::ifstream in(std::string(VELK_FIXTURE_DIR) + "/SystemSetting.xml", std::ios::binary);
  std::stringstream read;
  // If the fixture can't be opened, `text` simply stays empty, and the first replace below then
  // throws because it finds no pcsList.
  read << in.rdbuf();
  std::string text = read.str();
  // Edits `text` in place, from the first `open` to the next `close` after it. Both tags go too,
  // so `with` has to bring its own pair.
  const auto replace = [&text](const std::string& open, const std::string& close,
                               const std::string& with) {
    const size_t from = text.find(open);
    const size_t to = text.find(close, from);
    if (from == std::string::npos || to == std::string::npos) {
      throw std::runtime_error("fixture without " + open);
    }
    // With `open` at 100 and a 10-character `close` at 150, the length is 150 + 10 - 100 = 60, so
    // characters 100 to 159 are replaced.
    text.replace(from, to + close.size() - from, with);
  };

  const int channels[] = {1, 2, 3, 5, 6, 7, 8, 9};
  std::string pcsList = "<pcsList>\n";
  std::string channelList = "<channelList maxDeviceId=\"248\">\n";
  // Runs on across channels instead of restarting, which keeps device ids unique: channel 5, the
  // fourth in the array, starts at 3 * 31 + 1 = 94, and the last device of channel 9 gets 248, the
  // maxDeviceId written above.
  int id = 0;
  for (int channel : channels) {
    const std::string c = std::to_string(channel);
    channelList += "\t\t<channel no=\"" + c +
                   "\">\n\t\t\t<baudRate>9600</baudRate>\n"
                   "\t\t\t<receptionInterval>10</receptionInterval>\n\t\t\t<addressList>\n";
    for (int address = 1; address <= 31; ++address) {
      const std::string a = std::to_string(address);
      const std::string n = std::to_string(++id);
      const std::string name = "PCS-" + c + "-" + a;
      // The channel and address given here repeat the channel no and address no of the other list,
      // and the running number keeps the serials distinct.
      pcsList += "\t\t\t<pcs pcsName=\"" + name +
                 "\" manufacturer=\"SampleMaker\" model=\"SP50\" serial=\"SN-" + n +
                 "\" pcsType=\"0\">\n\t\t\t\t<pcsGeneral>\n"
                 "\t\t\t\t\t<rs485Interface>" +
                 c + "</rs485Interface>\n\t\t\t\t\t<communicationAddress>" + a +
                 "</communicationAddress>\n"
                 "\t\t\t\t\t<timeout>1000</timeout>\n\t\t\t\t\t<rs485Mode>2</rs485Mode>\n"
                 "\t\t\t\t\t<ExpressionNo>3</ExpressionNo>\n"
                 "\t\t\t\t\t<delimiterType>1</delimiterType>\n"
                 "\t\t\t\t\t<delimiterBytes>2</delimiterBytes>\n"
                 "\t\t\t\t\t<ratedOutput>49.5</ratedOutput>\n"
                 "\t\t\t\t\t<conversionEfficiency>96</conversionEfficiency>\n"
                 "\t\t\t\t\t<numberOfMpptIC>4</numberOfMpptIC>\n"
                 "\t\t\t\t\t<solarBatteryPower>55</solarBatteryPower>\n"
                 "\t\t\t\t</pcsGeneral>\n\t\t\t\t<connectedDeviceList>\n"
                 "\t\t\t\t\t<connectedDevice kind=\"5\" enabled=\"1\" name=\"Battery-" +
                 n + "\" serial=\"B-" + n +
                 "\" deviceNumber=\"1\"/>\n"
                 "\t\t\t\t\t<connectedDevice kind=\"6\" enabled=\"1\" name=\"Meter-" +
                 n + "\" serial=\"M-" + n +
                 "\" deviceNumber=\"2\"/>\n"
                 "\t\t\t\t</connectedDeviceList>\n\t\t\t</pcs>\n";
      // Carries the same deviceName as the pcs entry just written. `definition` goes in as it is,
      // without XML escaping.
      channelList += "\t\t\t\t<address no=\"" + a + "\">\n\t\t\t\t\t<deviceId>" + n +
                     "</deviceId>\n\t\t\t\t\t<deviceName>" + name +
                     "</deviceName>\n"
                     "\t\t\t\t\t<enable_measurement_time>1</enable_measurement_time>\n"
                     "\t\t\t\t\t<enable_error_time>1</enable_error_time>\n"
                     "\t\t\t\t\t<modbusAddress>" +
                     a +
                     "</modbusAddress>\n\t\t\t\t\t<errorWaitingTime>60</errorWaitingTime>\n"
                     "\t\t\t\t\t<type>PCS</type>\n\t\t\t\t\t<subtype>PV</subtype>\n"
                     "\t\t\t\t\t<manufacturer>SampleMaker</manufacturer>\n"
                     "\t\t\t\t\t<model>SP50</model>\n\t\t\t\t\t<modelVersion>1.0</modelVersion>\n"
                     "\t\t\t\t\t<deviceSettingFile>" +
                     definition +
                     "</deviceSettingFile>\n\t\t\t\t\t<databit>3</databit>\n"
                     "\t\t\t\t\t<stopbit>0</stopbit>\n\t\t\t\t\t<parity>0</parity>\n"
                     "\t\t\t\t\t<comInterval>10</comInterval>\n"
                     "\t\t\t\t\t<comIntervalUnit>1</comIntervalUnit>\n"
                     "\t\t\t\t\t<ignoreMeasurementList>\n"
                     "\t\t\t\t\t\t<measurementId>105</measurementId>\n"
                     "\t\t\t\t\t\t<measurementId>101</measurementId>\n"
                     "\t\t\t\t\t</ignoreMeasurementList>\n\t\t\t\t\t<applyPowerRatioList>\n"
                     "\t\t\t\t\t\t<measurementId>201</measurementId>\n"
                     "\t\t\t\t\t</applyPowerRatioList>\n"
                     "\t\t\t\t\t<selfConsumptionControlEnabled>0</selfConsumptionControlEnabled>\n"
                     "\t\t\t\t\t<comEnabled>1</comEnabled>\n"
                     "\t\t\t\t\t<identificationNumber>ID-" +
                     n + "</identificationNumber>\n\t\t\t\t</address>\n";
    }
    channelList += "\t\t\t</addressList>\n\t\t</channel>\n";
  }
  // The opening tags carry no indentation because the fixture's own tabs before them stay in
  // place, while the closing tags bring theirs.
  replace("<pcsList>", "</pcsList>", pcsList + "\t\t</pcsList>");
  // Searched without the closing bracket, since this tag has an attribute whose value in the
  // fixture needn't be known.
  replace("<channelList", "</channelList>", channelList + "\t</channelList>");
  return text;
}

}  // namespace velk::test
