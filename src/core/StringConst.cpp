/*
 * Gives one shared definition to text that has to be spelled alike wherever it is used: database
 * tables and columns, command names, configuration keys, device-definition names, record
 * attributes and status words. There is no logic; the std::string objects are built in the order
 * written during static initialisation and stay constant afterwards. Constants are grouped by name
 * prefix, and many groups repeat the same text because each names a key in its own context. The
 * text is the contract: renaming a constant is caught by the compiler, while changing its value
 * silently changes what it matches.
 */
#include "core/StringConst.h"

#include "core/EarlyInit.h"

namespace velk {

// A const object at namespace scope has internal linkage unless an extern declaration comes first,
// so a new constant needs one visible through the include above; without it, users in other source
// files fail to link. C++ also leaves the order of ordinary dynamic initialisation between source
// files open, which matters to a static initialiser elsewhere that reads these strings. Each
// definition here carries VELK_EARLY_INIT, so put it on new ones too and keep the whole table
// under the same treatment.
const std::string kAppVersion VELK_EARLY_INIT = "20260819_qdx";
const std::string kEmptyString VELK_EARLY_INIT = "";
// The group codes are text of exactly three digits, so sorting them as strings gives the same
// order as sorting them as numbers. A four-digit code would end that: "1000" sorts before "101".
// The order of the definitions carries no meaning, as 102 stands before 101.
const std::string kDevGroupCode100 VELK_EARLY_INIT = "100";
const std::string kDevGroupCode102 VELK_EARLY_INIT = "102";
const std::string kDevGroupCode101 VELK_EARLY_INIT = "101";
const std::string kDevGroupCode103 VELK_EARLY_INIT = "103";
const std::string kDevGroupCode104 VELK_EARLY_INIT = "104";
const std::string kDevGroupCode105 VELK_EARLY_INIT = "105";
const std::string kDevGroupCode106 VELK_EARLY_INIT = "106";
// The value is the constant's own name, so the two have to be changed together if that is to stay
// true.
const std::string kStringConstSample VELK_EARLY_INIT = "kStringConstSample";
// Both log names are bare file names with no directory part. Opened as they stand they would
// resolve against the working directory of the process, so a caller that wants a fixed place has
// to put the directory in front.
const std::string kLogFileNameOutputSchedule VELK_EARLY_INIT = "OutputSchedule_velkd.log";
const std::string kLogFileNameLogger VELK_EARLY_INIT = "Logger.log";
// Reply codes are kept as text, so a numeric code has to be converted before it is compared:
// std::to_string(404) gives "404", which equals kReplyCode404. Text with padding or a trailing
// space, such as "404 ", equals none of them.
const std::string kReplyCode400 VELK_EARLY_INIT = "400";
const std::string kReplyCode401 VELK_EARLY_INIT = "401";
const std::string kReplyCode403 VELK_EARLY_INIT = "403";
const std::string kReplyCode404 VELK_EARLY_INIT = "404";
const std::string kReplyCode500 VELK_EARLY_INIT = "500";
// These two lie above 599, the end of the range that HTTP defines for status codes. Code that
// first checks a reply against the HTTP range would refuse them, so compare with these constants
// before applying such a check.
const std::string kReplyCode701 VELK_EARLY_INIT = "701";
const std::string kReplyCode702 VELK_EARLY_INIT = "702";
// The columns under this prefix go with kSummaryDbTableName, whose value is "measurement_log"; the
// word summary does not occur in the table name. Tables that already exist keep their old column
// names, so changing a value here without migrating them makes statements built from it fail with
// an unknown column.
const std::string kSummaryDbColumnCommonId VELK_EARLY_INIT = "commonId";
const std::string kSummaryDbColumnTime VELK_EARLY_INIT = "time";
const std::string kSummaryDbColumnPhysicalId VELK_EARLY_INIT = "physicalId";
const std::string kSummaryDbColumnBranchNo VELK_EARLY_INIT = "branchNo";
const std::string kSummaryDbColumnValueId VELK_EARLY_INIT = "valueId";
const std::string kSummaryDbColumnValue VELK_EARLY_INIT = "value";
const std::string kSummaryDbColumnScale VELK_EARLY_INIT = "scale";
const std::string kSummaryDbColumnFs VELK_EARLY_INIT = "fs";
const std::string kSummaryDbColumnDeviceId VELK_EARLY_INIT = "deviceId";
// Eight of the column groups have a column called "sent", each with its own constant. The text is
// the same, so using another group's constant works by accident until one of them changes; take
// the one whose prefix matches the table being queried.
const std::string kSummaryDbColumnSent VELK_EARLY_INIT = "sent";
// This group says "date" and "rate", while the kOcScheduleDb and kOcDailyHistoryDb groups further
// down say "time" and "controlRate" for their columns. A statement copied from one table to
// another therefore needs its column constants exchanged as well as its table name.
const std::string kOcHistoryDbColumnDate VELK_EARLY_INIT = "date";
const std::string kOcHistoryDbColumnRate VELK_EARLY_INIT = "rate";
const std::string kOcHistoryDbColumnSent VELK_EARLY_INIT = "sent";
// The names in this group are in snake case, whereas the status log columns below are in camel
// case: "error_date" here, "errorLevel" there. SQL ignores case in unquoted names but not
// underscores, so "errorDate" would not find this column.
const std::string kOrHistoryDbColumnPowerValue VELK_EARLY_INIT = "power_value";
const std::string kOrHistoryDbColumnErrorDate VELK_EARLY_INIT = "error_date";
const std::string kOrHistoryDbColumnErrorType VELK_EARLY_INIT = "error_type";
const std::string kOrHistoryDbColumnRecoverDate VELK_EARLY_INIT = "recover_date";
const std::string kOrHistoryDbColumnSent VELK_EARLY_INIT = "sent";
// The columns of "status_log". Where a result is looked up by column name in a std::map or with
// ==, case counts even though unquoted SQL names ignore it: "errorlevel" could work in the
// statement and still miss in the lookup.
const std::string kStatusLogDbColumnTime VELK_EARLY_INIT = "time";
const std::string kStatusLogDbColumnErrorLevel VELK_EARLY_INIT = "errorLevel";
const std::string kStatusLogDbColumnPhysicalId VELK_EARLY_INIT = "physicalId";
const std::string kStatusLogDbColumnErrorCode VELK_EARLY_INIT = "errorCode";
const std::string kStatusLogDbColumnErrorDetail VELK_EARLY_INIT = "errorDetail";
const std::string kStatusLogDbColumnSent VELK_EARLY_INIT = "sent";
const std::string kStatusLogDbColumnDeviceName VELK_EARLY_INIT = "deviceName";
const std::string kStatusLogDbColumnDeviceNumber VELK_EARLY_INIT = "deviceNumber";
// Table names cannot be bound as parameters of a prepared statement, so they have to be joined
// into the SQL text. That is sound only while the values stay fixed identifiers like these, with
// no quotes, spaces or outside input in them.
const std::string kSummaryDbTableName VELK_EARLY_INIT = "measurement_log";
const std::string kStatusLogDbTableName VELK_EARLY_INIT = "status_log";
const std::string kOcHistoryDbTableName VELK_EARLY_INIT = "output_control_history";
// The prefix gives no hint of the value here: kOrHistoryDb goes with "ovgr_rpr_history", while the
// similar kOcHistoryDb above goes with "output_control_history". One letter separates the two
// constants, and a mix-up compiles.
const std::string kOrHistoryDbTableName VELK_EARLY_INIT = "ovgr_rpr_history";
const std::string kEchonetDeviceLogDbTableName VELK_EARLY_INIT = "read_echonet_device_log";
const std::string kCalendarThresholdDbTableName VELK_EARLY_INIT = "calendar_threshold";
const std::string kCombinedPowerDbTableName VELK_EARLY_INIT = "combined_power_history";
// "nod_count" is the beginning of "nod_count_history". A search for a table by prefix or substring
// finds both, so test the whole name when checking which tables exist.
const std::string kNodCountDbTableName VELK_EARLY_INIT = "nod_count";
const std::string kNodCountHistoryDbTableName VELK_EARLY_INIT = "nod_count_history";
const std::string kEchonetDeviceLogDbColumnClassCode VELK_EARLY_INIT = "classCode";
// Spelled "manufactureCode" as a column, while the device definitions use
// "lggrdev:ManufacturerCode" with an r before Code. The two are not interchangeable even after the
// prefix is removed and the case is ignored.
const std::string kEchonetDeviceLogDbColumnManufactureCode VELK_EARLY_INIT = "manufactureCode";
const std::string kEchonetDeviceLogDbColumnSerialNumber VELK_EARLY_INIT = "serialNumber";
const std::string kEchonetDeviceLogDbColumnEpc VELK_EARLY_INIT = "epc";
const std::string kEchonetDeviceLogDbColumnValue VELK_EARLY_INIT = "value";
const std::string kEchonetDeviceLogDbColumnTime VELK_EARLY_INIT = "time";
// Levels are text because some of them are not numbers: std::stoi("2") works, but std::stoi("R2")
// throws std::invalid_argument. Compare them as whole strings, since a test for a leading "R"
// accepts R, R1, R2, R7, R8 and R9 alike.
const std::string kErrorLevel1 VELK_EARLY_INIT = "1";
const std::string kErrorLevel2 VELK_EARLY_INIT = "2";
const std::string kErrorLevel3 VELK_EARLY_INIT = "3";
// The levels 1, 2, 7, 8 and 9 have a partner with R in front, but 3 has none. Building the partner
// by joining kErrorLevelR and a level is therefore not general: for "3" it gives "R3", which
// equals no constant here. Plain "R" and "S" have no digit at all.
const std::string kErrorLevelR VELK_EARLY_INIT = "R";
const std::string kErrorLevelR1 VELK_EARLY_INIT = "R1";
const std::string kErrorLevelR2 VELK_EARLY_INIT = "R2";
const std::string kErrorLevelS VELK_EARLY_INIT = "S";
const std::string kErrorLevel7 VELK_EARLY_INIT = "7";
const std::string kErrorLevelR7 VELK_EARLY_INIT = "R7";
const std::string kErrorLevel8 VELK_EARLY_INIT = "8";
const std::string kErrorLevelR8 VELK_EARLY_INIT = "R8";
const std::string kErrorLevel9 VELK_EARLY_INIT = "9";
const std::string kErrorLevelR9 VELK_EARLY_INIT = "R9";
// The value is the short form "anlg1", not "analog1", and it is the only level here that is longer
// than two characters. A buffer or column sized for the others would cut it to "an".
const std::string kErrorLevelAnalog1 VELK_EARLY_INIT = "anlg1";
// Two characters, carriage return then line feed, so code that strips or skips a line end has to
// advance by size(), which is 2, and not by one. Write it to streams opened in binary mode where
// the platform translates line feeds; on Windows a text-mode stream would turn it into CR CR LF.
const std::string kCrLf VELK_EARLY_INIT = "\r\n";
// The schedule and daily history groups have the same three column names, so rows can be copied
// between such tables column by column. They still have separate constants, and a change to one
// set leaves the other as it was.
const std::string kOcScheduleDbColumnTime VELK_EARLY_INIT = "time";
const std::string kOcScheduleDbColumnControlRate VELK_EARLY_INIT = "controlRate";
const std::string kOcScheduleDbColumnSent VELK_EARLY_INIT = "sent";
const std::string kOcDailyHistoryDbColumnTime VELK_EARLY_INIT = "time";
const std::string kOcDailyHistoryDbColumnControlRate VELK_EARLY_INIT = "controlRate";
const std::string kOcDailyHistoryDbColumnSent VELK_EARLY_INIT = "sent";
const std::string kOcScheduleInfoDbColumnPlantId VELK_EARLY_INIT = "plantId";
const std::string kOcScheduleInfoDbColumnLastUpdateTime VELK_EARLY_INIT = "lastUpdateTime";
const std::string kOcScheduleInfoDbColumnNextUpdateTime VELK_EARLY_INIT = "nextUpdateTime";
// This column and the next are worded alike but are separate: "fixedScheduleUpdateFlag" and
// "isNeedUpdateFixedSchedule". Exchanging them still gives a valid statement, so the database
// reports no error and the wrong state is read or written.
const std::string kOcScheduleInfoDbColumnFixedScheduleUpdateFlag VELK_EARLY_INIT =
    "fixedScheduleUpdateFlag";
const std::string kOcScheduleInfoDbColumnIsNeedUpdateFixedSchedule VELK_EARLY_INIT =
    "isNeedUpdateFixedSchedule";
// Only "value" sets this group apart from the schedule groups, which have "controlRate" between
// "time" and "sent". "value" is also a column of the measurement and device logs, so in a join it
// has to be qualified with the table name or the reference is ambiguous.
const std::string kCombinedPowerDbColumnTime VELK_EARLY_INIT = "time";
const std::string kCombinedPowerDbColumnValue VELK_EARLY_INIT = "value";
const std::string kCombinedPowerDbColumnSent VELK_EARLY_INIT = "sent";
// The two count groups differ in shape: "nod_count" goes by "date" and has a "sent" column, while
// the history goes by "time" and has no "sent" constant. A query that filters on unsent rows
// cannot simply be pointed at the history table.
const std::string kNodCountDbColumnDate VELK_EARLY_INIT = "date";
const std::string kNodCountDbColumnCount VELK_EARLY_INIT = "count";
const std::string kNodCountDbColumnSent VELK_EARLY_INIT = "sent";
const std::string kNodCountHistoryDbColumnTime VELK_EARLY_INIT = "time";
const std::string kNodCountHistoryDbColumnCount VELK_EARLY_INIT = "count";
// The threshold and its unit are separate columns, so the number alone is incomplete. Read and
// write both together, or a row can pair a new threshold with the unit of the old one.
const std::string kCalendarThresholdDbColumnDate VELK_EARLY_INIT = "date";
const std::string kCalendarThresholdDbColumnThreshold VELK_EARLY_INIT = "threshold";
const std::string kCalendarThresholdDbColumnUnit VELK_EARLY_INIT = "unit";
// In this group the text after kCommandName is the command itself, apart from the capitals of TCP
// and OM. Match the whole name: "Restart" is also the beginning of "RestartPcs", so a prefix test
// on the shorter name would pick the wrong command.
const std::string kCommandNameRestart VELK_EARLY_INIT = "Restart";
const std::string kCommandNameRestartPcs VELK_EARLY_INIT = "RestartPcs";
const std::string kCommandNameReceiveConfig VELK_EARLY_INIT = "ReceiveConfig";
// "SendConfig" is the beginning of "SendConfigReadForLogger" too. If commands are ever told apart
// by their beginning, the longer name has to be tried first; an equality test has no such order to
// keep.
const std::string kCommandNameSendConfig VELK_EARLY_INIT = "SendConfig";
const std::string kCommandNameGetMeasurementData VELK_EARLY_INIT = "GetMeasurementData";
// This name and the next differ only by the "All" before "Data". Neither is a prefix of the other,
// but they are easy to exchange in a table of handlers, and the compiler cannot tell since both
// are plain strings.
const std::string kCommandNameGetLatestMeasurementData VELK_EARLY_INIT = "GetLatestMeasurementData";
const std::string kCommandNameGetLatestMeasurementAllData VELK_EARLY_INIT =
    "GetLatestMeasurementAllData";
const std::string kCommandNameGetLatestAnalogData VELK_EARLY_INIT = "GetLatestAnalogData";
const std::string kCommandNameGetLatestContactInputState VELK_EARLY_INIT =
    "GetLatestContactInputState";
const std::string kCommandNameSendDeviceCommand VELK_EARLY_INIT = "SendDeviceCommand";
const std::string kCommandNameUpdateLogger VELK_EARLY_INIT = "UpdateLogger";
const std::string kCommandNameSaveFile VELK_EARLY_INIT = "SaveFile";
const std::string kCommandNameUploadFile VELK_EARLY_INIT = "UploadFile";
const std::string kCommandNameUploadNormalLog VELK_EARLY_INIT = "UploadNormalLog";
const std::string kCommandNameNetworkReset VELK_EARLY_INIT = "NetworkReset";
const std::string kCommandNameUpdateDeviceConfig VELK_EARLY_INIT = "UpdateDeviceConfig";
// "GetDeviceConfigList" exists with and without the "ForLogger" ending, and both are constants of
// this table. Cutting the ending off to share a handler would merge two commands that are named
// apart, so do that only where both are meant to act alike.
const std::string kCommandNameGetDeviceConfigList VELK_EARLY_INIT = "GetDeviceConfigList";
const std::string kCommandNameCalendarUpdateCommand VELK_EARLY_INIT = "CalendarUpdateCommand";
const std::string kCommandNameGetControlRateTotalOutput VELK_EARLY_INIT =
    "GetControlRateTotalOutput";
const std::string kCommandNameGetContactInputHistory VELK_EARLY_INIT = "GetContactInputHistory";
// Start and stop are two commands, not one command with a flag. A handler table has to list both,
// because a start with no matching stop entry leaves the second name unrecognised.
const std::string kCommandNameLoggingStartForLogger VELK_EARLY_INIT = "LoggingStartForLogger";
const std::string kCommandNameLoggingStopForLogger VELK_EARLY_INIT = "LoggingStopForLogger";
const std::string kCommandNameUpdateApkForLogger VELK_EARLY_INIT = "UpdateApkForLogger";
// This pair ends in "Start" and "End", the logging pair above uses "Start" and "Stop", and the
// configuration pair near the end of the group uses "Start" and "Finish". The closing name
// therefore cannot be formed from the opening one by a common rule; use the constants.
const std::string kCommandNameSettingEditStartForLogger VELK_EARLY_INIT =
    "SettingEditStartForLogger";
const std::string kCommandNameSettingEditEndForLogger VELK_EARLY_INIT = "SettingEditEndForLogger";
const std::string kCommandNameDeviceComConfirmForLogger VELK_EARLY_INIT =
    "DeviceComConfirmForLogger";
const std::string kCommandNameSetDateForLogger VELK_EARLY_INIT = "SetDateForLogger";
const std::string kCommandNameSendConfigReadForLogger VELK_EARLY_INIT = "SendConfigReadForLogger";
const std::string kCommandNameDeviceChangeForLogger VELK_EARLY_INIT = "DeviceChangeForLogger";
const std::string kCommandNameAddDeviceForLogger VELK_EARLY_INIT = "AddDeviceForLogger";
// Three names begin with "UpdateDevice" or "GetDeviceConfig" and go on differently, for example
// "UpdateDeviceForLogger" and "UpdateDeviceConfig". The second is not a longer form of the first,
// so dropping "ForLogger" from one does not give the other.
const std::string kCommandNameUpdateDeviceForLogger VELK_EARLY_INIT = "UpdateDeviceForLogger";
const std::string kCommandNameRestoreConfigForLogger VELK_EARLY_INIT = "RestoreConfigForLogger";
const std::string kCommandNameGetLoggerStateForLogger VELK_EARLY_INIT = "GetLoggerStateForLogger";
const std::string kCommandNameGetEditStateForLogger VELK_EARLY_INIT = "GetEditStateForLogger";
const std::string kCommandNameGetDeviceSerialForLogger VELK_EARLY_INIT = "GetDeviceSerialForLogger";
const std::string kCommandNameGetDeviceConnectionInfoForLogger VELK_EARLY_INIT =
    "GetDeviceConnectionInfoForLogger";
// The list command and the command for a single configuration differ by "List" in the middle:
// "GetDeviceConfigListForLogger" and "GetDeviceConfigForLogger". A reply handler keyed by the
// wrong one would still find an entry, so check the shape of the data too when adding one.
const std::string kCommandNameGetDeviceConfigListForLogger VELK_EARLY_INIT =
    "GetDeviceConfigListForLogger";
const std::string kCommandNameGetDeviceConfigForLogger VELK_EARLY_INIT = "GetDeviceConfigForLogger";
const std::string kCommandNameDeleteDeviceConfigForLogger VELK_EARLY_INIT =
    "DeleteDeviceConfigForLogger";
const std::string kCommandNameGetDeviceCommunicationState VELK_EARLY_INIT =
    "GetDeviceCommunicationState";
const std::string kCommandNameWriteToEchonetDevice VELK_EARLY_INIT = "WriteToEchonetDevice";
const std::string kCommandNameReadFromEchonetDevice VELK_EARLY_INIT = "ReadFromEchonetDevice";
const std::string kCommandNameResetStorageBattery VELK_EARLY_INIT = "ResetStorageBattery";
// A second constant further down has "Single" before the final "Command". The texts share
// everything up to "Setting", so a comparison limited to the first characters, such as strncmp
// with a short length, cannot separate them.
const std::string kCommandNameSendDevicePurchaseMeterSettingCommand VELK_EARLY_INIT =
    "SendDevicePurchaseMeterSettingCommand";
const std::string kCommandNameControlPcsCollectively VELK_EARLY_INIT = "ControlPcsCollectively";
const std::string kCommandNameOutputControlPlantIdCheckForLogger VELK_EARLY_INIT =
    "OutputControlPlantIdCheckForLogger";
const std::string kCommandNameUpdateFixedScheduleForLogger VELK_EARLY_INIT =
    "UpdateFixedScheduleForLogger";
const std::string kCommandNameUpdateOutputControlScheduleForLogger VELK_EARLY_INIT =
    "UpdateOutputControlScheduleForLogger";
const std::string kCommandNameEditOutputControlParameter VELK_EARLY_INIT =
    "EditOutputControlParameter";
const std::string kCommandNameTransferOutputControlSchedule VELK_EARLY_INIT =
    "TransferOutputControlSchedule";
// The value has "TCP" in capitals although the constant says Tcp; the same holds for the two other
// TCP commands below. Text derived from the constant's name, "SendTcpCommand", would not match, so
// copy the value when testing by hand.
const std::string kCommandNameSendTcpCommand VELK_EARLY_INIT = "SendTCPCommand";
const std::string kCommandNameStopVelkoLogger VELK_EARLY_INIT = "StopVelkoLogger";
const std::string kCommandNameReleaseOutputFluctuationSuppressionStopState VELK_EARLY_INIT =
    "ReleaseOutputFluctuationSuppressionStopState";
// Separate from "Restart" at the head of the group: this text merely contains that word. A
// substring search for "Restart" finds this command and "RestartPcs" as well.
const std::string kCommandNameSendRestartCommand VELK_EARLY_INIT = "SendRestartCommand";
const std::string kCommandNameSendTcpDeviceCommand VELK_EARLY_INIT = "SendTCPDeviceCommand";
const std::string kCommandNameSendTcpRegisterCommand VELK_EARLY_INIT = "SendTCPRegisterCommand";
const std::string kCommandNameSendDevicePurchaseMeterSettingSingleCommand VELK_EARLY_INIT =
    "SendDevicePurchaseMeterSettingSingleCommand";
const std::string kCommandNameAlertMailSendForLogger VELK_EARLY_INIT = "AlertMailSendForLogger";
const std::string kCommandNameStartConfig VELK_EARLY_INIT = "StartConfig";
const std::string kCommandNameFinishConfig VELK_EARLY_INIT = "FinishConfig";
// Ends in "OM" in capitals, like the next command. "ControlPcsCollectively" is also a command of
// its own, so the ending is what separates it from "ControlPcsCollectivelyForOM", and a prefix
// test would confuse them.
const std::string kCommandNameGetPcsBulkControlDisplayDataForOm VELK_EARLY_INIT =
    "GetPcsBulkControlDisplayDataForOM";
const std::string kCommandNameControlPcsCollectivelyForOm VELK_EARLY_INIT =
    "ControlPcsCollectivelyForOM";
// These codes are hexadecimal text with the "0x" in front, and their width counts: 260 is 104 in
// hexadecimal, but only "0x000104" with six digits equals this constant. Formatting a number for
// comparison has to add the prefix and the leading zeros.
const std::string kEchonetCode000104 VELK_EARLY_INIT = "0x000104";
// The class code alone, without the class group that ECHONET Lite puts before it. The hexadecimal
// digit is a capital, so "0x7d" is a different string. For a number use base 16:
// std::stoul("0x7D", nullptr, 16) gives 125, while the default base 10 stops at the x and gives 0.
const std::string kEchonetCodeClassStorageBattery VELK_EARLY_INIT = "0x7D";
const std::string kEchonetCodeClassHouseholdSolar VELK_EARLY_INIT = "0x79";
// Names of whole blocks of the settings, while the groups that follow name the keys to look for
// inside a block. Look up the block first: short keys such as "no" or "type" recur in several
// groups and say nothing by themselves.
const std::string kSystemSettingBlockGeneral VELK_EARLY_INIT = "general";
const std::string kSystemSettingBlockDeviceList VELK_EARLY_INIT = "deviceList";
const std::string kSystemSettingBlockContactList VELK_EARLY_INIT = "contactList";
const std::string kSystemSettingBlockChannelList VELK_EARLY_INIT = "channelList";
const std::string kSystemSettingBlockAlert VELK_EARLY_INIT = "alert";
const std::string kChannelKeyChannel VELK_EARLY_INIT = "channel";
// The key "no" stands here for the channel and again below under kChannelKeyAddressNo. The text
// cannot tell them apart; only the element being read does. A search through all descendants
// instead of direct children could return the number of an address in place of that of the
// channel.
const std::string kChannelKeyChannelNo VELK_EARLY_INIT = "no";
const std::string kChannelKeyBaudRate VELK_EARLY_INIT = "baudRate";
const std::string kChannelKeyReceptionInterval VELK_EARLY_INIT = "receptionInterval";
const std::string kChannelKeyIpAddressSubnetAddress VELK_EARLY_INIT = "ipAddressSubnetAddress";
const std::string kChannelKeyAddressList VELK_EARLY_INIT = "addressList";
const std::string kChannelKeyAddressNo VELK_EARLY_INIT = "no";
const std::string kChannelKeyAddress VELK_EARLY_INIT = "address";
const std::string kChannelKeyDeviceId VELK_EARLY_INIT = "deviceId";
const std::string kChannelKeyDeviceName VELK_EARLY_INIT = "deviceName";
// This key and the next are in snake case among camel-case neighbours. Lookups by exact text need
// the underscores, so "enableMeasurementTime" would be treated as absent.
const std::string kChannelKeyEnableMeasurementTime VELK_EARLY_INIT = "enable_measurement_time";
const std::string kChannelKeyEnableErrorTime VELK_EARLY_INIT = "enable_error_time";
const std::string kChannelKeyModbusAddress VELK_EARLY_INIT = "modbusAddress";
const std::string kChannelKeyErrorWaitingTime VELK_EARLY_INIT = "errorWaitingTime";
const std::string kChannelKeyIpAddressHostAddress VELK_EARLY_INIT = "ipAddressHostAddress";
const std::string kChannelKeyUnitId VELK_EARLY_INIT = "unitId";
const std::string kDeviceEntryKeyType VELK_EARLY_INIT = "type";
const std::string kDeviceEntryKeySubtype VELK_EARLY_INIT = "subtype";
const std::string kDeviceEntryKeyManufacturer VELK_EARLY_INIT = "manufacturer";
const std::string kDeviceEntryKeyModel VELK_EARLY_INIT = "model";
const std::string kDeviceEntryKeyModelVersion VELK_EARLY_INIT = "modelVersion";
const std::string kDeviceEntryKeyDeviceSettingFile VELK_EARLY_INIT = "deviceSettingFile";
// Written "databit" and "stopbit" here, in lower case and in the singular. The device definitions
// say "lggrdev:DataBits" and "lggrdev:StopBits", so a value carried from a definition into an
// entry needs its key mapped, not just its prefix removed.
const std::string kDeviceEntryKeyDatabit VELK_EARLY_INIT = "databit";
const std::string kDeviceEntryKeyStopbit VELK_EARLY_INIT = "stopbit";
const std::string kDeviceEntryKeyParity VELK_EARLY_INIT = "parity";
// The interval and its unit are two keys. A change to the number without a look at
// "comIntervalUnit" can alter the real interval by the ratio between two units, so keep the pair
// together when editing or copying an entry.
const std::string kDeviceEntryKeyComInterval VELK_EARLY_INIT = "comInterval";
const std::string kDeviceEntryKeyComIntervalUnit VELK_EARLY_INIT = "comIntervalUnit";
const std::string kDeviceEntryKeyIgnoreMeasurementList VELK_EARLY_INIT = "ignoreMeasurementList";
const std::string kDeviceEntryKeyApplyPowerRatioList VELK_EARLY_INIT = "applyPowerRatioList";
const std::string kDeviceEntryKeySelfConsumptionControlEnabled VELK_EARLY_INIT =
    "selfConsumptionControlEnabled";
const std::string kDeviceEntryKeyComEnabled VELK_EARLY_INIT = "comEnabled";
const std::string kGeneralKeyIdentificationNumber VELK_EARLY_INIT = "identificationNumber";
const std::string kGeneralKeyLoggerIp VELK_EARLY_INIT = "loggerIp";
const std::string kGeneralKeyLoggerDefaultGw VELK_EARLY_INIT = "loggerDefaultGw";
// "serverUrl" and "outputScheduleInformationServerUrl" below are separate settings. The longer one
// ends in "ServerUrl" with a capital S, so a case-sensitive search for "serverUrl" does not find
// it, while a search that ignores case finds both.
const std::string kGeneralKeyServerUrl VELK_EARLY_INIT = "serverUrl";
const std::string kGeneralKeyCloudCooperation VELK_EARLY_INIT = "cloudCooperation";
const std::string kGeneralKeyPvStartupDate VELK_EARLY_INIT = "pvStartupDate";
const std::string kGeneralKeyOutputControlPlantId VELK_EARLY_INIT = "outputControlPlantId";
const std::string kGeneralKeyOutputControlStandAlone VELK_EARLY_INIT = "outputControlStandAlone";
// The value ends in "forOC" with a small f and a capital C, and the constant's name ends in forOc.
// Neither plain camel case nor the name gives the right text.
const std::string kGeneralKeyStepControlforOc VELK_EARLY_INIT = "stepControlforOC";
const std::string kGeneralKeyOutputScheduleInformationServerUrl VELK_EARLY_INIT =
    "outputScheduleInformationServerUrl";
const std::string kGeneralKeyFacilityCertifiedCapacity VELK_EARLY_INIT =
    "facilityCertifiedCapacity";
const std::string kGeneralKeyElectricitySalesType VELK_EARLY_INIT = "electricitySalesType";
const std::string kGeneralKeyOutputControlElectricityMeter VELK_EARLY_INIT =
    "outputControlElectricityMeter";
const std::string kGeneralKeyUseMqtt VELK_EARLY_INIT = "useMqtt";
const std::string kGeneralKeySystem VELK_EARLY_INIT = "system";
// The two valid times have their own keys at this level, and "validTime" appears again as a period
// key below. The bare form is not a substitute: it equals neither "errorValidTime" nor
// "measurementValidTime".
const std::string kGeneralKeyErrorValidTime VELK_EARLY_INIT = "errorValidTime";
const std::string kGeneralKeyMeasurementValidTime VELK_EARLY_INIT = "measurementValidTime";
// Each of these five names a block of settings with keys of its own. Several of the blocks reuse
// plain key names such as "enabled" and "hysteresis", so values have to be read relative to their
// block; a flat map of all keys would let one block overwrite another.
const std::string kGeneralControlBlockSelfConsumptionControl VELK_EARLY_INIT =
    "selfConsumptionControl";
const std::string kGeneralControlBlockOutputFluctuationSuppression VELK_EARLY_INIT =
    "outputFluctuationSuppression";
const std::string kGeneralControlBlockFrequencyContainmentReserve VELK_EARLY_INIT =
    "frequencyContainmentReserve";
const std::string kGeneralControlBlockBatteryMode VELK_EARLY_INIT = "batteryMode";
const std::string kGeneralControlBlockPurchaseMeterControl VELK_EARLY_INIT = "purchaseMeterControl";
// The start and end here are single keys, "startTime" and "endTime". The kOfsKey group splits each
// into an hour and a minute, so code for one form cannot read the other without converting.
const std::string kPeriodKeySummaryPeriod VELK_EARLY_INIT = "summaryPeriod";
const std::string kPeriodKeyValidTime VELK_EARLY_INIT = "validTime";
const std::string kPeriodKeyMonth VELK_EARLY_INIT = "month";
const std::string kPeriodKeyStartTime VELK_EARLY_INIT = "startTime";
const std::string kPeriodKeyEndTime VELK_EARLY_INIT = "endTime";
// Six key groups have an "enabled" key, this one included. The constants are separate so that each
// block can change its own spelling; take the one from the group being read even though another
// would compile and match today.
const std::string kPeriodKeyEnabled VELK_EARLY_INIT = "enabled";
const std::string kSelfConsumptionKeyPurchaseMeter VELK_EARLY_INIT = "purchaseMeter";
const std::string kSelfConsumptionKeyPurchaseMeterList VELK_EARLY_INIT = "purchaseMeterList";
const std::string kSelfConsumptionKeyNo VELK_EARLY_INIT = "no";
const std::string kSelfConsumptionKeyPurchaseMeterInterval VELK_EARLY_INIT =
    "purchaseMeterInterval";
// Maximum and minimum each have a unit key of their own, so the two limits may be given in
// different units. Bring both to one unit before comparing or subtracting them; with 1 kW and 500
// W the raw numbers would put the larger limit below the smaller.
const std::string kSelfConsumptionKeyPowerValueMax VELK_EARLY_INIT = "powerValueMax";
const std::string kSelfConsumptionKeyPowerValueMaxUnit VELK_EARLY_INIT = "powerValueMaxUnit";
const std::string kSelfConsumptionKeyPowerValueMin VELK_EARLY_INIT = "powerValueMin";
const std::string kSelfConsumptionKeyPowerValueMinUnit VELK_EARLY_INIT = "powerValueMinUnit";
// The same four endings return as "analogVt1" and so on in the kOfsKey group and as "deviceVt1"
// and so on for electricity meters. The prefix is part of the key, so code shared between the
// groups has to be given the key names.
const std::string kSelfConsumptionKeyVt1 VELK_EARLY_INIT = "vt1";
const std::string kSelfConsumptionKeyVt2 VELK_EARLY_INIT = "vt2";
const std::string kSelfConsumptionKeyCt1 VELK_EARLY_INIT = "ct1";
const std::string kSelfConsumptionKeyCt2 VELK_EARLY_INIT = "ct2";
const std::string kSelfConsumptionKeyConsumptionMeter VELK_EARLY_INIT = "consumptionMeter";
const std::string kSelfConsumptionKeyThreshold VELK_EARLY_INIT = "threshold";
const std::string kSelfConsumptionKeyThresholdUnit VELK_EARLY_INIT = "thresholdUnit";
const std::string kSelfConsumptionKeyTargetPhasePower VELK_EARLY_INIT = "targetPhasePower";
// The threshold value and the key that begins with "use" are two entries. Finding a number under
// "particularThreshold" does not by itself say what the other entry holds, so read both before
// deciding which threshold counts.
const std::string kSelfConsumptionKeyParticularThreshold VELK_EARLY_INIT = "particularThreshold";
const std::string kSelfConsumptionKeyUseParticularThreshold VELK_EARLY_INIT =
    "useParticularThreshold";
const std::string kSelfConsumptionKeyHysteresis VELK_EARLY_INIT = "hysteresis";
const std::string kSelfConsumptionKeyRaiseRate VELK_EARLY_INIT = "raiseRate";
const std::string kSelfConsumptionKeyLoweringRate VELK_EARLY_INIT = "loweringRate";
const std::string kSelfConsumptionKeyUprThreshold VELK_EARLY_INIT = "uprThreshold";
const std::string kSelfConsumptionKeyUprThresholdUnit VELK_EARLY_INIT = "uprThresholdUnit";
const std::string kSelfConsumptionKeyKp VELK_EARLY_INIT = "kp";
const std::string kSelfConsumptionKeyKd VELK_EARLY_INIT = "kd";
const std::string kSelfConsumptionKeyBroadcast VELK_EARLY_INIT = "broadcast";
const std::string kSelfConsumptionKeyBroadcastInterval VELK_EARLY_INIT = "broadcastInterval";
const std::string kSelfConsumptionKeyStep VELK_EARLY_INIT = "step";
// Both responses have separate unit keys, like the power limits above. Up and down therefore
// cannot share one conversion factor unless their units have been compared first.
const std::string kSelfConsumptionKeyResponseUp VELK_EARLY_INIT = "responseUp";
const std::string kSelfConsumptionKeyResponseUpUnit VELK_EARLY_INIT = "responseUpUnit";
const std::string kSelfConsumptionKeyResponseDown VELK_EARLY_INIT = "responseDown";
const std::string kSelfConsumptionKeyResponseDownUnit VELK_EARLY_INIT = "responseDownUnit";
// The three analog limit keys have exactly the same text in the kOfsKey group. The later frequency
// and battery groups put their block name in front instead, as in "batteryModeAnalogUpperLimit",
// so one reader for all four needs the key names passed in.
const std::string kSelfConsumptionKeyAnalogUpperLimit VELK_EARLY_INIT = "analogUpperLimit";
const std::string kSelfConsumptionKeyAnalogLowerLimit VELK_EARLY_INIT = "analogLowerLimit";
const std::string kSelfConsumptionKeyAnalogLimitOverTime VELK_EARLY_INIT = "analogLimitOverTime";
const std::string kSelfConsumptionKeyUprControlBehavior VELK_EARLY_INIT = "uprControlBehavior";
const std::string kSelfConsumptionKeyCalendarThresholdDays VELK_EARLY_INIT =
    "calendarThresholdDays";
const std::string kOfsKeyEnabled VELK_EARLY_INIT = "enabled";
const std::string kOfsKeyOcBehavior VELK_EARLY_INIT = "ocBehavior";
const std::string kOfsKeyCofSpec VELK_EARLY_INIT = "cofSpec";
const std::string kOfsKeyNodMax VELK_EARLY_INIT = "nodMax";
// A time of day takes two entries: 07:30 is an hour of 7 and a minute of 30. Compare the combined
// value, 7 * 60 + 30 = 450 minutes, because comparing hours and minutes separately goes wrong:
// 08:10 is later than 07:30 although its minute is smaller.
const std::string kOfsKeyStartHour VELK_EARLY_INIT = "startHour";
const std::string kOfsKeyStartMinute VELK_EARLY_INIT = "startMinute";
const std::string kOfsKeyEndHour VELK_EARLY_INIT = "endHour";
const std::string kOfsKeyEndMinute VELK_EARLY_INIT = "endMinute";
const std::string kOfsKeyPvpcsBehavior VELK_EARLY_INIT = "pvpcsBehavior";
const std::string kOfsKeyBatteryBehavior VELK_EARLY_INIT = "batteryBehavior";
const std::string kOfsKeyOfsMaxRate VELK_EARLY_INIT = "ofsMaxRate";
const std::string kOfsKeyOfsMinRate VELK_EARLY_INIT = "ofsMinRate";
// The maximum is written "Maxrate" with a small r and the minimum below "MinRate" with a capital
// one. The match is by exact text, so do not form one key from the other by replacing Max with
// Min.
const std::string kOfsKeyOfsThresholdMaxrate VELK_EARLY_INIT = "ofsThresholdMaxrate";
const std::string kOfsKeyOfsThresholdMinRate VELK_EARLY_INIT = "ofsThresholdMinRate";
const std::string kOfsKeyInvMarge VELK_EARLY_INIT = "invMarge";
const std::string kOfsKeyInvMargeNight VELK_EARLY_INIT = "invMargeNight";
const std::string kOfsKeyBatStopTime VELK_EARLY_INIT = "batStopTime";
const std::string kOfsKeyBatteryRatedOutput VELK_EARLY_INIT = "batteryRatedOutput";
const std::string kOfsKeyInhibitionRatio VELK_EARLY_INIT = "inhibitionRatio";
const std::string kOfsKeyAnalogPowerValueMin VELK_EARLY_INIT = "analogPowerValueMin";
const std::string kOfsKeyAnalogPowerValueMax VELK_EARLY_INIT = "analogPowerValueMax";
// One unit key serves both the minimum and the maximum above, unlike the self-consumption group
// with a unit for each. Changing the unit therefore means converting both numbers in the same
// edit.
const std::string kOfsKeyAnalogPowerValueUnit VELK_EARLY_INIT = "analogPowerValueUnit";
const std::string kOfsKeyAnalogVt1 VELK_EARLY_INIT = "analogVt1";
const std::string kOfsKeyAnalogVt2 VELK_EARLY_INIT = "analogVt2";
const std::string kOfsKeyAnalogCt1 VELK_EARLY_INIT = "analogCt1";
const std::string kOfsKeyAnalogCt2 VELK_EARLY_INIT = "analogCt2";
const std::string kOfsKeyAnalogUpperLimit VELK_EARLY_INIT = "analogUpperLimit";
const std::string kOfsKeyAnalogLowerLimit VELK_EARLY_INIT = "analogLowerLimit";
const std::string kOfsKeyAnalogLimitOverTime VELK_EARLY_INIT = "analogLimitOverTime";
const std::string kOfsKeyPowerMinTargetValue VELK_EARLY_INIT = "powerMinTargetValue";
const std::string kOfsKeyPvpcsPowerValue VELK_EARLY_INIT = "pvpcsPowerValue";
const std::string kOfsKeyGridMinPowerValue VELK_EARLY_INIT = "gridMinPowerValue";
// The same text as kSelfConsumptionKeyHysteresis. The two belong to different blocks, so a value
// found under one says nothing about the other.
const std::string kOfsKeyHysteresis VELK_EARLY_INIT = "hysteresis";
const std::string kFcrKeyEnabled VELK_EARLY_INIT = "enabled";
// Apart from "enabled", the keys of this group repeat the whole block name in front. Removing that
// prefix to share code with other groups leaves a capital first letter:
// "frequencyContainmentReserveAnalogUpperLimit" becomes "AnalogUpperLimit", which still differs
// from "analogUpperLimit".
const std::string kFcrKeyFrequencyContainmentReserveMeter VELK_EARLY_INIT =
    "frequencyContainmentReserveMeter";
// Minimum and maximum of the range are independent entries, so nothing in the keys keeps them in
// order. Check that the minimum is not above the maximum before using them as bounds; std::clamp,
// for one, is undefined for reversed bounds.
const std::string kFcrKeyFrequencyContainmentReserveRangeMin VELK_EARLY_INIT =
    "frequencyContainmentReserveRangeMin";
const std::string kFcrKeyFrequencyContainmentReserveRangeMax VELK_EARLY_INIT =
    "frequencyContainmentReserveRangeMax";
const std::string kFcrKeyFrequencyContainmentReserveGridFrequency VELK_EARLY_INIT =
    "frequencyContainmentReserveGridFrequency";
const std::string kFcrKeyFrequencyContainmentReserveDroopRate VELK_EARLY_INIT =
    "frequencyContainmentReserveDroopRate";
const std::string kFcrKeyFrequencyContainmentReserveAbnormalThreshold VELK_EARLY_INIT =
    "frequencyContainmentReserveAbnormalThreshold";
const std::string kFcrKeyFrequencyContainmentReserveAnalogUpperLimit VELK_EARLY_INIT =
    "frequencyContainmentReserveAnalogUpperLimit";
const std::string kFcrKeyFrequencyContainmentReserveAnalogLowerLimit VELK_EARLY_INIT =
    "frequencyContainmentReserveAnalogLowerLimit";
const std::string kFcrKeyFrequencyContainmentReserveAnalogLimitOverTime VELK_EARLY_INIT =
    "frequencyContainmentReserveAnalogLimitOverTime";
// A second meter key beside "frequencyContainmentReserveMeter" at the head of the group. They
// differ by the words "MeasuringPower" before "Meter", so a mix-up reads a real setting and gives
// no lookup error.
const std::string kFcrKeyFrequencyContainmentReserveMeasuringPowerMeter VELK_EARLY_INIT =
    "frequencyContainmentReserveMeasuringPowerMeter";
const std::string kBatteryModeKeyEnabled VELK_EARLY_INIT = "enabled";
const std::string kBatteryModeKeyBatteryModeAnalogUpperLimit VELK_EARLY_INIT =
    "batteryModeAnalogUpperLimit";
const std::string kBatteryModeKeyBatteryModeAnalogLowerLimit VELK_EARLY_INIT =
    "batteryModeAnalogLowerLimit";
const std::string kBatteryModeKeyBatteryModeAnalogLimitOverTime VELK_EARLY_INIT =
    "batteryModeAnalogLimitOverTime";
const std::string kBatteryModeKeyBatteryModeBatteryRatedOutput VELK_EARLY_INIT =
    "batteryModeBatteryRatedOutput";
const std::string kBatteryModeKeyBatteryModeInhibitionRatio VELK_EARLY_INIT =
    "batteryModeInhibitionRatio";
// The raise and lowering keys are separate, so the two directions can be set to different rates.
// Code that limits a change has to choose the key by the sign of the difference between target and
// present value.
const std::string kBatteryModeKeyBatteryModeChargeDischargeRaiseRate VELK_EARLY_INIT =
    "batteryModeChargeDischargeRaiseRate";
const std::string kBatteryModeKeyBatteryModeChargeDischargeLoweringRate VELK_EARLY_INIT =
    "batteryModeChargeDischargeLoweringRate";
const std::string kBatteryModeKeyBatteryModeDischargeThreshold VELK_EARLY_INIT =
    "batteryModeDischargeThreshold";
const std::string kBatteryModeKeyBatteryModeChargeThreshold VELK_EARLY_INIT =
    "batteryModeChargeThreshold";
const std::string kBatteryModeKeyBatteryModePowerOutageMode VELK_EARLY_INIT =
    "batteryModePowerOutageMode";
// The value has "PV" in capitals while the constant says Pv; the stop and restart keys below
// follow the same spelling. A key generated from the constant's name would not be found.
const std::string kBatteryModeKeyBatteryModePvSetting VELK_EARLY_INIT = "batteryModePVSetting";
const std::string kBatteryModeKeyBatteryModeContactDetectionNo VELK_EARLY_INIT =
    "batteryModeContactDetectionNo";
// The stop and restart levels are two keys, which allows a gap between them. With both set to the
// same number, a reading that moves around it could switch back and forth, so keep them apart when
// choosing values.
const std::string kBatteryModeKeyBatteryModePvStopInitiationSoc VELK_EARLY_INIT =
    "batteryModePVStopInitiationSoc";
const std::string kBatteryModeKeyBatteryModePvChargeRestartSoc VELK_EARLY_INIT =
    "batteryModePVChargeRestartSoc";
const std::string kPurchaseMeterControlKeyEnabled VELK_EARLY_INIT = "enabled";
// This group uses plain key names without the block name in front, unlike the frequency and
// battery groups above. The keys have meaning only relative to their block.
const std::string kPurchaseMeterControlKeyApplicableCircuit VELK_EARLY_INIT = "applicableCircuit";
const std::string kPurchaseMeterControlKeyCtType VELK_EARLY_INIT = "ctType";
const std::string kPurchaseMeterControlKeyRatedPrimaryCurrent VELK_EARLY_INIT =
    "ratedPrimaryCurrent";
const std::string kPurchaseMeterControlKeyPrimaryVoltage VELK_EARLY_INIT = "primaryVoltage";
const std::string kPurchaseMeterControlKeySecondaryVoltage VELK_EARLY_INIT = "secondaryVoltage";
const std::string kPurchaseMeterControlKeyAlarmLowerLimit VELK_EARLY_INIT = "alarmLowerLimit";
const std::string kLocaleKeyLocale VELK_EARLY_INIT = "locale";
// Locale values are entirely in lower case. Language tags are often written "en-US" or "zh-Hans",
// and the tag standard ignores case, but std::string comparison does not: lower-case an outside
// tag before comparing it, or it equals none of these.
const std::string kLocaleJa VELK_EARLY_INIT = "ja";
const std::string kLocaleEnUs VELK_EARLY_INIT = "en-us";
const std::string kLocaleZhHans VELK_EARLY_INIT = "zh-hans";
// One lower-case word, "localelist", where other list keys here have a capital L as in
// "deviceList". Exact lookups need it as written.
const std::string kLocaleKeyLocaleList VELK_EARLY_INIT = "localelist";
const std::string kLocaleKeyTimezone VELK_EARLY_INIT = "timezone";
// Shares the kGeneralKey prefix with the larger group above, although it stands among the locale
// constants. Include it when going through that group by position.
const std::string kGeneralKeyCommunicationErrorRetry VELK_EARLY_INIT = "communicationErrorRetry";
const std::string kEchonetDeviceInfoKeyEchonetDeviceInfo VELK_EARLY_INIT = "echonetDeviceInfo";
const std::string kEchonetDeviceInfoKeyPcsSerial VELK_EARLY_INIT = "pcsSerial";
// Storage batteries have a serial and a revision key here. Both begin with "storageBattery", so a
// prefix search can return either; ask for the full key.
const std::string kEchonetDeviceInfoKeyStorageBatterySerial VELK_EARLY_INIT =
    "storageBatterySerial";
const std::string kEchonetDeviceInfoKeyPelmoSerial VELK_EARLY_INIT = "pelmoSerial";
const std::string kEchonetDeviceInfoKeyStorageBatteryRevision VELK_EARLY_INIT =
    "storageBatteryRevision";
const std::string kMeterModelAipcs VELK_EARLY_INIT = "AIPCS";
// Frame keys begin with a capital, except "version", which is entirely in lower case. Elsewhere
// the device definitions use "Version", so the two constants are not interchangeable.
const std::string kFrameKeyHeader VELK_EARLY_INIT = "Header";
const std::string kFrameKeySlaveAddress VELK_EARLY_INIT = "SlaveAddress";
const std::string kFrameKeyFunction VELK_EARLY_INIT = "Function";
const std::string kFrameKeyAddress VELK_EARLY_INIT = "Address";
const std::string kFrameKeyNumber VELK_EARLY_INIT = "Number";
const std::string kFrameKeyErrorCheck VELK_EARLY_INIT = "ErrorCheck";
// The text has two l's and is matched as written. Any data that carries this key has to use the
// same letters, so a change of spelling here has to go together with a change of that data.
const std::string kFrameKeyTrailler VELK_EARLY_INIT = "Trailler";
const std::string kFrameKeyVersion VELK_EARLY_INIT = "version";
// The same two texts return as kDevDefVarFcs and kDevDefVarFcc further down. Add or rename a check
// in both places if both sets of constants are meant to name it.
const std::string kFrameCheckFcs VELK_EARLY_INIT = "FCS";
const std::string kFrameCheckFcc VELK_EARLY_INIT = "FCC";
// The protocol names are joined without a space or slash, so "Modbus RTU" does not match. The two
// Modbus forms cannot share framing code as a whole: RTU frames end in a CRC, while Modbus TCP has
// a header with a length and no CRC.
const std::string kFrameProtocolModbusRtu VELK_EARLY_INIT = "ModbusRTU";
const std::string kFrameProtocolModbusTcp VELK_EARLY_INIT = "ModbusTCP";
const std::string kFrameProtocolAscii VELK_EARLY_INIT = "ASCII";
// The prefix "lggrdev:" is part of the string. A parser that reports local names without their
// namespace prefix yields "Normal", which does not equal this constant, so lookups have to use the
// qualified name, and the data has to use this very prefix.
const std::string kDevDefJudgeNormal VELK_EARLY_INIT = "lggrdev:Normal";
const std::string kDevDefJudgeError VELK_EARLY_INIT = "lggrdev:Error";
const std::string kDevDefJudgeCondition VELK_EARLY_INIT = "lggrdev:Condition";
const std::string kDevDefJudgeUndefinedStatus VELK_EARLY_INIT = "lggrdev:UndefinedStatus";
const std::string kDevDefJudgeCompareVariableName VELK_EARLY_INIT = "lggrdev:CompareVariableName";
const std::string kDevDefJudgeCompareVariableValue VELK_EARLY_INIT = "lggrdev:CompareVariableValue";
const std::string kDevDefJudgeCompareVariableInAppName VELK_EARLY_INIT =
    "lggrdev:CompareVariableInAppName";
const std::string kDevDefJudgeCompareVariableBit VELK_EARLY_INIT = "lggrdev:CompareVariableBit";
// Value, bit and boolean comparisons each come with a "Not" form, but the four ordering forms
// below have none. A rule that builds the opposite by inserting "Not" would produce
// "lggrdev:CompareNotGeValue", which equals no constant here.
const std::string kDevDefJudgeCompareValue VELK_EARLY_INIT = "lggrdev:CompareValue";
const std::string kDevDefJudgeCompareNotValue VELK_EARLY_INIT = "lggrdev:CompareNotValue";
const std::string kDevDefJudgeCompareBit VELK_EARLY_INIT = "lggrdev:CompareBit";
const std::string kDevDefJudgeCompareNotBit VELK_EARLY_INIT = "lggrdev:CompareNotBit";
// Only one or two letters tell the four ordering names apart. An exchanged constant compiles and
// matches a real element of the wrong kind, so check all four together after an edit.
const std::string kDevDefJudgeCompareGeValue VELK_EARLY_INIT = "lggrdev:CompareGeValue";
const std::string kDevDefJudgeCompareGtValue VELK_EARLY_INIT = "lggrdev:CompareGtValue";
const std::string kDevDefJudgeCompareLeValue VELK_EARLY_INIT = "lggrdev:CompareLeValue";
const std::string kDevDefJudgeCompareLtValue VELK_EARLY_INIT = "lggrdev:CompareLtValue";
// Distinct from "lggrdev:CompareValue" above. Code that looks for the ending "Value" catches both,
// and also "lggrdev:CompareVariableValue", so use the full name to select the kind of comparison.
const std::string kDevDefJudgeCompareBoolValue VELK_EARLY_INIT = "lggrdev:CompareBoolValue";
const std::string kDevDefJudgeCompareNotBoolValue VELK_EARLY_INIT = "lggrdev:CompareNotBoolValue";
const std::string kDevDefJudgeAction VELK_EARLY_INIT = "lggrdev:Action";
const std::string kDevDefJudgeOperationId VELK_EARLY_INIT = "lggrdev:OperationId";
const std::string kDevDefJudgeSetVariableInApp VELK_EARLY_INIT = "lggrdev:SetVariableInApp";
const std::string kDevDefJudgeSequenceId VELK_EARLY_INIT = "lggrdev:SequenceId";
// This group has no "lggrdev:" prefix, unlike the judge names before it. "Mode" is also the only
// one not in capitals; the five that follow are, so a value of "true" or "or" in lower case has to
// be converted before it can match.
const std::string kDevDefOperatorMode VELK_EARLY_INIT = "Mode";
const std::string kDevDefOperatorOr VELK_EARLY_INIT = "OR";
const std::string kDevDefOperatorAnd VELK_EARLY_INIT = "AND";
const std::string kDevDefOperatorTrue VELK_EARLY_INIT = "TRUE";
const std::string kDevDefOperatorFalse VELK_EARLY_INIT = "FALSE";
const std::string kDevDefOperatorTimeout VELK_EARLY_INIT = "TIMEOUT";
// Three constants hold "lggrdev:DeviceInfo": this one, kDevDefTopDeviceInfo and
// kEchonetDevDefKeyDeviceInfo. If the element is renamed in one kind of definition only, change
// just the constant for that kind.
const std::string kDevDefInfoDeviceInfo VELK_EARLY_INIT = "lggrdev:DeviceInfo";
const std::string kDevDefInfoType VELK_EARLY_INIT = "lggrdev:Type";
const std::string kDevDefInfoManufacturer VELK_EARLY_INIT = "lggrdev:Manufacturer";
const std::string kDevDefInfoModel VELK_EARLY_INIT = "lggrdev:Model";
// "RS485Mode" is in capitals here and "rs485Mode" in the device settings below. Removing the
// prefix and lowering the first letter gives "rS485Mode", so the settings key cannot be derived
// that way.
const std::string kDevDefInfoRs485Mode VELK_EARLY_INIT = "lggrdev:RS485Mode";
const std::string kDevDefInfoExpressionNo VELK_EARLY_INIT = "lggrdev:ExpressionNo";
const std::string kDevDefInfoDefaultParams VELK_EARLY_INIT = "lggrdev:DefaultParams";
const std::string kDevDefInfoBaudRate VELK_EARLY_INIT = "lggrdev:BaudRate";
const std::string kDevDefInfoDataBits VELK_EARLY_INIT = "lggrdev:DataBits";
const std::string kDevDefInfoStopBits VELK_EARLY_INIT = "lggrdev:StopBits";
const std::string kDevDefInfoParity VELK_EARLY_INIT = "lggrdev:Parity";
const std::string kDevDefInfoDelimiterType VELK_EARLY_INIT = "lggrdev:DelimiterType";
const std::string kDevDefInfoByteAfterDelimiter VELK_EARLY_INIT = "lggrdev:ByteAfterDelimiter";
// "TimeOut" has a capital O in this name, while the settings groups use "timeout" in lower case. A
// common spelling for both would match only one of them.
const std::string kDevDefInfoComTimeOutErrCode VELK_EARLY_INIT = "lggrdev:ComTimeOutErrCode";
const std::string kDevDefInfoComInterval VELK_EARLY_INIT = "lggrdev:ComInterval";
const std::string kDevDefInfoEmergencyStopMode VELK_EARLY_INIT = "lggrdev:EmergencyStopMode";
const std::string kDevDefInfoSubDeviceInfo VELK_EARLY_INIT = "lggrdev:SubDeviceInfo";
const std::string kDevDefInfoDeviceType VELK_EARLY_INIT = "lggrdev:DeviceType";
const std::string kDevDefInfoOutputFluctuationSuppressionType VELK_EARLY_INIT =
    "lggrdev:OutputFluctuationSuppressionType";
// From here to the end of the group the names have no prefix. A helper that adds "lggrdev:" to
// every definition name would break these lookups, so leave the prefix in the constants where it
// belongs.
const std::string kDevDefInfoSubType VELK_EARLY_INIT = "SubType";
const std::string kDevDefInfoVersion VELK_EARLY_INIT = "Version";
const std::string kDevDefInfoGrain VELK_EARLY_INIT = "Grain";
const std::string kDevDefInfoDevGroup VELK_EARLY_INIT = "DevGroup";
const std::string kDevDefInfoDeviceNo VELK_EARLY_INIT = "DeviceNo";
// "lggrdev:Devices" in the plural; the ECHONET definitions use "lggrdev:Device" below. The shorter
// text is the beginning of the longer, so prefix matching would take one for the other.
const std::string kDevDefTopDevices VELK_EARLY_INIT = "lggrdev:Devices";
const std::string kDevDefTopDeviceInfo VELK_EARLY_INIT = "lggrdev:DeviceInfo";
const std::string kDevDefTopOperationSequence VELK_EARLY_INIT = "lggrdev:OperationSequence";
const std::string kDevDefTopOperationInfo VELK_EARLY_INIT = "lggrdev:OperationInfo";
// The plural and singular are separate names here, and neither is a prefix of the other because
// the endings differ, "ies" against "y". Adding an s to the singular does not give the plural.
const std::string kDevDefTopProperties VELK_EARLY_INIT = "lggrdev:Properties";
const std::string kDevDefTopProperty VELK_EARLY_INIT = "lggrdev:Property";
const std::string kDevDefTopVariables VELK_EARLY_INIT = "lggrdev:Variables";
const std::string kDevDefTopStructures VELK_EARLY_INIT = "lggrdev:Structures";
const std::string kDevDefTopErrCodeList VELK_EARLY_INIT = "lggrdev:ErrCodeList";
const std::string kDevDefTopQueries VELK_EARLY_INIT = "lggrdev:Queries";
const std::string kDevDefTopResponses VELK_EARLY_INIT = "lggrdev:Responses";
const std::string kDevDefTopErrorCheck VELK_EARLY_INIT = "lggrdev:ErrorCheck";
const std::string kDevDefFileKeyFileName VELK_EARLY_INIT = "FileName";
const std::string kDevDefFileKeyVersion VELK_EARLY_INIT = "Version";
// The list, its entry and the entry's number are three keys: "subDeviceList", "subDevice" and
// "no". The same pattern of a list key and an entry key returns in the device groups below.
const std::string kSubDeviceKeySubDeviceList VELK_EARLY_INIT = "subDeviceList";
const std::string kSubDeviceKeySubDevice VELK_EARLY_INIT = "subDevice";
const std::string kSubDeviceKeyNo VELK_EARLY_INIT = "no";
const std::string kSubDeviceKeyConnectedDevice VELK_EARLY_INIT = "connectedDevice";
const std::string kSubDeviceKeyDeviceNumber VELK_EARLY_INIT = "deviceNumber";
const std::string kSubDeviceKeyEnabled VELK_EARLY_INIT = "enabled";
const std::string kSubDeviceKeyKind VELK_EARLY_INIT = "kind";
const std::string kSubDeviceKeyName VELK_EARLY_INIT = "name";
const std::string kSubDeviceKeySerial VELK_EARLY_INIT = "serial";
const std::string kSubDeviceKeyIpAddress VELK_EARLY_INIT = "ipAddress";
const std::string kSubDeviceKeyUnitId VELK_EARLY_INIT = "unitId";
const std::string kSubDeviceKeyDeviceId VELK_EARLY_INIT = "deviceId";
const std::string kPcsKeyPcsList VELK_EARLY_INIT = "pcsList";
const std::string kPcsKeyPcs VELK_EARLY_INIT = "pcs";
const std::string kPcsKeyPcsName VELK_EARLY_INIT = "pcsName";
const std::string kPcsKeyManufacturer VELK_EARLY_INIT = "manufacturer";
const std::string kPcsKeyModel VELK_EARLY_INIT = "model";
const std::string kPcsKeySerial VELK_EARLY_INIT = "serial";
const std::string kPcsKeyPcsType VELK_EARLY_INIT = "pcsType";
const std::string kPcsKeyPcsGeneral VELK_EARLY_INIT = "pcsGeneral";
// The bus interface, communication address, timeout, mode and delimiter keys have the same text
// for PCS, string sensors, weather sensors and both kinds of meter. One reader can therefore serve
// them all, but a change to one group's constant then has to be made in the others too.
const std::string kPcsKeyRs485Interface VELK_EARLY_INIT = "rs485Interface";
const std::string kPcsKeyCommunicationAddress VELK_EARLY_INIT = "communicationAddress";
const std::string kPcsKeyTimeout VELK_EARLY_INIT = "timeout";
const std::string kPcsKeyRs485Mode VELK_EARLY_INIT = "rs485Mode";
// Begins with a capital E among keys that begin with a small letter, and so do its copies in the
// weather sensor and meter groups. The string sensor group has no such constant, so a shared
// reader has to treat this key as optional.
const std::string kPcsKeyExpressionNo VELK_EARLY_INIT = "ExpressionNo";
const std::string kPcsKeyDelimiterType VELK_EARLY_INIT = "delimiterType";
const std::string kPcsKeyDelimiterBytes VELK_EARLY_INIT = "delimiterBytes";
const std::string kPcsKeyRatedOutput VELK_EARLY_INIT = "ratedOutput";
const std::string kPcsKeyConversionEfficiency VELK_EARLY_INIT = "conversionEfficiency";
// The value ends in "IC" in capitals while the constant says Ic. Exact lookups need the capitals.
const std::string kPcsKeyNumberOfMpptIc VELK_EARLY_INIT = "numberOfMpptIC";
const std::string kPcsKeySolarBatteryPower VELK_EARLY_INIT = "solarBatteryPower";
const std::string kStringSensorKeyStringSensorList VELK_EARLY_INIT = "stringSensorList";
const std::string kStringSensorKeyStringSensor VELK_EARLY_INIT = "stringSensor";
const std::string kStringSensorKeyStringAbbSensor VELK_EARLY_INIT = "stringAbbSensor";
const std::string kStringSensorKeySensorName VELK_EARLY_INIT = "sensorName";
const std::string kStringSensorKeyPcsDeviceId VELK_EARLY_INIT = "pcsDeviceId";
const std::string kStringSensorKeySerial VELK_EARLY_INIT = "serial";
const std::string kStringSensorKeyRs485Interface VELK_EARLY_INIT = "rs485Interface";
const std::string kStringSensorKeyCommunicationAddress VELK_EARLY_INIT = "communicationAddress";
const std::string kStringSensorKeyTimeout VELK_EARLY_INIT = "timeout";
const std::string kStringSensorKeyRs485Mode VELK_EARLY_INIT = "rs485Mode";
const std::string kStringSensorKeyDelimiterType VELK_EARLY_INIT = "delimiterType";
const std::string kStringSensorKeyDelimiterBytes VELK_EARLY_INIT = "delimiterBytes";
const std::string kStringSensorKeyStringList VELK_EARLY_INIT = "stringList";
const std::string kStringSensorKeyMax VELK_EARLY_INIT = "max";
const std::string kStringSensorKeyStringGroup VELK_EARLY_INIT = "stringGroup";
// "no" is used for the string group here and for the measuring module two lines below. Read it as
// a direct child of the element in hand; a search through descendants may return the number of the
// wrong level.
const std::string kStringSensorKeyStringGroupNo VELK_EARLY_INIT = "no";
const std::string kStringSensorKeyMeasureModuleList VELK_EARLY_INIT = "measureModuleList";
const std::string kStringSensorKeyMeasureModuleNo VELK_EARLY_INIT = "no";
const std::string kStringSensorKeyString VELK_EARLY_INIT = "string";
const std::string kStringSensorKeySolarBatteryPower VELK_EARLY_INIT = "solarBatteryPower";
// The list and entry keys differ from those of the string sensors, but "sensorName" is the same
// text in both groups. A name by itself therefore does not tell which kind of sensor an entry
// belongs to.
const std::string kWeatherSensorKeyWeatherSensorList VELK_EARLY_INIT = "weatherSensorList";
const std::string kWeatherSensorKeyWeatherSensor VELK_EARLY_INIT = "weatherSensor";
const std::string kWeatherSensorKeySensorName VELK_EARLY_INIT = "sensorName";
const std::string kWeatherSensorKeyType VELK_EARLY_INIT = "type";
const std::string kWeatherSensorKeySerial VELK_EARLY_INIT = "serial";
const std::string kWeatherSensorKeyRs485Interface VELK_EARLY_INIT = "rs485Interface";
const std::string kWeatherSensorKeyCommunicationAddress VELK_EARLY_INIT = "communicationAddress";
const std::string kWeatherSensorKeyTimeout VELK_EARLY_INIT = "timeout";
const std::string kWeatherSensorKeyRs485Mode VELK_EARLY_INIT = "rs485Mode";
const std::string kWeatherSensorKeyExpressionNo VELK_EARLY_INIT = "ExpressionNo";
const std::string kWeatherSensorKeyDelimiterType VELK_EARLY_INIT = "delimiterType";
const std::string kWeatherSensorKeyDelimiterBytes VELK_EARLY_INIT = "delimiterBytes";
const std::string kWeatherSensorKeyModuleField VELK_EARLY_INIT = "moduleField";
const std::string kWeatherSensorKeySensitivityCoefficient VELK_EARLY_INIT =
    "sensitivityCoefficient";
const std::string kElectricityMeterKeyElectricityMeterList VELK_EARLY_INIT = "electricityMeterList";
const std::string kElectricityMeterKeyElectricityMeter VELK_EARLY_INIT = "electricityMeter";
const std::string kElectricityMeterKeyAlternatePcsSettings VELK_EARLY_INIT = "alternatePcsSettings";
const std::string kElectricityMeterKeyMeterName VELK_EARLY_INIT = "meterName";
const std::string kElectricityMeterKeyUse VELK_EARLY_INIT = "use";
const std::string kElectricityMeterKeyModel VELK_EARLY_INIT = "model";
const std::string kElectricityMeterKeySerial VELK_EARLY_INIT = "serial";
const std::string kElectricityMeterKeyRs485Interface VELK_EARLY_INIT = "rs485Interface";
const std::string kElectricityMeterKeyCommunicationAddress VELK_EARLY_INIT = "communicationAddress";
const std::string kElectricityMeterKeyTimeout VELK_EARLY_INIT = "timeout";
const std::string kElectricityMeterKeyRs485Mode VELK_EARLY_INIT = "rs485Mode";
const std::string kElectricityMeterKeyExpressionNo VELK_EARLY_INIT = "ExpressionNo";
const std::string kElectricityMeterKeyDelimiterType VELK_EARLY_INIT = "delimiterType";
const std::string kElectricityMeterKeyDelimiterBytes VELK_EARLY_INIT = "delimiterBytes";
const std::string kElectricityMeterKeyRatedOutput VELK_EARLY_INIT = "ratedOutput";
const std::string kElectricityMeterKeySolarBatteryPower VELK_EARLY_INIT = "solarBatteryPower";
// "selectedModuleField" is not the "moduleField" of the weather sensors: the letter m is a capital
// in the longer key, so even a case-sensitive substring search for the short one misses it.
const std::string kElectricityMeterKeySelectedModuleField VELK_EARLY_INIT = "selectedModuleField";
const std::string kElectricityMeterKeyDeviceVt1 VELK_EARLY_INIT = "deviceVt1";
const std::string kElectricityMeterKeyDeviceVt2 VELK_EARLY_INIT = "deviceVt2";
const std::string kElectricityMeterKeyDeviceCt1 VELK_EARLY_INIT = "deviceCt1";
const std::string kElectricityMeterKeyDeviceCt2 VELK_EARLY_INIT = "deviceCt2";
// Pulse meters have list and entry keys of their own, but their inner keys largely repeat those of
// the electricity meters. Use the enclosing list to tell the two kinds apart.
const std::string kPulseMeterKeyPulseElectricityMeterList VELK_EARLY_INIT =
    "pulseElectricityMeterList";
const std::string kPulseMeterKeyPulseElectricityMeter VELK_EARLY_INIT = "pulseElectricityMeter";
const std::string kPulseMeterKeyMeterName VELK_EARLY_INIT = "meterName";
const std::string kPulseMeterKeyModel VELK_EARLY_INIT = "model";
const std::string kPulseMeterKeySerial VELK_EARLY_INIT = "serial";
const std::string kPulseMeterKeyRs485Interface VELK_EARLY_INIT = "rs485Interface";
const std::string kPulseMeterKeyCommunicationAddress VELK_EARLY_INIT = "communicationAddress";
const std::string kPulseMeterKeyTimeout VELK_EARLY_INIT = "timeout";
const std::string kPulseMeterKeyRs485Mode VELK_EARLY_INIT = "rs485Mode";
const std::string kPulseMeterKeyExpressionNo VELK_EARLY_INIT = "ExpressionNo";
const std::string kPulseMeterKeyDelimiterType VELK_EARLY_INIT = "delimiterType";
const std::string kPulseMeterKeyDelimiterBytes VELK_EARLY_INIT = "delimiterBytes";
const std::string kPulseMeterKeyMeterReadingDate VELK_EARLY_INIT = "meterReadingDate";
const std::string kPulseMeterKeyUseSelfConsumption VELK_EARLY_INIT = "useSelfConsumption";
// Four device kinds appear in three forms: a key ending in "DeviceList", a key ending in "Device",
// and a bare name with a capital first letter. For example "smartMeterDeviceList",
// "smartMeterDevice" and "SmartMeter". Supporting a new kind in the same way takes all three.
const std::string kEchonetListKeyEcoCuteDeviceList VELK_EARLY_INIT = "ecoCuteDeviceList";
const std::string kEchonetListKeyHouseHoldSolarPowerGenerationDeviceList VELK_EARLY_INIT =
    "houseHoldSolarPowerGenerationDeviceList";
const std::string kEchonetListKeyStorageBatteryDeviceList VELK_EARLY_INIT =
    "storageBatteryDeviceList";
const std::string kEchonetListKeySmartMeterDeviceList VELK_EARLY_INIT = "smartMeterDeviceList";
const std::string kEchonetListKeyEcoCuteDevice VELK_EARLY_INIT = "ecoCuteDevice";
const std::string kEchonetListKeyHouseHoldSolarPowerGenerationDevice VELK_EARLY_INIT =
    "houseHoldSolarPowerGenerationDevice";
const std::string kEchonetListKeyStorageBatteryDevice VELK_EARLY_INIT = "storageBatteryDevice";
const std::string kEchonetListKeySmartMeterDevice VELK_EARLY_INIT = "smartMeterDevice";
const std::string kEchonetListKeyEcoCute VELK_EARLY_INIT = "EcoCute";
const std::string kEchonetListKeyHouseHoldSolarPowerGeneration VELK_EARLY_INIT =
    "HouseHoldSolarPowerGeneration";
const std::string kEchonetListKeyStorageBattery VELK_EARLY_INIT = "StorageBattery";
const std::string kEchonetListKeySmartMeter VELK_EARLY_INIT = "SmartMeter";
// Exists only in the bare form; no list or entry key goes with it here. Code that forms
// "universalMeterDeviceList" by the pattern of the others would look for a key that no constant
// names.
const std::string kEchonetListKeyUniversalMeter VELK_EARLY_INIT = "UniversalMeter";
const std::string kEchonetListKeyDeviceName VELK_EARLY_INIT = "deviceName";
const std::string kEchonetListKeyType VELK_EARLY_INIT = "type";
const std::string kEchonetListKeyModel VELK_EARLY_INIT = "model";
const std::string kEchonetListKeyReplace VELK_EARLY_INIT = "replace";
const std::string kEchonetListKeyEnableSummary VELK_EARLY_INIT = "enable_summary";
const std::string kEchonetListKeyCommunicationAddress VELK_EARLY_INIT = "communicationAddress";
// The key is "serialNumber" in this group but "serial" for PCS, sensors and meters. A shared
// reader for serials has to be told which key to use.
const std::string kEchonetListKeySerialNumber VELK_EARLY_INIT = "serialNumber";
const std::string kEchonetListKeyVirtualPcsInterface VELK_EARLY_INIT = "virtualPcsInterface";
const std::string kEchonetListKeyVirtualPcsCommunicationAddress VELK_EARLY_INIT =
    "virtualPcsCommunicationAddress";
// The entry key for an input contact. Its number is once more plain "no", so it is meaningful only
// inside such an entry.
const std::string kContactInputKeyInputContact VELK_EARLY_INIT = "inputContact";
const std::string kContactInputKeyNo VELK_EARLY_INIT = "no";
const std::string kContactInputKeyGroupName VELK_EARLY_INIT = "groupName";
const std::string kContactInputKeyContactType VELK_EARLY_INIT = "contactType";
const std::string kContactInputKeyContactName VELK_EARLY_INIT = "contactName";
const std::string kContactInputKeyEffective VELK_EARLY_INIT = "effective";
const std::string kContactInputKeyPriority VELK_EARLY_INIT = "priority";
// The same texts as the command status values further down, under separate names. Equality between
// the two sets holds today, but code should compare with the set that belongs to the data being
// read.
const std::string kDeviceScanSuccess VELK_EARLY_INIT = "SUCCESS";
const std::string kDeviceScanFailure VELK_EARLY_INIT = "FAILURE";
const std::string kLoggerAttrPlaneName VELK_EARLY_INIT = "planeName";
const std::string kLoggerAttrPlantId VELK_EARLY_INIT = "plantId";
const std::string kLoggerAttrLoggerId VELK_EARLY_INIT = "loggerId";
// Entirely in lower case, beside camel-case neighbours such as "loggerId". XML attribute names are
// case-sensitive, so "appVersion" would be another attribute.
const std::string kLoggerAttrAppversion VELK_EARLY_INIT = "appversion";
const std::string kLoggerAttrVersion VELK_EARLY_INIT = "version";
const std::string kLoggerAttrSerial VELK_EARLY_INIT = "serial";
const std::string kLoggerAttrTimestamp VELK_EARLY_INIT = "timestamp";
const std::string kDRecordAttrLid VELK_EARLY_INIT = "lid";
const std::string kDRecordAttrPsid VELK_EARLY_INIT = "psid";
const std::string kDRecordAttrSn VELK_EARLY_INIT = "sn";
const std::string kDRecordAttrT VELK_EARLY_INIT = "t";
// The record attributes are in lower case where the database columns are in camel case:
// "physicalid" against "physicalId", and likewise for the device name and number. Copying a row
// into a record needs a mapping from column to attribute, not the column name itself.
const std::string kERecordAttrPhysicalid VELK_EARLY_INIT = "physicalid";
const std::string kERecordAttrLevel VELK_EARLY_INIT = "level";
const std::string kERecordAttrT VELK_EARLY_INIT = "t";
const std::string kERecordAttrX VELK_EARLY_INIT = "x";
const std::string kERecordAttrDevicename VELK_EARLY_INIT = "devicename";
const std::string kERecordAttrDevicenumber VELK_EARLY_INIT = "devicenumber";
const std::string kPRecordAttrSc VELK_EARLY_INIT = "sc";
const std::string kPRecordAttrFs VELK_EARLY_INIT = "fs";
// "commonid" here, "commonId" as a measurement column. The attribute "fs" happens to equal its
// column name, so success with that one does not show that the others can be copied unchanged.
const std::string kPRecordAttrCommonid VELK_EARLY_INIT = "commonid";
const std::string kPRecordAttrT VELK_EARLY_INIT = "t";
const std::string kPRecordAttrX VELK_EARLY_INIT = "x";
const std::string kCRecordAttrIndex VELK_EARLY_INIT = "index";
const std::string kCRecordAttrT VELK_EARLY_INIT = "t";
const std::string kCRecordAttrDown VELK_EARLY_INIT = "down";
const std::string kCRecordAttrRzPowerOutage VELK_EARLY_INIT = "rzPowerOutage";
const std::string kCommandDetailAttrCode VELK_EARLY_INIT = "code";
const std::string kCommandDetailAttrMessage VELK_EARLY_INIT = "message";
const std::string kCommandDetailAttrDetail VELK_EARLY_INIT = "detail";
// "id" and "requestId" are separate attributes of a command. Keep them apart when answering, since
// both are plain strings and an exchange would go unnoticed by the compiler.
const std::string kCommandAttrId VELK_EARLY_INIT = "id";
const std::string kCommandAttrLoggerId VELK_EARLY_INIT = "loggerId";
const std::string kCommandAttrPlantId VELK_EARLY_INIT = "plantId";
const std::string kCommandAttrSerial VELK_EARLY_INIT = "serial";
const std::string kCommandAttrRequestId VELK_EARLY_INIT = "requestId";
const std::string kCommandAttrStatus VELK_EARLY_INIT = "status";
const std::string kCommandStatusSuccess VELK_EARLY_INIT = "SUCCESS";
const std::string kCommandStatusFailure VELK_EARLY_INIT = "FAILURE";
const std::string kCommandAttrX VELK_EARLY_INIT = "x";
// Four constants in this group hold the same text, "date", one for each kind of record. The
// database column names differ from it in one case: the kOrHistoryDb group has "error_date", while
// "recover_date" is the same in both places.
const std::string kHistoryAttrScheduleDate VELK_EARLY_INIT = "date";
const std::string kHistoryAttrOrHistoryDate VELK_EARLY_INIT = "date";
const std::string kHistoryAttrOrHistoryRecoverDate VELK_EARLY_INIT = "recover_date";
const std::string kHistoryAttrOcHistoryDate VELK_EARLY_INIT = "date";
const std::string kHistoryAttrNodCountDate VELK_EARLY_INIT = "date";
const std::string kAlertKeyAlertLevelList VELK_EARLY_INIT = "alertLevelList";
// This key is worded as a disable and the next as an enable, so the same boolean has opposite
// senses. Take care when combining them: true here switches something off by its wording, true
// there switches something on.
const std::string kAlertKeyDisableOutsideErrorValidTime VELK_EARLY_INIT =
    "disableOutsideErrorValidTime";
const std::string kAlertKeyIsEnableNotifyAlert VELK_EARLY_INIT = "isEnableNotifyAlert";
const std::string kAlertKeySenderMailAddressList VELK_EARLY_INIT = "senderMailAddressList";
const std::string kAlertKeySenderMailBccAddressList VELK_EARLY_INIT = "senderMailBccAddressList";
// Title, head, body and footer are four separate keys, so a text made from them has to supply its
// own separators. Joining the values directly would run the end of one into the start of the next.
const std::string kAlertKeyTitle VELK_EARLY_INIT = "title";
const std::string kAlertKeyHead VELK_EARLY_INIT = "head";
const std::string kAlertKeyBody VELK_EARLY_INIT = "body";
const std::string kAlertKeyFooter VELK_EARLY_INIT = "footer";
const std::string kDevDefVarDefaultValue VELK_EARLY_INIT = "DefaultValue";
// In lower case, unlike the other names of this group. It is an ordinary non-empty string, so a
// test with empty() does not recognise it; compare with this constant.
const std::string kDevDefVarNone VELK_EARLY_INIT = "none";
const std::string kDevDefVarByteCount VELK_EARLY_INIT = "ByteCount";
const std::string kDevDefVarCrc VELK_EARLY_INIT = "CRC";
// The numbered names contain a hyphen, so "BCC1" equals none of them. They run from 1 to 5; a
// number outside that range has no constant, and code that builds the name from a number has to
// handle that case.
const std::string kDevDefVarBcc1 VELK_EARLY_INIT = "BCC-1";
const std::string kDevDefVarBcc2 VELK_EARLY_INIT = "BCC-2";
const std::string kDevDefVarBcc3 VELK_EARLY_INIT = "BCC-3";
const std::string kDevDefVarBcc4 VELK_EARLY_INIT = "BCC-4";
const std::string kDevDefVarBcc5 VELK_EARLY_INIT = "BCC-5";
const std::string kDevDefVarFcs VELK_EARLY_INIT = "FCS";
const std::string kDevDefVarFcc VELK_EARLY_INIT = "FCC";
// The texts for type, name, unit, scale factor and measurement id return in the ECHONET group
// below under other constants. Both kinds of definition can be read by common code as long as the
// two sets stay equal.
const std::string kDevDefVarType VELK_EARLY_INIT = "Type";
const std::string kDevDefVarName VELK_EARLY_INIT = "Name";
const std::string kDevDefVarUnit VELK_EARLY_INIT = "Unit";
const std::string kDevDefVarScaleFactor VELK_EARLY_INIT = "ScaleFactor";
const std::string kDevDefVarMeasurementId VELK_EARLY_INIT = "MeasurementId";
const std::string kDevDefVarAddress VELK_EARLY_INIT = "Address";
const std::string kDevDefVarBit VELK_EARLY_INIT = "Bit";
const std::string kDevDefVarStructureType VELK_EARLY_INIT = "StructureType";
const std::string kDevDefVarTargetValue VELK_EARLY_INIT = "TargetValue";
const std::string kDevDefVarVariableOffset VELK_EARLY_INIT = "VariableOffset";
const std::string kDevDefVarMemory VELK_EARLY_INIT = "Memory";
const std::string kDevDefVarUtc VELK_EARLY_INIT = "UTC";
// Not a number, unlike the three-digit group codes at the top. Code that converts a group to a
// number has to compare with this text first, because std::stoi would throw on it.
const std::string kIgnoreDevGroup VELK_EARLY_INIT = "IgnoreDev";
// The leading slash makes this an absolute path, whereas the names below are relative. To reach a
// child, join with another slash: "/lggrdev:EchonetLiteDevices" + "/" + "lggrdev:Device". An XPath
// engine also needs the prefix bound to its namespace before it can evaluate this.
const std::string kEchonetDevDefKeyRootPath VELK_EARLY_INIT = "/lggrdev:EchonetLiteDevices";
const std::string kEchonetDevDefKeyDevice VELK_EARLY_INIT = "lggrdev:Device";
const std::string kEchonetDevDefKeyDeviceInfo VELK_EARLY_INIT = "lggrdev:DeviceInfo";
const std::string kEchonetDevDefKeyProperties VELK_EARLY_INIT = "lggrdev:Properties";
const std::string kEchonetDevDefKeyInfoType VELK_EARLY_INIT = "lggrdev:Type";
const std::string kEchonetDevDefKeyModel VELK_EARLY_INIT = "lggrdev:Model";
const std::string kEchonetDevDefKeyVersion VELK_EARLY_INIT = "Version";
// "lggrdev:Class" on the next line is the beginning of this name. Match the full text, or the
// group may be read where the class was wanted.
const std::string kEchonetDevDefKeyClassGroup VELK_EARLY_INIT = "lggrdev:ClassGroup";
const std::string kEchonetDevDefKeyClass VELK_EARLY_INIT = "lggrdev:Class";
const std::string kEchonetDevDefKeyErrorType VELK_EARLY_INIT = "lggrdev:ErrorType";
const std::string kEchonetDevDefKeyManufacturerCode VELK_EARLY_INIT = "lggrdev:ManufacturerCode";
const std::string kEchonetDevDefKeyName VELK_EARLY_INIT = "Name";
const std::string kEchonetDevDefKeyPropertyType VELK_EARLY_INIT = "Type";
// Written "Epc" in the definitions and "epc" as a column of the device log. Convert the name when
// storing a value, just as with the manufacturer code.
const std::string kEchonetDevDefKeyEpc VELK_EARLY_INIT = "Epc";
const std::string kEchonetDevDefKeyTiming VELK_EARLY_INIT = "Timing";
const std::string kEchonetDevDefKeySize VELK_EARLY_INIT = "Size";
const std::string kEchonetDevDefKeyUnit VELK_EARLY_INIT = "Unit";
const std::string kEchonetDevDefKeyTarget VELK_EARLY_INIT = "Target";
const std::string kEchonetDevDefKeyScaleFactor VELK_EARLY_INIT = "ScaleFactor";
const std::string kEchonetDevDefKeyMeasurementId VELK_EARLY_INIT = "MeasurementId";
// Code, level and bit are shortened to "Err" here, while the status log columns spell out
// "errorCode" and "errorLevel". The names cannot be passed straight through from a definition to a
// row.
const std::string kEchonetDevDefKeyErrCode VELK_EARLY_INIT = "ErrCode";
const std::string kEchonetDevDefKeyErrLevel VELK_EARLY_INIT = "ErrLevel";
const std::string kEchonetDevDefKeyErrBit VELK_EARLY_INIT = "ErrBit";
const std::string kVrmLogKeyLogItem VELK_EARLY_INIT = "logItem";
// "itemNo" and "no" are two different keys of this group. Asking for one when the other is meant
// finds a value all the same, so the mistake shows only in the data.
const std::string kVrmLogKeyItemNo VELK_EARLY_INIT = "itemNo";
const std::string kVrmLogKeyNo VELK_EARLY_INIT = "no";
// The last two keys have exactly the text of the "valueId" and "branchNo" columns of the
// measurement log. They are separate constants all the same: a renamed column must not change the
// key that is looked up here.
const std::string kVrmLogKeyValueId VELK_EARLY_INIT = "valueId";
const std::string kVrmLogKeyBranchNo VELK_EARLY_INIT = "branchNo";

}  // namespace velk
