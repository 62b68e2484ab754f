/*
 * Gives the program one std::string object for each shared text, declared here with external
 * linkage and read by name wherever a key, column, command or code is needed. The values are
 * absent from these declarations, so a changed text needs only the defining file rebuilt, while a
 * new or renamed constant rebuilds what includes the header. The contents are known only at run
 * time: a constant can be compared, joined or looked up, but cannot be a case label or a template
 * argument. All names have the same type, so the compiler cannot tell a column from a command, and
 * the prefix of the name is the only guide to the right family.
 */
#pragma once

#include <string>

// The recurring texts of the daemon: settings keys, XML names, database columns, command
// names, reply and error codes. Every module refers to these instead of repeating a literal.
// The same text may appear in several families; each family keeps its own constant so a
// format can change without touching the others. They are defined once, in StringConst.cpp,
// and built before every other namespace-scope object (VELK_EARLY_INIT), so objects built from
// them at start-up find them ready; as inline variables every file including this header carried
// its own copy of their initialiser (megabytes of code run once at start).

namespace velk {

// Application version.
extern const std::string kAppVersion;

// Empty text.
extern const std::string kEmptyString;

// Device-group codes.
extern const std::string kDevGroupCode100;
// The declaration order, with 102 ahead of 101, has no effect, because the codes are reached by
// name. They are text as well: ordering them with < compares characters, so "99" would sort after
// "100".
extern const std::string kDevGroupCode102;
extern const std::string kDevGroupCode101;
extern const std::string kDevGroupCode103;
extern const std::string kDevGroupCode104;
extern const std::string kDevGroupCode105;
extern const std::string kDevGroupCode106;

// Naming sample.
extern const std::string kStringConstSample;

// Log file names.
extern const std::string kLogFileNameOutputSchedule;
// The constant cannot be appended to in place. Joining a directory or a suffix to it yields a new
// string and leaves the shared one as it was.
extern const std::string kLogFileNameLogger;

// Reply codes of commands.
extern const std::string kReplyCode400;
// A reply code is text, so choosing by code takes a chain of == comparisons or a conversion to a
// number first; a switch on the constant does not compile.
extern const std::string kReplyCode401;
extern const std::string kReplyCode403;
extern const std::string kReplyCode404;
extern const std::string kReplyCode500;
// The named codes have gaps, from 404 to 500 and on to 701, so one code cannot be derived from
// another by counting. A new code needs its own declaration here and its own definition.
extern const std::string kReplyCode701;
extern const std::string kReplyCode702;

// Columns of the measurement-log database and its backup (SummaryDatabase, SummaryBackupDatabase).
extern const std::string kSummaryDbColumnCommonId;
// In an SQL statement a column name is part of the statement text and cannot be bound as a
// parameter the way a value can, so it has to be joined into the text before the statement is
// prepared.
extern const std::string kSummaryDbColumnTime;
extern const std::string kSummaryDbColumnPhysicalId;
// BranchNo and ValueId return as kVrmLogKeyBranchNo and kVrmLogKeyValueId at the end of the
// header. Those are keys of log items, these are columns, and the two sets can differ in spelling.
extern const std::string kSummaryDbColumnBranchNo;
extern const std::string kSummaryDbColumnValueId;
extern const std::string kSummaryDbColumnValue;
extern const std::string kSummaryDbColumnScale;
extern const std::string kSummaryDbColumnFs;
extern const std::string kSummaryDbColumnDeviceId;
// Eight of the twelve column families have a Sent column. The ECHONET device log, the schedule
// update information, the NOD count history and the calendar thresholds have none, so code shared
// between stores cannot assume one.
extern const std::string kSummaryDbColumnSent;

// Columns of the output-control history (OCHistoryDatabase).
extern const std::string kOcHistoryDbColumnDate;
// This history pairs Date with Rate, while the daily history further down pairs Time with
// ControlRate. The prefixes kOcHistoryDb and kOcDailyHistoryDb are easily confused, and a mix-up
// shows only at run time.
extern const std::string kOcHistoryDbColumnRate;
extern const std::string kOcHistoryDbColumnSent;

// Columns of the reverse-power and relay events (ORHistoryDatabase).
extern const std::string kOrHistoryDbColumnPowerValue;
// An event has two date columns, this one for the error and kOrHistoryDbColumnRecoverDate for the
// recovery. A query by date must pick one, and the choice decides which events fall into the
// range.
extern const std::string kOrHistoryDbColumnErrorDate;
extern const std::string kOrHistoryDbColumnErrorType;
extern const std::string kOrHistoryDbColumnRecoverDate;
extern const std::string kOrHistoryDbColumnSent;

// Columns of the status log (StatusLogDataBase).
extern const std::string kStatusLogDbColumnTime;
// This names the column. The level codes that go with the word are the separate kErrorLevel
// constants below.
extern const std::string kStatusLogDbColumnErrorLevel;
extern const std::string kStatusLogDbColumnPhysicalId;
extern const std::string kStatusLogDbColumnErrorCode;
extern const std::string kStatusLogDbColumnErrorDetail;
extern const std::string kStatusLogDbColumnSent;
extern const std::string kStatusLogDbColumnDeviceName;
extern const std::string kStatusLogDbColumnDeviceNumber;

// Table names of the stores; the file names of a family start with its table name.
extern const std::string kSummaryDbTableName;
// Because the file names begin with this text, changing it alters two things at once: the table
// that is addressed and the files that count as part of the family. Existing files keep their old
// names and the old table inside.
extern const std::string kStatusLogDbTableName;
extern const std::string kOcHistoryDbTableName;
// Differs from the constant above by a single letter, Or against Oc. Both are valid strings, so
// only the store's own column family confirms that the right table was taken.
extern const std::string kOrHistoryDbTableName;
extern const std::string kEchonetDeviceLogDbTableName;
extern const std::string kCalendarThresholdDbTableName;
extern const std::string kCombinedPowerDbTableName;
extern const std::string kNodCountDbTableName;
// When files are picked by the start of their name, a table name that begins with another table
// name matches both. With tables "abc" and "abcdef", the file "abcdef1" passes the test for
// either, so the longer name has to be tested first.
extern const std::string kNodCountHistoryDbTableName;

// Columns of the ECHONET device log (EchonetDeviceLogDatabase).
extern const std::string kEchonetDeviceLogDbColumnClassCode;
extern const std::string kEchonetDeviceLogDbColumnManufactureCode;
extern const std::string kEchonetDeviceLogDbColumnSerialNumber;
// In ECHONET Lite an EPC is read together with the class of the object, since the same code can
// stand for different properties in different classes. A logged value therefore needs the class
// code column to be understood.
extern const std::string kEchonetDeviceLogDbColumnEpc;
extern const std::string kEchonetDeviceLogDbColumnValue;
extern const std::string kEchonetDeviceLogDbColumnTime;

// Error levels.
extern const std::string kErrorLevel1;
// The levels mix digits, letters and both, and do not run on without gaps. They are labels to be
// tested for equality; their text order gives no ranking of severity.
extern const std::string kErrorLevel2;
extern const std::string kErrorLevel3;
extern const std::string kErrorLevelR;
// Equality covers the whole text, so a level "R" and a level "R1" differ. A test that looks only
// at the first character would take R1, R2, R7, R8 and R9 for R as well.
extern const std::string kErrorLevelR1;
extern const std::string kErrorLevelR2;
extern const std::string kErrorLevelS;
extern const std::string kErrorLevel7;
extern const std::string kErrorLevelR7;
extern const std::string kErrorLevel8;
extern const std::string kErrorLevelR8;
extern const std::string kErrorLevel9;
extern const std::string kErrorLevelR9;
extern const std::string kErrorLevelAnalog1;

// Line end (carriage return, line feed).
extern const std::string kCrLf;

// Columns of the output-control schedule (OutputControlScheduleDatabase).
extern const std::string kOcScheduleDbColumnTime;
// The schedule and the daily history have the same three column roles, Time, ControlRate and Sent,
// under two prefixes. When rows of both are handled side by side, the prefix shows which store a
// name belongs to.
extern const std::string kOcScheduleDbColumnControlRate;
extern const std::string kOcScheduleDbColumnSent;

// Columns of the daily output-control history (OutputControlHistoryDatabase).
extern const std::string kOcDailyHistoryDbColumnTime;
extern const std::string kOcDailyHistoryDbColumnControlRate;
extern const std::string kOcDailyHistoryDbColumnSent;

// Columns of the schedule update information (OutputControlUpdateScheduleInfoDatabase).
extern const std::string kOcScheduleInfoDbColumnPlantId;
extern const std::string kOcScheduleInfoDbColumnLastUpdateTime;
extern const std::string kOcScheduleInfoDbColumnNextUpdateTime;
// FixedScheduleUpdateFlag and IsNeedUpdateFixedSchedule are two separate columns despite their
// similar names. Setting one leaves the other as it was.
extern const std::string kOcScheduleInfoDbColumnFixedScheduleUpdateFlag;
extern const std::string kOcScheduleInfoDbColumnIsNeedUpdateFixedSchedule;

// Columns of the combined power history (CombinedPowerHistoryDatabase).
extern const std::string kCombinedPowerDbColumnTime;
extern const std::string kCombinedPowerDbColumnValue;
extern const std::string kCombinedPowerDbColumnSent;

// Columns of the NOD counts (NodCountDatabase).
extern const std::string kNodCountDbColumnDate;
// The counts are paired with a Date column, whereas the count history below uses Time. Code moved
// from one store to the other has to change this column too, not just the prefix.
extern const std::string kNodCountDbColumnCount;
extern const std::string kNodCountDbColumnSent;

// Columns of the NOD count history (NodCountHistoryDatabase).
extern const std::string kNodCountHistoryDbColumnTime;
extern const std::string kNodCountHistoryDbColumnCount;

// Columns of the calendar thresholds (CalendarThresholdDatabase).
extern const std::string kCalendarThresholdDbColumnDate;
extern const std::string kCalendarThresholdDbColumnThreshold;
// A threshold is complete only with its unit. A stored 5 read as kW is a thousand times the same 5
// read as W, so the two columns have to be read and written together.
extern const std::string kCalendarThresholdDbColumnUnit;

// Command names.
extern const std::string kCommandNameRestart;
// Several command names share their beginning, as Restart and RestartPcs do. Matching has to use
// the full text; with a prefix test, the handler tried first would also catch the longer command.
extern const std::string kCommandNameRestartPcs;
extern const std::string kCommandNameReceiveConfig;
extern const std::string kCommandNameSendConfig;
extern const std::string kCommandNameGetMeasurementData;
extern const std::string kCommandNameGetLatestMeasurementData;
// Differs from kCommandNameGetLatestMeasurementData by one word in the middle. They are two
// commands, not one with an option, so a dispatcher needs a branch for both.
extern const std::string kCommandNameGetLatestMeasurementAllData;
extern const std::string kCommandNameGetLatestAnalogData;
extern const std::string kCommandNameGetLatestContactInputState;
extern const std::string kCommandNameSendDeviceCommand;
extern const std::string kCommandNameUpdateLogger;
extern const std::string kCommandNameSaveFile;
extern const std::string kCommandNameUploadFile;
extern const std::string kCommandNameUploadNormalLog;
extern const std::string kCommandNameNetworkReset;
extern const std::string kCommandNameUpdateDeviceConfig;
// Has a namesake ending in ForLogger further down. The suffix belongs to the identity of the
// command, so one text should not be built by appending to the other; use the constant.
extern const std::string kCommandNameGetDeviceConfigList;
extern const std::string kCommandNameCalendarUpdateCommand;
extern const std::string kCommandNameGetControlRateTotalOutput;
extern const std::string kCommandNameGetContactInputHistory;
extern const std::string kCommandNameLoggingStartForLogger;
// Start and stop are two commands rather than one with an on/off argument. The same pattern
// returns for SettingEditStart and SettingEditEnd and for StartConfig and FinishConfig, so a
// change to one half has to be weighed for its partner.
extern const std::string kCommandNameLoggingStopForLogger;
extern const std::string kCommandNameUpdateApkForLogger;
extern const std::string kCommandNameSettingEditStartForLogger;
extern const std::string kCommandNameSettingEditEndForLogger;
extern const std::string kCommandNameDeviceComConfirmForLogger;
extern const std::string kCommandNameSetDateForLogger;
extern const std::string kCommandNameSendConfigReadForLogger;
extern const std::string kCommandNameDeviceChangeForLogger;
extern const std::string kCommandNameAddDeviceForLogger;
extern const std::string kCommandNameUpdateDeviceForLogger;
extern const std::string kCommandNameRestoreConfigForLogger;
extern const std::string kCommandNameGetLoggerStateForLogger;
extern const std::string kCommandNameGetEditStateForLogger;
extern const std::string kCommandNameGetDeviceSerialForLogger;
extern const std::string kCommandNameGetDeviceConnectionInfoForLogger;
extern const std::string kCommandNameGetDeviceConfigListForLogger;
extern const std::string kCommandNameGetDeviceConfigForLogger;
// Acts on the same subject as the GetDeviceConfig commands above but names a deletion. Picking a
// neighbouring constant by mistake compiles without a warning, which matters more here than for a
// read.
extern const std::string kCommandNameDeleteDeviceConfigForLogger;
extern const std::string kCommandNameGetDeviceCommunicationState;
extern const std::string kCommandNameWriteToEchonetDevice;
extern const std::string kCommandNameReadFromEchonetDevice;
extern const std::string kCommandNameResetStorageBattery;
// The Single variant further down is a command of its own, so handling this name does not cover
// that one.
extern const std::string kCommandNameSendDevicePurchaseMeterSettingCommand;
extern const std::string kCommandNameControlPcsCollectively;
extern const std::string kCommandNameOutputControlPlantIdCheckForLogger;
extern const std::string kCommandNameUpdateFixedScheduleForLogger;
extern const std::string kCommandNameUpdateOutputControlScheduleForLogger;
extern const std::string kCommandNameEditOutputControlParameter;
extern const std::string kCommandNameTransferOutputControlSchedule;
// Three commands begin with SendTcp: this one, the device command and the register command. They
// are told apart by the rest of the name, which again calls for a full comparison.
extern const std::string kCommandNameSendTcpCommand;
extern const std::string kCommandNameStopVelkoLogger;
extern const std::string kCommandNameReleaseOutputFluctuationSuppressionStopState;
extern const std::string kCommandNameSendRestartCommand;
extern const std::string kCommandNameSendTcpDeviceCommand;
extern const std::string kCommandNameSendTcpRegisterCommand;
extern const std::string kCommandNameSendDevicePurchaseMeterSettingSingleCommand;
extern const std::string kCommandNameAlertMailSendForLogger;
extern const std::string kCommandNameStartConfig;
extern const std::string kCommandNameFinishConfig;
extern const std::string kCommandNameGetPcsBulkControlDisplayDataForOm;
// The ForOm form stands beside kCommandNameControlPcsCollectively. A change to how the PCS are
// controlled together has two command names to consider.
extern const std::string kCommandNameControlPcsCollectivelyForOm;

// ECHONET Lite codes.
extern const std::string kEchonetCode000104;
// Text comparison is case-sensitive, and hexadecimal codes may be written either way: "0a" and
// "0A" are the same number but unequal strings. Bring both sides to one form before comparing.
extern const std::string kEchonetCodeClassStorageBattery;
extern const std::string kEchonetCodeClassHouseholdSolar;

// Top-level blocks of SystemSetting.xml.
extern const std::string kSystemSettingBlockGeneral;
// XML names are case-sensitive, so an element is found only when its name agrees with the constant
// letter for letter. A changed text also stops matching setting files that were saved with the old
// one.
extern const std::string kSystemSettingBlockDeviceList;
extern const std::string kSystemSettingBlockContactList;
extern const std::string kSystemSettingBlockChannelList;
extern const std::string kSystemSettingBlockAlert;

// Channel and address keys.
extern const std::string kChannelKeyChannel;
extern const std::string kChannelKeyChannelNo;
extern const std::string kChannelKeyBaudRate;
extern const std::string kChannelKeyReceptionInterval;
// The IP address is split over two keys, this one and kChannelKeyIpAddressHostAddress. Neither
// part is usable as an address alone, so both must be present before a connection can be made.
extern const std::string kChannelKeyIpAddressSubnetAddress;
extern const std::string kChannelKeyAddressList;
extern const std::string kChannelKeyAddressNo;
extern const std::string kChannelKeyAddress;
extern const std::string kChannelKeyDeviceId;
extern const std::string kChannelKeyDeviceName;
extern const std::string kChannelKeyEnableMeasurementTime;
extern const std::string kChannelKeyEnableErrorTime;
// On a Modbus serial line, addresses 1 to 247 select one device and 0 is a broadcast that no
// device answers. A missing number that turns into 0 is therefore not harmless.
extern const std::string kChannelKeyModbusAddress;
extern const std::string kChannelKeyErrorWaitingTime;
extern const std::string kChannelKeyIpAddressHostAddress;
extern const std::string kChannelKeyUnitId;

// Device entry keys.
extern const std::string kDeviceEntryKeyType;
extern const std::string kDeviceEntryKeySubtype;
extern const std::string kDeviceEntryKeyManufacturer;
extern const std::string kDeviceEntryKeyModel;
extern const std::string kDeviceEntryKeyModelVersion;
extern const std::string kDeviceEntryKeyDeviceSettingFile;
extern const std::string kDeviceEntryKeyDatabit;
extern const std::string kDeviceEntryKeyStopbit;
extern const std::string kDeviceEntryKeyParity;
extern const std::string kDeviceEntryKeyComInterval;
// The unit stands in its own key, so the interval is meaningless by itself: 500 in milliseconds is
// half a second, 500 in seconds is over eight minutes.
extern const std::string kDeviceEntryKeyComIntervalUnit;
extern const std::string kDeviceEntryKeyIgnoreMeasurementList;
extern const std::string kDeviceEntryKeyApplyPowerRatioList;
// This switch belongs to a device entry, while the control as a whole has its own block,
// kGeneralControlBlockSelfConsumptionControl. Communication is switched by yet another key, the
// next one.
extern const std::string kDeviceEntryKeySelfConsumptionControlEnabled;
extern const std::string kDeviceEntryKeyComEnabled;

// Keys of the general block.
extern const std::string kGeneralKeyIdentificationNumber;
extern const std::string kGeneralKeyLoggerIp;
extern const std::string kGeneralKeyLoggerDefaultGw;
extern const std::string kGeneralKeyServerUrl;
extern const std::string kGeneralKeyCloudCooperation;
extern const std::string kGeneralKeyPvStartupDate;
extern const std::string kGeneralKeyOutputControlPlantId;
extern const std::string kGeneralKeyOutputControlStandAlone;
extern const std::string kGeneralKeyStepControlforOc;
// Schedule information has a URL key apart from kGeneralKeyServerUrl, so the two can name
// different servers and changing one does not move the other.
extern const std::string kGeneralKeyOutputScheduleInformationServerUrl;
extern const std::string kGeneralKeyFacilityCertifiedCapacity;
extern const std::string kGeneralKeyElectricitySalesType;
extern const std::string kGeneralKeyOutputControlElectricityMeter;
extern const std::string kGeneralKeyUseMqtt;
extern const std::string kGeneralKeySystem;
extern const std::string kGeneralKeyErrorValidTime;
extern const std::string kGeneralKeyMeasurementValidTime;

// Control blocks of general.
extern const std::string kGeneralControlBlockSelfConsumptionControl;
// These constants name the blocks, and the keys inside them have families of their own below:
// kOfsKey, kFcrKey, kBatteryModeKey and kPurchaseMeterControlKey, besides kSelfConsumptionKey.
// Four of the five have an Enabled key; the self-consumption family has none.
extern const std::string kGeneralControlBlockOutputFluctuationSuppression;
extern const std::string kGeneralControlBlockFrequencyContainmentReserve;
extern const std::string kGeneralControlBlockBatteryMode;
extern const std::string kGeneralControlBlockPurchaseMeterControl;

// Period and valid-time keys.
extern const std::string kPeriodKeySummaryPeriod;
extern const std::string kPeriodKeyValidTime;
extern const std::string kPeriodKeyMonth;
extern const std::string kPeriodKeyStartTime;
// Where a period runs over midnight, such as 22:00 to 06:00, the end is smaller than the start and
// a plain start <= t < end test accepts no time at all. Times compared as text also need leading
// zeros, since "9:00" sorts after "10:00".
extern const std::string kPeriodKeyEndTime;
extern const std::string kPeriodKeyEnabled;

// Self-consumption control keys.
extern const std::string kSelfConsumptionKeyPurchaseMeter;
// The singular and the List form are two names, so a lookup of one does not find entries kept
// under the other.
extern const std::string kSelfConsumptionKeyPurchaseMeterList;
extern const std::string kSelfConsumptionKeyNo;
extern const std::string kSelfConsumptionKeyPurchaseMeterInterval;
extern const std::string kSelfConsumptionKeyPowerValueMax;
// The upper and the lower power value have a unit key each. Convert both before comparing them: a
// maximum of 1 kW and a minimum of 500 W look reversed as bare numbers, yet 1000 W is above 500 W.
extern const std::string kSelfConsumptionKeyPowerValueMaxUnit;
extern const std::string kSelfConsumptionKeyPowerValueMin;
extern const std::string kSelfConsumptionKeyPowerValueMinUnit;
extern const std::string kSelfConsumptionKeyVt1;
extern const std::string kSelfConsumptionKeyVt2;
extern const std::string kSelfConsumptionKeyCt1;
extern const std::string kSelfConsumptionKeyCt2;
extern const std::string kSelfConsumptionKeyConsumptionMeter;
extern const std::string kSelfConsumptionKeyThreshold;
extern const std::string kSelfConsumptionKeyThresholdUnit;
extern const std::string kSelfConsumptionKeyTargetPhasePower;
extern const std::string kSelfConsumptionKeyParticularThreshold;
// The switch and the value are separate keys, so a particular threshold can be present in the
// settings without being in use. Its presence alone does not show that it applies.
extern const std::string kSelfConsumptionKeyUseParticularThreshold;
// A hysteresis keeps a decision from flipping around a limit. For instance, a control that acts at
// 100 and lets go only at 95 does not react to a reading that wanders between 97 and 99.
extern const std::string kSelfConsumptionKeyHysteresis;
extern const std::string kSelfConsumptionKeyRaiseRate;
// Raising and lowering have a rate each, so the two directions can be tuned apart. The same holds
// for ResponseUp and ResponseDown below, which also carry their own units.
extern const std::string kSelfConsumptionKeyLoweringRate;
extern const std::string kSelfConsumptionKeyUprThreshold;
extern const std::string kSelfConsumptionKeyUprThresholdUnit;
extern const std::string kSelfConsumptionKeyKp;
extern const std::string kSelfConsumptionKeyKd;
extern const std::string kSelfConsumptionKeyBroadcast;
extern const std::string kSelfConsumptionKeyBroadcastInterval;
extern const std::string kSelfConsumptionKeyStep;
extern const std::string kSelfConsumptionKeyResponseUp;
extern const std::string kSelfConsumptionKeyResponseUpUnit;
extern const std::string kSelfConsumptionKeyResponseDown;
extern const std::string kSelfConsumptionKeyResponseDownUnit;
extern const std::string kSelfConsumptionKeyAnalogUpperLimit;
extern const std::string kSelfConsumptionKeyAnalogLowerLimit;
// The trio of upper limit, lower limit and over-time returns in the output fluctuation, frequency
// reserve and battery mode families. The keys belong to their own block, so a limit set for one
// control says nothing about the others.
extern const std::string kSelfConsumptionKeyAnalogLimitOverTime;
extern const std::string kSelfConsumptionKeyUprControlBehavior;
extern const std::string kSelfConsumptionKeyCalendarThresholdDays;

// Output fluctuation suppression keys.
extern const std::string kOfsKeyEnabled;
extern const std::string kOfsKeyOcBehavior;
extern const std::string kOfsKeyCofSpec;
extern const std::string kOfsKeyNodMax;
// The window is given by four keys, hour and minute for both ends, unlike the single StartTime and
// EndTime of the period keys. For a comparison the parts have to be combined: 9 and 30 make 9 * 60
// + 30 = 570 minutes after midnight.
extern const std::string kOfsKeyStartHour;
extern const std::string kOfsKeyStartMinute;
extern const std::string kOfsKeyEndHour;
extern const std::string kOfsKeyEndMinute;
extern const std::string kOfsKeyPvpcsBehavior;
extern const std::string kOfsKeyBatteryBehavior;
extern const std::string kOfsKeyOfsMaxRate;
extern const std::string kOfsKeyOfsMinRate;
// Written Maxrate here and MinRate in the next constant. C++ names are case-sensitive, so the
// spelling has to be taken over exactly.
extern const std::string kOfsKeyOfsThresholdMaxrate;
extern const std::string kOfsKeyOfsThresholdMinRate;
extern const std::string kOfsKeyInvMarge;
extern const std::string kOfsKeyInvMargeNight;
extern const std::string kOfsKeyBatStopTime;
extern const std::string kOfsKeyBatteryRatedOutput;
extern const std::string kOfsKeyInhibitionRatio;
extern const std::string kOfsKeyAnalogPowerValueMin;
extern const std::string kOfsKeyAnalogPowerValueMax;
// Minimum and maximum share this one unit, whereas the self-consumption family keeps a unit for
// each limit. Code copied from there would look for a second unit key that this family does not
// have.
extern const std::string kOfsKeyAnalogPowerValueUnit;
extern const std::string kOfsKeyAnalogVt1;
extern const std::string kOfsKeyAnalogVt2;
extern const std::string kOfsKeyAnalogCt1;
extern const std::string kOfsKeyAnalogCt2;
extern const std::string kOfsKeyAnalogUpperLimit;
extern const std::string kOfsKeyAnalogLowerLimit;
extern const std::string kOfsKeyAnalogLimitOverTime;
extern const std::string kOfsKeyPowerMinTargetValue;
extern const std::string kOfsKeyPvpcsPowerValue;
extern const std::string kOfsKeyGridMinPowerValue;
extern const std::string kOfsKeyHysteresis;

// Frequency containment reserve keys.
extern const std::string kFcrKeyEnabled;
extern const std::string kFcrKeyFrequencyContainmentReserveMeter;
extern const std::string kFcrKeyFrequencyContainmentReserveRangeMin;
extern const std::string kFcrKeyFrequencyContainmentReserveRangeMax;
// Droop in its usual sense is a percentage of the nominal frequency, so the rate below needs this
// key. At 50 Hz a droop of 5 percent means full power at a deviation of 2.5 Hz, and 0.1 Hz then
// gives 0.1 / 2.5 = 4 percent.
extern const std::string kFcrKeyFrequencyContainmentReserveGridFrequency;
extern const std::string kFcrKeyFrequencyContainmentReserveDroopRate;
extern const std::string kFcrKeyFrequencyContainmentReserveAbnormalThreshold;
extern const std::string kFcrKeyFrequencyContainmentReserveAnalogUpperLimit;
extern const std::string kFcrKeyFrequencyContainmentReserveAnalogLowerLimit;
extern const std::string kFcrKeyFrequencyContainmentReserveAnalogLimitOverTime;
extern const std::string kFcrKeyFrequencyContainmentReserveMeasuringPowerMeter;

// Battery mode keys.
extern const std::string kBatteryModeKeyEnabled;
extern const std::string kBatteryModeKeyBatteryModeAnalogUpperLimit;
extern const std::string kBatteryModeKeyBatteryModeAnalogLowerLimit;
extern const std::string kBatteryModeKeyBatteryModeAnalogLimitOverTime;
extern const std::string kBatteryModeKeyBatteryModeBatteryRatedOutput;
extern const std::string kBatteryModeKeyBatteryModeInhibitionRatio;
extern const std::string kBatteryModeKeyBatteryModeChargeDischargeRaiseRate;
extern const std::string kBatteryModeKeyBatteryModeChargeDischargeLoweringRate;
extern const std::string kBatteryModeKeyBatteryModeDischargeThreshold;
extern const std::string kBatteryModeKeyBatteryModeChargeThreshold;
extern const std::string kBatteryModeKeyBatteryModePowerOutageMode;
extern const std::string kBatteryModeKeyBatteryModePvSetting;
extern const std::string kBatteryModeKeyBatteryModeContactDetectionNo;
// Stop and restart have a mark each. With a stop at 90 and a restart at 80, for example, a charge
// of 85 changes nothing, which keeps the switching from toggling around a single value.
extern const std::string kBatteryModeKeyBatteryModePvStopInitiationSoc;
extern const std::string kBatteryModeKeyBatteryModePvChargeRestartSoc;

// Purchase meter control keys.
extern const std::string kPurchaseMeterControlKeyEnabled;
extern const std::string kPurchaseMeterControlKeyApplicableCircuit;
extern const std::string kPurchaseMeterControlKeyCtType;
extern const std::string kPurchaseMeterControlKeyRatedPrimaryCurrent;
// The voltage has a primary and a secondary key because a transformer reading is scaled by their
// ratio. With 6600 V to 110 V the ratio is 60, so 100 V on the secondary side stands for 6000 V. A
// secondary value of zero must not reach that division.
extern const std::string kPurchaseMeterControlKeyPrimaryVoltage;
extern const std::string kPurchaseMeterControlKeySecondaryVoltage;
extern const std::string kPurchaseMeterControlKeyAlarmLowerLimit;

// Locale keys and locales.
extern const std::string kLocaleKeyLocale;
// This section mixes names and values: the three locale texts are values, while kLocaleKeyLocale,
// kLocaleKeyLocaleList and kLocaleKeyTimezone name the settings that are looked up.
extern const std::string kLocaleJa;
extern const std::string kLocaleEnUs;
extern const std::string kLocaleZhHans;
extern const std::string kLocaleKeyLocaleList;
extern const std::string kLocaleKeyTimezone;

// Communication retry key.
extern const std::string kGeneralKeyCommunicationErrorRetry;

// ECHONET device information keys.
extern const std::string kEchonetDeviceInfoKeyEchonetDeviceInfo;
extern const std::string kEchonetDeviceInfoKeyPcsSerial;
extern const std::string kEchonetDeviceInfoKeyStorageBatterySerial;
extern const std::string kEchonetDeviceInfoKeyPelmoSerial;
extern const std::string kEchonetDeviceInfoKeyStorageBatteryRevision;

// Meter model word.
extern const std::string kMeterModelAipcs;

// Frame structure keys and protocol names.
extern const std::string kFrameKeyHeader;
extern const std::string kFrameKeySlaveAddress;
extern const std::string kFrameKeyFunction;
extern const std::string kFrameKeyAddress;
extern const std::string kFrameKeyNumber;
extern const std::string kFrameKeyErrorCheck;
// The identifier has a double l, and code that uses it must spell it the same way.
extern const std::string kFrameKeyTrailler;
extern const std::string kFrameKeyVersion;
extern const std::string kFrameCheckFcs;
extern const std::string kFrameCheckFcc;
extern const std::string kFrameProtocolModbusRtu;
// Modbus TCP puts a 7-byte header in front and carries no CRC, while RTU starts with the slave
// address and ends with a 2-byte CRC. A request to read registers is 8 bytes in RTU and 12 in TCP,
// so the protocol has to be known before a frame is built or measured.
extern const std::string kFrameProtocolModbusTcp;
extern const std::string kFrameProtocolAscii;

// Device-definition judgement and action elements.
extern const std::string kDevDefJudgeNormal;
extern const std::string kDevDefJudgeError;
extern const std::string kDevDefJudgeCondition;
extern const std::string kDevDefJudgeUndefinedStatus;
extern const std::string kDevDefJudgeCompareVariableName;
extern const std::string kDevDefJudgeCompareVariableValue;
extern const std::string kDevDefJudgeCompareVariableInAppName;
extern const std::string kDevDefJudgeCompareVariableBit;
extern const std::string kDevDefJudgeCompareValue;
extern const std::string kDevDefJudgeCompareNotValue;
// A bit test looks at one position, a value test at the whole number. The value 5 is binary 101:
// bit 0 is set, yet the value is not equal to 1.
extern const std::string kDevDefJudgeCompareBit;
extern const std::string kDevDefJudgeCompareNotBit;
// The four orderings differ at the limit itself. For a value of 5 against a limit of 5, the Ge and
// Le conditions hold and the Gt and Lt conditions do not.
extern const std::string kDevDefJudgeCompareGeValue;
extern const std::string kDevDefJudgeCompareGtValue;
extern const std::string kDevDefJudgeCompareLeValue;
extern const std::string kDevDefJudgeCompareLtValue;
extern const std::string kDevDefJudgeCompareBoolValue;
extern const std::string kDevDefJudgeCompareNotBoolValue;
extern const std::string kDevDefJudgeAction;
extern const std::string kDevDefJudgeOperationId;
extern const std::string kDevDefJudgeSetVariableInApp;
extern const std::string kDevDefJudgeSequenceId;

// Device-definition operators and results.
extern const std::string kDevDefOperatorMode;
extern const std::string kDevDefOperatorOr;
extern const std::string kDevDefOperatorAnd;
// True and False are texts here. A std::string does not convert to bool, so the result has to be
// compared with one of the two constants, letter case included.
extern const std::string kDevDefOperatorTrue;
extern const std::string kDevDefOperatorFalse;
extern const std::string kDevDefOperatorTimeout;

// Device-definition device information elements.
extern const std::string kDevDefInfoDeviceInfo;
extern const std::string kDevDefInfoType;
extern const std::string kDevDefInfoManufacturer;
extern const std::string kDevDefInfoModel;
extern const std::string kDevDefInfoRs485Mode;
extern const std::string kDevDefInfoExpressionNo;
extern const std::string kDevDefInfoDefaultParams;
extern const std::string kDevDefInfoBaudRate;
// The device entry keys have their own names for data bits, stop bits and parity. These belong to
// the device definition, so the family must follow the document being read.
extern const std::string kDevDefInfoDataBits;
extern const std::string kDevDefInfoStopBits;
extern const std::string kDevDefInfoParity;
extern const std::string kDevDefInfoDelimiterType;
extern const std::string kDevDefInfoByteAfterDelimiter;
extern const std::string kDevDefInfoComTimeOutErrCode;
extern const std::string kDevDefInfoComInterval;
extern const std::string kDevDefInfoEmergencyStopMode;
extern const std::string kDevDefInfoSubDeviceInfo;
extern const std::string kDevDefInfoDeviceType;
extern const std::string kDevDefInfoOutputFluctuationSuppressionType;
extern const std::string kDevDefInfoSubType;
extern const std::string kDevDefInfoVersion;
extern const std::string kDevDefInfoGrain;
extern const std::string kDevDefInfoDevGroup;
extern const std::string kDevDefInfoDeviceNo;

// Device-definition top-level elements.
extern const std::string kDevDefTopDevices;
// DeviceInfo also ends the names kDevDefInfoDeviceInfo and kEchonetDevDefKeyDeviceInfo. Take the
// one whose family matches the document and the level being read.
extern const std::string kDevDefTopDeviceInfo;
extern const std::string kDevDefTopOperationSequence;
extern const std::string kDevDefTopOperationInfo;
extern const std::string kDevDefTopProperties;
// The plural above and this singular are different element names. Looking for one where the other
// stands finds nothing, which is easily mistaken for an empty definition.
extern const std::string kDevDefTopProperty;
extern const std::string kDevDefTopVariables;
extern const std::string kDevDefTopStructures;
extern const std::string kDevDefTopErrCodeList;
extern const std::string kDevDefTopQueries;
extern const std::string kDevDefTopResponses;
extern const std::string kDevDefTopErrorCheck;

// Device-definition file keys.
extern const std::string kDevDefFileKeyFileName;
extern const std::string kDevDefFileKeyVersion;

// Sub-device list keys.
extern const std::string kSubDeviceKeySubDeviceList;
extern const std::string kSubDeviceKeySubDevice;
extern const std::string kSubDeviceKeyNo;
extern const std::string kSubDeviceKeyConnectedDevice;
// A sub-device has No, DeviceNumber, UnitId and DeviceId as four separate keys. They are not
// interchangeable, even where two of them happen to hold the same number.
extern const std::string kSubDeviceKeyDeviceNumber;
extern const std::string kSubDeviceKeyEnabled;
extern const std::string kSubDeviceKeyKind;
extern const std::string kSubDeviceKeyName;
extern const std::string kSubDeviceKeySerial;
extern const std::string kSubDeviceKeyIpAddress;
extern const std::string kSubDeviceKeyUnitId;
extern const std::string kSubDeviceKeyDeviceId;

// PCS list keys.
extern const std::string kPcsKeyPcsList;
extern const std::string kPcsKeyPcs;
extern const std::string kPcsKeyPcsName;
extern const std::string kPcsKeyManufacturer;
extern const std::string kPcsKeyModel;
extern const std::string kPcsKeySerial;
extern const std::string kPcsKeyPcsType;
extern const std::string kPcsKeyPcsGeneral;
// The keys for the RS-485 interface, address, timeout, mode and delimiter return in the string
// sensor, weather sensor, electricity meter and pulse meter families. A change to how these
// settings are read concerns five families.
extern const std::string kPcsKeyRs485Interface;
extern const std::string kPcsKeyCommunicationAddress;
extern const std::string kPcsKeyTimeout;
extern const std::string kPcsKeyRs485Mode;
extern const std::string kPcsKeyExpressionNo;
extern const std::string kPcsKeyDelimiterType;
extern const std::string kPcsKeyDelimiterBytes;
extern const std::string kPcsKeyRatedOutput;
extern const std::string kPcsKeyConversionEfficiency;
extern const std::string kPcsKeyNumberOfMpptIc;
extern const std::string kPcsKeySolarBatteryPower;

// String sensor keys.
extern const std::string kStringSensorKeyStringSensorList;
extern const std::string kStringSensorKeyStringSensor;
// The family has two item names under its list. A walk that looks for only one of them passes over
// the entries that use the other.
extern const std::string kStringSensorKeyStringAbbSensor;
extern const std::string kStringSensorKeySensorName;
extern const std::string kStringSensorKeyPcsDeviceId;
extern const std::string kStringSensorKeySerial;
extern const std::string kStringSensorKeyRs485Interface;
extern const std::string kStringSensorKeyCommunicationAddress;
extern const std::string kStringSensorKeyTimeout;
extern const std::string kStringSensorKeyRs485Mode;
// Unlike the PCS, weather sensor and meter families, this one has no ExpressionNo key. A reader
// shared between the lists has to treat that setting as optional.
extern const std::string kStringSensorKeyDelimiterType;
extern const std::string kStringSensorKeyDelimiterBytes;
extern const std::string kStringSensorKeyStringList;
extern const std::string kStringSensorKeyMax;
extern const std::string kStringSensorKeyStringGroup;
extern const std::string kStringSensorKeyStringGroupNo;
extern const std::string kStringSensorKeyMeasureModuleList;
extern const std::string kStringSensorKeyMeasureModuleNo;
extern const std::string kStringSensorKeyString;
extern const std::string kStringSensorKeySolarBatteryPower;

// Weather sensor keys.
extern const std::string kWeatherSensorKeyWeatherSensorList;
extern const std::string kWeatherSensorKeyWeatherSensor;
extern const std::string kWeatherSensorKeySensorName;
extern const std::string kWeatherSensorKeyType;
extern const std::string kWeatherSensorKeySerial;
extern const std::string kWeatherSensorKeyRs485Interface;
extern const std::string kWeatherSensorKeyCommunicationAddress;
extern const std::string kWeatherSensorKeyTimeout;
extern const std::string kWeatherSensorKeyRs485Mode;
extern const std::string kWeatherSensorKeyExpressionNo;
extern const std::string kWeatherSensorKeyDelimiterType;
extern const std::string kWeatherSensorKeyDelimiterBytes;
extern const std::string kWeatherSensorKeyModuleField;
// A sensitivity coefficient relates a sensor's raw signal to the measured quantity. For a
// pyranometer with 7 microvolts per W/m2, for example, a signal of 7 mV stands for 1000 W/m2; a
// coefficient of zero cannot be used as a divisor.
extern const std::string kWeatherSensorKeySensitivityCoefficient;

// Electricity meter keys.
extern const std::string kElectricityMeterKeyElectricityMeterList;
extern const std::string kElectricityMeterKeyElectricityMeter;
extern const std::string kElectricityMeterKeyAlternatePcsSettings;
extern const std::string kElectricityMeterKeyMeterName;
extern const std::string kElectricityMeterKeyUse;
extern const std::string kElectricityMeterKeyModel;
extern const std::string kElectricityMeterKeySerial;
extern const std::string kElectricityMeterKeyRs485Interface;
extern const std::string kElectricityMeterKeyCommunicationAddress;
extern const std::string kElectricityMeterKeyTimeout;
extern const std::string kElectricityMeterKeyRs485Mode;
extern const std::string kElectricityMeterKeyExpressionNo;
extern const std::string kElectricityMeterKeyDelimiterType;
extern const std::string kElectricityMeterKeyDelimiterBytes;
extern const std::string kElectricityMeterKeyRatedOutput;
extern const std::string kElectricityMeterKeySolarBatteryPower;
extern const std::string kElectricityMeterKeySelectedModuleField;
// The four Device constants are named apart from the Vt and Ct keys of the self-consumption and
// output fluctuation families. Values set for a meter entry do not replace those of the control
// blocks.
extern const std::string kElectricityMeterKeyDeviceVt1;
extern const std::string kElectricityMeterKeyDeviceVt2;
extern const std::string kElectricityMeterKeyDeviceCt1;
extern const std::string kElectricityMeterKeyDeviceCt2;

// Pulse electricity meter keys.
extern const std::string kPulseMeterKeyPulseElectricityMeterList;
extern const std::string kPulseMeterKeyPulseElectricityMeter;
extern const std::string kPulseMeterKeyMeterName;
extern const std::string kPulseMeterKeyModel;
extern const std::string kPulseMeterKeySerial;
extern const std::string kPulseMeterKeyRs485Interface;
extern const std::string kPulseMeterKeyCommunicationAddress;
extern const std::string kPulseMeterKeyTimeout;
extern const std::string kPulseMeterKeyRs485Mode;
extern const std::string kPulseMeterKeyExpressionNo;
extern const std::string kPulseMeterKeyDelimiterType;
extern const std::string kPulseMeterKeyDelimiterBytes;
extern const std::string kPulseMeterKeyMeterReadingDate;
// A key of the single meter entry, distinct from the control block and from the
// SelfConsumptionControlEnabled key of a device entry.
extern const std::string kPulseMeterKeyUseSelfConsumption;

// ECHONET device list keys and class words.
extern const std::string kEchonetListKeyEcoCuteDeviceList;
extern const std::string kEchonetListKeyHouseHoldSolarPowerGenerationDeviceList;
extern const std::string kEchonetListKeyStorageBatteryDeviceList;
extern const std::string kEchonetListKeySmartMeterDeviceList;
// EcoCute, solar, storage battery and smart meter have three constants each: the list, the single
// device and the bare class word. A new kind of device needs the same three if it is to be handled
// alike.
extern const std::string kEchonetListKeyEcoCuteDevice;
extern const std::string kEchonetListKeyHouseHoldSolarPowerGenerationDevice;
extern const std::string kEchonetListKeyStorageBatteryDevice;
extern const std::string kEchonetListKeySmartMeterDevice;
extern const std::string kEchonetListKeyEcoCute;
extern const std::string kEchonetListKeyHouseHoldSolarPowerGeneration;
extern const std::string kEchonetListKeyStorageBattery;
extern const std::string kEchonetListKeySmartMeter;
// The universal meter has only a class word, with no list or device constant of its own, so it
// breaks the pattern of the four kinds above.
extern const std::string kEchonetListKeyUniversalMeter;
extern const std::string kEchonetListKeyDeviceName;
extern const std::string kEchonetListKeyType;
extern const std::string kEchonetListKeyModel;
extern const std::string kEchonetListKeyReplace;
extern const std::string kEchonetListKeyEnableSummary;
extern const std::string kEchonetListKeyCommunicationAddress;
extern const std::string kEchonetListKeySerialNumber;
extern const std::string kEchonetListKeyVirtualPcsInterface;
extern const std::string kEchonetListKeyVirtualPcsCommunicationAddress;

// Contact input keys.
extern const std::string kContactInputKeyInputContact;
extern const std::string kContactInputKeyNo;
extern const std::string kContactInputKeyGroupName;
extern const std::string kContactInputKeyContactType;
extern const std::string kContactInputKeyContactName;
extern const std::string kContactInputKeyEffective;
// Read as text, a priority "10" sorts before "9". Convert it to a number before ordering contacts
// by it.
extern const std::string kContactInputKeyPriority;

// Device scan results.
extern const std::string kDeviceScanSuccess;
// The scan results are separate from kCommandStatusSuccess and kCommandStatusFailure. A scan
// result has to be compared with this pair, because the two families may be worded differently.
extern const std::string kDeviceScanFailure;

// Attributes of the logger root element.
extern const std::string kLoggerAttrPlaneName;
extern const std::string kLoggerAttrPlantId;
extern const std::string kLoggerAttrLoggerId;
// Appversion and Version are two attributes. XML gives no meaning to the order of attributes, so a
// reader must go by the name and not by the position.
extern const std::string kLoggerAttrAppversion;
extern const std::string kLoggerAttrVersion;
extern const std::string kLoggerAttrSerial;
extern const std::string kLoggerAttrTimestamp;

// Attributes of the d record.
extern const std::string kDRecordAttrLid;
extern const std::string kDRecordAttrPsid;
extern const std::string kDRecordAttrSn;
extern const std::string kDRecordAttrT;

// Attributes of the e record.
extern const std::string kERecordAttrPhysicalid;
extern const std::string kERecordAttrLevel;
// The suffix T occurs in the d, e, p and c record families. Use the constant of the record at
// hand; one from another family compiles just as well and fails only when the spellings part.
extern const std::string kERecordAttrT;
extern const std::string kERecordAttrX;
extern const std::string kERecordAttrDevicename;
extern const std::string kERecordAttrDevicenumber;

// Attributes of the p summary record.
extern const std::string kPRecordAttrSc;
extern const std::string kPRecordAttrFs;
extern const std::string kPRecordAttrCommonid;
extern const std::string kPRecordAttrT;
extern const std::string kPRecordAttrX;

// Attributes of the c connection record.
extern const std::string kCRecordAttrIndex;
extern const std::string kCRecordAttrT;
extern const std::string kCRecordAttrDown;
extern const std::string kCRecordAttrRzPowerOutage;

// Command detail attributes.
extern const std::string kCommandDetailAttrCode;
// Message and detail text can contain characters that XML reserves, such as the ampersand and the
// less-than sign. They have to be escaped when written into an attribute, or the document can no
// longer be parsed.
extern const std::string kCommandDetailAttrMessage;
extern const std::string kCommandDetailAttrDetail;

// Command request and response attributes and status values.
extern const std::string kCommandAttrId;
extern const std::string kCommandAttrLoggerId;
extern const std::string kCommandAttrPlantId;
extern const std::string kCommandAttrSerial;
extern const std::string kCommandAttrRequestId;
extern const std::string kCommandAttrStatus;
// A value, not an attribute name, and so is the next constant; the name they belong with is
// kCommandAttrStatus above.
extern const std::string kCommandStatusSuccess;
extern const std::string kCommandStatusFailure;
extern const std::string kCommandAttrX;

// Date attributes of history entries.
extern const std::string kHistoryAttrScheduleDate;
extern const std::string kHistoryAttrOrHistoryDate;
// The error date and the recovery date of an event have separate attributes, in line with the two
// date columns of kOrHistoryDb.
extern const std::string kHistoryAttrOrHistoryRecoverDate;
extern const std::string kHistoryAttrOcHistoryDate;
extern const std::string kHistoryAttrNodCountDate;

// Alert keys.
extern const std::string kAlertKeyAlertLevelList;
// The sense is negative: switching this on holds something back, while switching on
// IsEnableNotifyAlert lets it through. A missing entry read as false therefore has opposite
// effects for the two keys.
extern const std::string kAlertKeyDisableOutsideErrorValidTime;
extern const std::string kAlertKeyIsEnableNotifyAlert;
extern const std::string kAlertKeySenderMailAddressList;
// Bcc recipients stay hidden from the others, so this list must be kept apart from the plain
// address list. Merging the two would show the hidden addresses to everyone.
extern const std::string kAlertKeySenderMailBccAddressList;
extern const std::string kAlertKeyTitle;
extern const std::string kAlertKeyHead;
extern const std::string kAlertKeyBody;
extern const std::string kAlertKeyFooter;

// Device-definition variable and check-code keys.
extern const std::string kDevDefVarDefaultValue;
extern const std::string kDevDefVarNone;
extern const std::string kDevDefVarByteCount;
extern const std::string kDevDefVarCrc;
// Bcc here is a check code over a frame and has nothing to do with the mail list above. There are
// five numbered variants, so a device definition has to name the exact one; a frame checked with
// another variant would be rejected.
extern const std::string kDevDefVarBcc1;
extern const std::string kDevDefVarBcc2;
extern const std::string kDevDefVarBcc3;
extern const std::string kDevDefVarBcc4;
extern const std::string kDevDefVarBcc5;
extern const std::string kDevDefVarFcs;
extern const std::string kDevDefVarFcc;
extern const std::string kDevDefVarType;
extern const std::string kDevDefVarName;
extern const std::string kDevDefVarUnit;
// The factor turns a raw reading into the unit of the variable: a raw 1234 with a factor of 0.1 is
// 123.4. It has to be applied once only, as a second pass would give 12.34.
extern const std::string kDevDefVarScaleFactor;
extern const std::string kDevDefVarMeasurementId;
extern const std::string kDevDefVarAddress;
extern const std::string kDevDefVarBit;
extern const std::string kDevDefVarStructureType;
extern const std::string kDevDefVarTargetValue;
extern const std::string kDevDefVarVariableOffset;
extern const std::string kDevDefVarMemory;
extern const std::string kDevDefVarUtc;

// Ignore-device group word.
extern const std::string kIgnoreDevGroup;

// ECHONET device-definition keys.
extern const std::string kEchonetDevDefKeyRootPath;
extern const std::string kEchonetDevDefKeyDevice;
extern const std::string kEchonetDevDefKeyDeviceInfo;
extern const std::string kEchonetDevDefKeyProperties;
extern const std::string kEchonetDevDefKeyInfoType;
extern const std::string kEchonetDevDefKeyModel;
extern const std::string kEchonetDevDefKeyVersion;
extern const std::string kEchonetDevDefKeyClassGroup;
extern const std::string kEchonetDevDefKeyClass;
extern const std::string kEchonetDevDefKeyErrorType;
extern const std::string kEchonetDevDefKeyManufacturerCode;
extern const std::string kEchonetDevDefKeyName;
extern const std::string kEchonetDevDefKeyPropertyType;
extern const std::string kEchonetDevDefKeyEpc;
extern const std::string kEchonetDevDefKeyTiming;
// ECHONET Lite sends multi-byte values with the high byte first, so the size decides how the bytes
// are joined: 0x01 0x2C read as two bytes is 300. With the wrong size the following bytes are
// misread too.
extern const std::string kEchonetDevDefKeySize;
extern const std::string kEchonetDevDefKeyUnit;
extern const std::string kEchonetDevDefKeyTarget;
extern const std::string kEchonetDevDefKeyScaleFactor;
extern const std::string kEchonetDevDefKeyMeasurementId;
extern const std::string kEchonetDevDefKeyErrCode;
extern const std::string kEchonetDevDefKeyErrLevel;
// The ECHONET definition has its own error keys for code, level and bit. A bit is counted from 0
// by custom, so bit 3 corresponds to the mask 8.
extern const std::string kEchonetDevDefKeyErrBit;

// VRM log item keys.
extern const std::string kVrmLogKeyLogItem;
extern const std::string kVrmLogKeyItemNo;
// ItemNo and No are two keys of the log item family, so one cannot stand in for the other in a
// lookup.
extern const std::string kVrmLogKeyNo;
extern const std::string kVrmLogKeyValueId;
extern const std::string kVrmLogKeyBranchNo;

}  // namespace velk
