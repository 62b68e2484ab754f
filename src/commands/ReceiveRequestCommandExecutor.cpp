#include "commands/ReceiveRequestCommandExecutor.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/XMLException.h>

#include <exception>

#include "commands/DateAndCalendarCommands.h"
#include "commands/DeviceConfigCommands.h"
#include "commands/DeviceFrameCommands.h"
#include "commands/DeviceIdentityCommands.h"
#include "commands/EchonetCommands.h"
#include "commands/FileTransferCommands.h"
#include "commands/LatestValueCommands.h"
#include "commands/ModbusTcpCommands.h"
#include "commands/OutputControlCommands.h"
#include "commands/PcsCommands.h"
#include "commands/PlantStateCommands.h"
#include "commands/SendAlertMailCommand.h"
#include "commands/SendDevicePurchaseMeterSettingCommand.h"
#include "commands/SettingsCommands.h"
#include "commands/SettingsReadOutCommands.h"
#include "commands/StoredDataCommands.h"
#include "commands/SystemCommands.h"
#include "core/LoggerLog.h"
#include "core/ParseMemoryBudget.h"
#include "core/StringConst.h"
#include "core/XmlNode.h"
#include "core/XmlText.h"

namespace velk {

namespace {

const char kTag[] = "RcvRqCmdExec";
const char kCommandNotFound[] = "command not found.";

using Factory = std::shared_ptr<ReceiveRequestCommand> (*)(const std::string&, const std::string&,
                                                           const Poco::XML::Node*);

template <typename T>
std::shared_ptr<ReceiveRequestCommand> Make(const std::string& id, const std::string& name,
                                            const Poco::XML::Node* requestData) {
  return std::make_shared<T>(id, name, requestData);
}

struct Row {
  const std::string& name;
  // Null while the command class is not part of the build: the name is answered as unknown.
  Factory factory;
};

// The dispatch table, in the order the names are compared.
const Row kDispatchTable[] = {
    {kCommandNameRestart, &Make<RestartRequestCommand>},
    {kCommandNameRestartPcs, &Make<RestartPcsRequestCommand>},
    {kCommandNameReceiveConfig, &Make<ReceiveConfigRequestCommand>},
    {kCommandNameSendConfig, &Make<SendConfigRequestCommand>},
    {kCommandNameGetMeasurementData, &Make<GetMeasurementDataCommand>},
    {kCommandNameGetLatestMeasurementData, &Make<GetLatestMeasurementData>},
    {kCommandNameGetLatestMeasurementAllData, &Make<GetLatestMeasurementAllData>},
    {kCommandNameGetLatestAnalogData, &Make<GetLatestAnalogData>},
    {kCommandNameGetControlRateTotalOutput, &Make<GetControlRateTotalOutput>},
    {kCommandNameGetContactInputHistory, &Make<GetContactInputHistory>},
    {kCommandNameSendDeviceCommand, &Make<SendDeviceCommand>},
    {kCommandNameUpdateLogger, &Make<UpdateLoggerRequestCommand>},
    {kCommandNameSaveFile, &Make<SaveFileRequestCommand>},
    {kCommandNameUploadFile, &Make<UploadFileRequestCommand>},
    {kCommandNameUploadNormalLog, &Make<UploadNormalLogRequestCommand>},
    {kCommandNameNetworkReset, &Make<NetworkResetRequestCommand>},
    {kCommandNameLoggingStartForLogger, &Make<LoggingStartRequestCommand>},
    {kCommandNameLoggingStopForLogger, &Make<LoggingStopRequestCommand>},
    {kCommandNameUpdateApkForLogger, &Make<UpdateApkRequestCommand>},
    {kCommandNameSettingEditStartForLogger, &Make<SettingEditStartRequestCommand>},
    {kCommandNameSettingEditEndForLogger, &Make<SettingEditEndRequestCommand>},
    {kCommandNameDeviceComConfirmForLogger, &Make<DeviceComConfirmRequestCommand>},
    {kCommandNameSetDateForLogger, &Make<SetDateRequestCommand>},
    {kCommandNameSendConfigReadForLogger, &Make<SendConfigRequestCommand>},
    {kCommandNameDeviceChangeForLogger, &Make<DeviceChangeRequestCommand>},
    {kCommandNameAddDeviceForLogger, &Make<AddDeviceRequestCommand>},
    {kCommandNameUpdateDeviceForLogger, &Make<AddDeviceRequestCommand>},
    {kCommandNameRestoreConfigForLogger, &Make<RestoreConfigRequestCommand>},
    {kCommandNameGetLoggerStateForLogger, &Make<GetLoggerStateRequestCommand>},
    {kCommandNameGetEditStateForLogger, &Make<GetEditStateRequestCommand>},
    {kCommandNameGetDeviceSerialForLogger, &Make<GetDeviceSerialRequestCommand>},
    {kCommandNameGetDeviceConnectionInfoForLogger, &Make<GetDeviceConnectionInfoRequestCommand>},
    {kCommandNameGetDeviceConfigListForLogger, &Make<GetDeviceConfigListCommand>},
    {kCommandNameGetDeviceConfigForLogger, &Make<GetDeviceConfigCommand>},
    {kCommandNameDeleteDeviceConfigForLogger, &Make<DeleteDeviceConfigCommand>},
    {kCommandNameGetDeviceCommunicationState, &Make<GetDeviceCommunicationStateCommand>},
    {kCommandNameWriteToEchonetDevice, &Make<WriteToEchonetDeviceCommand>},
    {kCommandNameReadFromEchonetDevice, &Make<ReadFromEchonetDeviceCommand>},
    {kCommandNameResetStorageBattery, &Make<ResetStorageBatteryCommand>},
    {kCommandNameOutputControlPlantIdCheckForLogger, &Make<OutputControlPlantIdCheckCommand>},
    {kCommandNameUpdateFixedScheduleForLogger, &Make<UpdateFixedScheduleCommand>},
    {kCommandNameUpdateOutputControlScheduleForLogger, &Make<UpdateOutputControlScheduleCommand>},
    {kCommandNameEditOutputControlParameter, &Make<EditOutputControlParameterCommand>},
    {kCommandNameTransferOutputControlSchedule, &Make<TransferOutputControlScheduleCommand>},
    {kCommandNameSendDevicePurchaseMeterSettingCommand,
     &Make<SendDevicePurchaseMeterSettingCommand>},
    {kCommandNameControlPcsCollectively, &Make<ControlPcsCollectivelyRequestCommand>},
    {kCommandNameControlPcsCollectivelyForOm, &Make<ControlPcsCollectivelyForOM>},
    {kCommandNameStopVelkoLogger, &Make<StopVelkoLoggerCommand>},
    {kCommandNameReleaseOutputFluctuationSuppressionStopState,
     &Make<ReleaseOutputFluctuationSuppressionStopState>},
    {kCommandNameSendTcpCommand, &Make<SendTCPCommand>},
    {kCommandNameSendRestartCommand, &Make<SendRestartCommand>},
    {kCommandNameSendTcpDeviceCommand, &Make<SendTCPDeviceCommand>},
    {kCommandNameSendTcpRegisterCommand, &Make<SendTCPRegisterCommand>},
    {kCommandNameSendDevicePurchaseMeterSettingSingleCommand,
     &Make<SendDevicePurchaseMeterSettingCommand>},
    {kCommandNameAlertMailSendForLogger, &Make<SendAlertMailCommand>},
    {kCommandNameStartConfig, &Make<StartConfigRequestCommand>},
    {kCommandNameFinishConfig, &Make<FinishConfigRequestCommand>},
    {kCommandNameCalendarUpdateCommand, &Make<CalendarUpdateCommand>},
};

// A reply that needs no XML writer, for the case where even the failure document cannot be
// written.
const char kLastResortReply[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandResponse id=\"0\">\n"
    "\t<status>FAILURE</status>\n\t<detail>\n\t\t<code>500</code>\n\t</detail>\n"
    "</commandResponse>\n";

// What the executor reads of a request, taken from the events of the checking pass: the root's
// name and id, and the text of the first `command` child of the root, as the DOM lookups
// "/commandRequest/command" and innerText give them. It also notes any namespace syntax (a
// colon in a name or a processing-instruction target, an xmlns attribute), which only the
// namespace-aware DOM parse judges.
class RequestOutline : public Poco::XML::DefaultHandler {
 public:
  void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                    const Poco::XML::XMLString& qname,
                    const Poco::XML::Attributes& attributes) override {
    ++depth_;
    if (qname.find(':') != std::string::npos) uses_namespaces_ = true;
    const int count = attributes.getLength();
    for (int i = 0; i < count; ++i) {
      const Poco::XML::XMLString& name = attributes.getQName(i);
      if (name.find(':') != std::string::npos || name == "xmlns") uses_namespaces_ = true;
      if (depth_ == 1 && name == kCommandAttrId) {
        has_id_ = true;
        id_ = attributes.getValue(i);
      }
    }
    if (depth_ == 1) {
      root_matches_ = qname == "commandRequest";
    } else if (depth_ == 2 && !has_command_ && qname == "command") {
      has_command_ = true;
      in_command_ = true;
    }
  }
  void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                  const Poco::XML::XMLString&) override {
    if (depth_ == 2) in_command_ = false;
    --depth_;
  }
  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    if (in_command_) command_name_.append(ch + start, static_cast<std::size_t>(length));
  }
  void processingInstruction(const Poco::XML::XMLString& target,
                             const Poco::XML::XMLString&) override {
    // The namespace-aware parse refuses a colon in a target.
    if (target.find(':') != std::string::npos) uses_namespaces_ = true;
  }

  bool UsesNamespaces() const { return uses_namespaces_; }
  bool IsValid() const { return root_matches_ && has_command_ && has_id_; }
  const std::string& GetId() const { return id_; }
  const std::string& GetCommandName() const { return command_name_; }

 private:
  int depth_ = 0;
  bool uses_namespaces_ = false;
  bool root_matches_ = false;
  bool has_id_ = false;
  bool has_command_ = false;
  bool in_command_ = false;
  std::string id_;
  std::string command_name_;
};

// Appends XML text as Poco's XML writer escapes it: the markup characters and the double quote
// always (not the apostrophe), and in an attribute value the blanks that a parser would
// normalise. Only called for text that is XML
// 1.0 text, so no other character needs care.
void AppendEscaped(std::string& out, const std::string& text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += attribute ? "&#x9;" : "\t";
        break;
      case '\r':
        out += attribute ? "&#xD;" : "\r";
        break;
      case '\n':
        out += attribute ? "&#xA;" : "\n";
        break;
      default:
        out += c;
    }
  }
}

// One child of the reply holding only text, as the DOM writer indents it.
void AppendTextElement(std::string& out, const char* indent, const std::string& tag,
                       const std::string& text) {
  out += indent;
  out += '<';
  out += tag;
  out += '>';
  AppendEscaped(out, text, false);
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

std::shared_ptr<ReceiveRequestCommand> ReceiveRequestCommandExecutor::CreateCommand(
    const std::string& id, const std::string& commandName, const Poco::XML::Node* requestData) {
  for (const Row& row : kDispatchTable) {
    if (commandName == row.name) {
      if (row.factory == nullptr) break;
      return row.factory(id, commandName, requestData);
    }
  }
  return std::make_shared<FailedRequestCommand>(
      id, std::make_shared<CommandDetailElement>(kReplyCode400, kCommandNotFound));
}

std::vector<std::string> ReceiveRequestCommandExecutor::CommandNames() {
  std::vector<std::string> names;
  for (const Row& row : kDispatchTable) names.emplace_back(row.name);
  return names;
}

bool ReceiveRequestCommandExecutor::IsBuilt(const std::string& commandName) {
  for (const Row& row : kDispatchTable) {
    if (commandName == row.name) return row.factory != nullptr;
  }
  return false;
}

std::string ReceiveRequestCommandExecutor::FailureText(const std::string& code,
                                                       const std::string& message) {
  try {
    return FailureReplyText("0", code, message);
  } catch (...) {
    return kLastResortReply;
  }
}

std::string ReceiveRequestCommandExecutor::FailureReplyText(const std::string& id,
                                                            const std::string& code,
                                                            const std::string& message) {
  if (!XmlText::IsValid(id) || !XmlText::IsValid(code) || !XmlText::IsValid(message)) {
    // Cleaning the id and leaving out a bad message, with their log lines, is the message
    // classes' work.
    FailedRequestCommand command(id, std::make_shared<CommandDetailElement>(code, message));
    return command.Execute()->ToString();
  }
  // The text the DOM writer makes of that reply document, written without the document, its
  // name pool and the writer's character conversion: a failure is answered at little cost.
  std::string out;
  out.reserve(160 + id.size() + code.size() + message.size());
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandResponse ";
  out += kCommandAttrId;
  out += "=\"";
  AppendEscaped(out, id, true);
  out += "\">\n";
  AppendTextElement(out, "\t", kCommandAttrStatus, kCommandStatusFailure);
  if (code.empty() && message.empty()) {
    out += "\t<" + kCommandDetailAttrDetail + "/>\n";
  } else {
    out += "\t<" + kCommandDetailAttrDetail + ">\n";
    if (!code.empty()) AppendTextElement(out, "\t\t", kCommandDetailAttrCode, code);
    if (!message.empty()) AppendTextElement(out, "\t\t", kCommandDetailAttrMessage, message);
    out += "\t</" + kCommandDetailAttrDetail + ">\n";
  }
  out += "</commandResponse>\n";
  return out;
}

ReceiveRequestCommandExecutor::ParsedRequest ReceiveRequestCommandExecutor::ParseRequest(
    const std::string& text) {
  XmlNode::ScanString(text, "UTF-8", nullptr);
  return ParseScannedRequest(text);
}

ReceiveRequestCommandExecutor::ScannedRequest ReceiveRequestCommandExecutor::ScanRequest(
    const std::string& text) {
  RequestOutline outline;
  ScannedRequest scanned;
  scanned.counts = XmlNode::ScanString(text, "UTF-8", &outline);
  scanned.valid = outline.IsValid();
  if (scanned.valid) {
    scanned.id = outline.GetId();
    scanned.command_name = outline.GetCommandName();
  }
  scanned.needs_document =
      outline.UsesNamespaces() || (scanned.valid && IsBuilt(scanned.command_name));
  return scanned;
}

ReceiveRequestCommandExecutor::ParsedRequest ReceiveRequestCommandExecutor::ParseScannedRequest(
    const std::string& text) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
  ParsedRequest request;
  request.document = XmlNode::ParseScanned(parser, text);
  const Poco::XML::Node* commandNode = request.document->getNodeByPath("/commandRequest/command");
  const Poco::XML::Element* root = request.document->documentElement();
  if (commandNode == nullptr || root == nullptr || !root->hasAttribute("id")) return request;
  request.valid = true;
  request.id = root->getAttribute("id");
  request.command_name = commandNode->innerText();
  request.request_data = request.document->getNodeByPath("/commandRequest/requestData");
  return request;
}

std::string ReceiveRequestCommandExecutor::Execute(const std::string& text) {
  try {
    // One pass checks the text and reads the id and the command name. Only a command that is
    // built, and reads its requestData, needs the DOM; a document with namespace syntax takes
    // it too, so that the namespace-aware parse judges it as before.
    const ScannedRequest scanned = ScanRequest(text);
    if (!scanned.needs_document) {
      if (!scanned.valid) return FailureText(kReplyCode400, "");
      return FailureReplyText(scanned.id, kReplyCode400, kCommandNotFound);
    }
    // The DOM, the command's copies of it and the reply of a large request wait for their share
    // of the parse memory, and hold it until they are gone.
    const ParseMemoryBudget::Share share(ParseMemoryBudget::Estimate(
        text.size(), scanned.counts.elements, scanned.counts.attributes));
    const ParsedRequest request = ParseScannedRequest(text);
    if (!request.valid) return FailureText(kReplyCode400, "");
    std::shared_ptr<ReceiveRequestCommand> command =
        CreateCommand(request.id, request.command_name, request.request_data);
    std::shared_ptr<SendReplyCommand> reply = command->Execute();
    if (!reply) return FailureText(kReplyCode400, "");
    return reply->ToString();
  } catch (const Poco::XML::XMLException& e) {
    LoggerLog::W(kTag, "XMLException [" + e.displayText() + "]");
    return FailureText(kReplyCode400, e.displayText());
  } catch (const Poco::Exception& e) {
    LoggerLog::W(kTag, "Exception [" + e.displayText() + "]");
    return FailureText(kReplyCode400, e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Exception [") + e.what() + "]");
    return FailureText(kReplyCode500, e.what());
  } catch (...) {
    LoggerLog::E(kTag, "Exception [unknown]");
    return FailureText(kReplyCode500, "");
  }
}

}  // namespace velk
