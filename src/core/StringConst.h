#pragma once

#include <string>

// The recurring texts of the daemon: settings keys, XML names, database columns, command
// names, reply and error codes. Every module refers to these instead of repeating a literal.
// The same text may appear in several families; each family keeps its own constant so a
// format can change without touching the others. Inline variables keep the initialisation
// order safe for other namespace-scope objects built from them.

namespace velk {

// Application version.
inline const std::string kAppVersion = "20260819_qdx";

// Empty text.
inline const std::string kEmptyString = "";

// Device-group codes.
inline const std::string kDevGroupCode100 = "100";
inline const std::string kDevGroupCode102 = "102";
inline const std::string kDevGroupCode101 = "101";
inline const std::string kDevGroupCode103 = "103";
inline const std::string kDevGroupCode104 = "104";
inline const std::string kDevGroupCode105 = "105";
inline const std::string kDevGroupCode106 = "106";

// Naming sample.
inline const std::string kStringConstSample = "kStringConstSample";

// Log file names.
inline const std::string kLogFileNameOutputSchedule = "OutputSchedule_velkd.log";
inline const std::string kLogFileNameLogger = "Logger.log";

// Reply codes of commands.
inline const std::string kReplyCode400 = "400";
inline const std::string kReplyCode401 = "401";
inline const std::string kReplyCode403 = "403";
inline const std::string kReplyCode404 = "404";
inline const std::string kReplyCode500 = "500";
inline const std::string kReplyCode701 = "701";
inline const std::string kReplyCode702 = "702";

// Columns of the measurement-log database and its backup (SummaryDatabase, SummaryBackupDatabase).
inline const std::string kSummaryDbColumnCommonId = "commonId";
inline const std::string kSummaryDbColumnTime = "time";
inline const std::string kSummaryDbColumnPhysicalId = "physicalId";
inline const std::string kSummaryDbColumnBranchNo = "branchNo";
inline const std::string kSummaryDbColumnValueId = "valueId";
inline const std::string kSummaryDbColumnValue = "value";
inline const std::string kSummaryDbColumnScale = "scale";
inline const std::string kSummaryDbColumnFs = "fs";
inline const std::string kSummaryDbColumnDeviceId = "deviceId";
inline const std::string kSummaryDbColumnSent = "sent";

// Columns of the output-control history (OCHistoryDatabase).
inline const std::string kOcHistoryDbColumnDate = "date";
inline const std::string kOcHistoryDbColumnRate = "rate";
inline const std::string kOcHistoryDbColumnSent = "sent";

// Columns of the reverse-power and relay events (ORHistoryDatabase).
inline const std::string kOrHistoryDbColumnPowerValue = "power_value";
inline const std::string kOrHistoryDbColumnErrorDate = "error_date";
inline const std::string kOrHistoryDbColumnErrorType = "error_type";
inline const std::string kOrHistoryDbColumnRecoverDate = "recover_date";
inline const std::string kOrHistoryDbColumnSent = "sent";

// Columns of the status log (StatusLogDataBase).
inline const std::string kStatusLogDbColumnTime = "time";
inline const std::string kStatusLogDbColumnErrorLevel = "errorLevel";
inline const std::string kStatusLogDbColumnPhysicalId = "physicalId";
inline const std::string kStatusLogDbColumnErrorCode = "errorCode";
inline const std::string kStatusLogDbColumnErrorDetail = "errorDetail";
inline const std::string kStatusLogDbColumnSent = "sent";
inline const std::string kStatusLogDbColumnDeviceName = "deviceName";
inline const std::string kStatusLogDbColumnDeviceNumber = "deviceNumber";

// Table names of the stores; the file names of a family start with its table name.
inline const std::string kSummaryDbTableName = "measurement_log";
inline const std::string kStatusLogDbTableName = "status_log";
inline const std::string kOcHistoryDbTableName = "output_control_history";
inline const std::string kOrHistoryDbTableName = "ovgr_rpr_history";
inline const std::string kEchonetDeviceLogDbTableName = "read_echonet_device_log";
inline const std::string kCalendarThresholdDbTableName = "calendar_threshold";
inline const std::string kCombinedPowerDbTableName = "combined_power_history";
inline const std::string kNodCountDbTableName = "nod_count";
inline const std::string kNodCountHistoryDbTableName = "nod_count_history";

// Columns of the ECHONET device log (EchonetDeviceLogDatabase).
inline const std::string kEchonetDeviceLogDbColumnClassCode = "classCode";
inline const std::string kEchonetDeviceLogDbColumnManufactureCode = "manufactureCode";
inline const std::string kEchonetDeviceLogDbColumnSerialNumber = "serialNumber";
inline const std::string kEchonetDeviceLogDbColumnEpc = "epc";
inline const std::string kEchonetDeviceLogDbColumnValue = "value";
inline const std::string kEchonetDeviceLogDbColumnTime = "time";

// Error levels.
inline const std::string kErrorLevel1 = "1";
inline const std::string kErrorLevel2 = "2";
inline const std::string kErrorLevel3 = "3";
inline const std::string kErrorLevelR = "R";
inline const std::string kErrorLevelR1 = "R1";
inline const std::string kErrorLevelR2 = "R2";
inline const std::string kErrorLevelS = "S";
inline const std::string kErrorLevel7 = "7";
inline const std::string kErrorLevelR7 = "R7";
inline const std::string kErrorLevel8 = "8";
inline const std::string kErrorLevelR8 = "R8";
inline const std::string kErrorLevel9 = "9";
inline const std::string kErrorLevelR9 = "R9";
inline const std::string kErrorLevelAnalog1 = "anlg1";

// Line end (carriage return, line feed).
inline const std::string kCrLf = "\r\n";

// Columns of the output-control schedule (OutputControlScheduleDatabase).
inline const std::string kOcScheduleDbColumnTime = "time";
inline const std::string kOcScheduleDbColumnControlRate = "controlRate";
inline const std::string kOcScheduleDbColumnSent = "sent";

// Columns of the daily output-control history (OutputControlHistoryDatabase).
inline const std::string kOcDailyHistoryDbColumnTime = "time";
inline const std::string kOcDailyHistoryDbColumnControlRate = "controlRate";
inline const std::string kOcDailyHistoryDbColumnSent = "sent";

// Columns of the schedule update information (OutputControlUpdateScheduleInfoDatabase).
inline const std::string kOcScheduleInfoDbColumnPlantId = "plantId";
inline const std::string kOcScheduleInfoDbColumnLastUpdateTime = "lastUpdateTime";
inline const std::string kOcScheduleInfoDbColumnNextUpdateTime = "nextUpdateTime";
inline const std::string kOcScheduleInfoDbColumnFixedScheduleUpdateFlag = "fixedScheduleUpdateFlag";
inline const std::string kOcScheduleInfoDbColumnIsNeedUpdateFixedSchedule =
    "isNeedUpdateFixedSchedule";

// Columns of the combined power history (CombinedPowerHistoryDatabase).
inline const std::string kCombinedPowerDbColumnTime = "time";
inline const std::string kCombinedPowerDbColumnValue = "value";
inline const std::string kCombinedPowerDbColumnSent = "sent";

// Columns of the NOD counts (NodCountDatabase).
inline const std::string kNodCountDbColumnDate = "date";
inline const std::string kNodCountDbColumnCount = "count";
inline const std::string kNodCountDbColumnSent = "sent";

// Columns of the NOD count history (NodCountHistoryDatabase).
inline const std::string kNodCountHistoryDbColumnTime = "time";
inline const std::string kNodCountHistoryDbColumnCount = "count";

// Columns of the calendar thresholds (CalendarThresholdDatabase).
inline const std::string kCalendarThresholdDbColumnDate = "date";
inline const std::string kCalendarThresholdDbColumnThreshold = "threshold";
inline const std::string kCalendarThresholdDbColumnUnit = "unit";

// Command names.
inline const std::string kCommandNameRestart = "Restart";
inline const std::string kCommandNameRestartPcs = "RestartPcs";
inline const std::string kCommandNameReceiveConfig = "ReceiveConfig";
inline const std::string kCommandNameSendConfig = "SendConfig";
inline const std::string kCommandNameGetMeasurementData = "GetMeasurementData";
inline const std::string kCommandNameGetLatestMeasurementData = "GetLatestMeasurementData";
inline const std::string kCommandNameGetLatestMeasurementAllData = "GetLatestMeasurementAllData";
inline const std::string kCommandNameGetLatestAnalogData = "GetLatestAnalogData";
inline const std::string kCommandNameGetLatestContactInputState = "GetLatestContactInputState";
inline const std::string kCommandNameSendDeviceCommand = "SendDeviceCommand";
inline const std::string kCommandNameUpdateLogger = "UpdateLogger";
inline const std::string kCommandNameSaveFile = "SaveFile";
inline const std::string kCommandNameUploadFile = "UploadFile";
inline const std::string kCommandNameUploadNormalLog = "UploadNormalLog";
inline const std::string kCommandNameNetworkReset = "NetworkReset";
inline const std::string kCommandNameUpdateDeviceConfig = "UpdateDeviceConfig";
inline const std::string kCommandNameGetDeviceConfigList = "GetDeviceConfigList";
inline const std::string kCommandNameCalendarUpdateCommand = "CalendarUpdateCommand";
inline const std::string kCommandNameGetControlRateTotalOutput = "GetControlRateTotalOutput";
inline const std::string kCommandNameGetContactInputHistory = "GetContactInputHistory";
inline const std::string kCommandNameLoggingStartForLogger = "LoggingStartForLogger";
inline const std::string kCommandNameLoggingStopForLogger = "LoggingStopForLogger";
inline const std::string kCommandNameUpdateApkForLogger = "UpdateApkForLogger";
inline const std::string kCommandNameSettingEditStartForLogger = "SettingEditStartForLogger";
inline const std::string kCommandNameSettingEditEndForLogger = "SettingEditEndForLogger";
inline const std::string kCommandNameDeviceComConfirmForLogger = "DeviceComConfirmForLogger";
inline const std::string kCommandNameSetDateForLogger = "SetDateForLogger";
inline const std::string kCommandNameSendConfigReadForLogger = "SendConfigReadForLogger";
inline const std::string kCommandNameDeviceChangeForLogger = "DeviceChangeForLogger";
inline const std::string kCommandNameAddDeviceForLogger = "AddDeviceForLogger";
inline const std::string kCommandNameUpdateDeviceForLogger = "UpdateDeviceForLogger";
inline const std::string kCommandNameRestoreConfigForLogger = "RestoreConfigForLogger";
inline const std::string kCommandNameGetLoggerStateForLogger = "GetLoggerStateForLogger";
inline const std::string kCommandNameGetEditStateForLogger = "GetEditStateForLogger";
inline const std::string kCommandNameGetDeviceSerialForLogger = "GetDeviceSerialForLogger";
inline const std::string kCommandNameGetDeviceConnectionInfoForLogger =
    "GetDeviceConnectionInfoForLogger";
inline const std::string kCommandNameGetDeviceConfigListForLogger = "GetDeviceConfigListForLogger";
inline const std::string kCommandNameGetDeviceConfigForLogger = "GetDeviceConfigForLogger";
inline const std::string kCommandNameDeleteDeviceConfigForLogger = "DeleteDeviceConfigForLogger";
inline const std::string kCommandNameGetDeviceCommunicationState = "GetDeviceCommunicationState";
inline const std::string kCommandNameWriteToEchonetDevice = "WriteToEchonetDevice";
inline const std::string kCommandNameReadFromEchonetDevice = "ReadFromEchonetDevice";
inline const std::string kCommandNameResetStorageBattery = "ResetStorageBattery";
inline const std::string kCommandNameSendDevicePurchaseMeterSettingCommand =
    "SendDevicePurchaseMeterSettingCommand";
inline const std::string kCommandNameControlPcsCollectively = "ControlPcsCollectively";
inline const std::string kCommandNameOutputControlPlantIdCheckForLogger =
    "OutputControlPlantIdCheckForLogger";
inline const std::string kCommandNameUpdateFixedScheduleForLogger = "UpdateFixedScheduleForLogger";
inline const std::string kCommandNameUpdateOutputControlScheduleForLogger =
    "UpdateOutputControlScheduleForLogger";
inline const std::string kCommandNameEditOutputControlParameter = "EditOutputControlParameter";
inline const std::string kCommandNameTransferOutputControlSchedule =
    "TransferOutputControlSchedule";
inline const std::string kCommandNameSendTcpCommand = "SendTCPCommand";
inline const std::string kCommandNameStopVelkoLogger = "StopVelkoLogger";
inline const std::string kCommandNameReleaseOutputFluctuationSuppressionStopState =
    "ReleaseOutputFluctuationSuppressionStopState";
inline const std::string kCommandNameSendRestartCommand = "SendRestartCommand";
inline const std::string kCommandNameSendTcpDeviceCommand = "SendTCPDeviceCommand";
inline const std::string kCommandNameSendTcpRegisterCommand = "SendTCPRegisterCommand";
inline const std::string kCommandNameSendDevicePurchaseMeterSettingSingleCommand =
    "SendDevicePurchaseMeterSettingSingleCommand";
inline const std::string kCommandNameAlertMailSendForLogger = "AlertMailSendForLogger";
inline const std::string kCommandNameStartConfig = "StartConfig";
inline const std::string kCommandNameFinishConfig = "FinishConfig";
inline const std::string kCommandNameGetPcsBulkControlDisplayDataForOm =
    "GetPcsBulkControlDisplayDataForOM";
inline const std::string kCommandNameControlPcsCollectivelyForOm = "ControlPcsCollectivelyForOM";

// ECHONET Lite codes.
inline const std::string kEchonetCode000104 = "0x000104";
inline const std::string kEchonetCodeClassStorageBattery = "0x7D";
inline const std::string kEchonetCodeClassHouseholdSolar = "0x79";

// Top-level blocks of SystemSetting.xml.
inline const std::string kSystemSettingBlockGeneral = "general";
inline const std::string kSystemSettingBlockDeviceList = "deviceList";
inline const std::string kSystemSettingBlockContactList = "contactList";
inline const std::string kSystemSettingBlockChannelList = "channelList";
inline const std::string kSystemSettingBlockAlert = "alert";

// Channel and address keys.
inline const std::string kChannelKeyChannel = "channel";
inline const std::string kChannelKeyChannelNo = "no";
inline const std::string kChannelKeyBaudRate = "baudRate";
inline const std::string kChannelKeyReceptionInterval = "receptionInterval";
inline const std::string kChannelKeyIpAddressSubnetAddress = "ipAddressSubnetAddress";
inline const std::string kChannelKeyAddressList = "addressList";
inline const std::string kChannelKeyAddressNo = "no";
inline const std::string kChannelKeyAddress = "address";
inline const std::string kChannelKeyDeviceId = "deviceId";
inline const std::string kChannelKeyDeviceName = "deviceName";
inline const std::string kChannelKeyEnableMeasurementTime = "enable_measurement_time";
inline const std::string kChannelKeyEnableErrorTime = "enable_error_time";
inline const std::string kChannelKeyModbusAddress = "modbusAddress";
inline const std::string kChannelKeyErrorWaitingTime = "errorWaitingTime";
inline const std::string kChannelKeyIpAddressHostAddress = "ipAddressHostAddress";
inline const std::string kChannelKeyUnitId = "unitId";

// Device entry keys.
inline const std::string kDeviceEntryKeyType = "type";
inline const std::string kDeviceEntryKeySubtype = "subtype";
inline const std::string kDeviceEntryKeyManufacturer = "manufacturer";
inline const std::string kDeviceEntryKeyModel = "model";
inline const std::string kDeviceEntryKeyModelVersion = "modelVersion";
inline const std::string kDeviceEntryKeyDeviceSettingFile = "deviceSettingFile";
inline const std::string kDeviceEntryKeyDatabit = "databit";
inline const std::string kDeviceEntryKeyStopbit = "stopbit";
inline const std::string kDeviceEntryKeyParity = "parity";
inline const std::string kDeviceEntryKeyComInterval = "comInterval";
inline const std::string kDeviceEntryKeyComIntervalUnit = "comIntervalUnit";
inline const std::string kDeviceEntryKeyIgnoreMeasurementList = "ignoreMeasurementList";
inline const std::string kDeviceEntryKeyApplyPowerRatioList = "applyPowerRatioList";
inline const std::string kDeviceEntryKeySelfConsumptionControlEnabled =
    "selfConsumptionControlEnabled";
inline const std::string kDeviceEntryKeyComEnabled = "comEnabled";

// Keys of the general block.
inline const std::string kGeneralKeyIdentificationNumber = "identificationNumber";
inline const std::string kGeneralKeyLoggerIp = "loggerIp";
inline const std::string kGeneralKeyLoggerDefaultGw = "loggerDefaultGw";
inline const std::string kGeneralKeyServerUrl = "serverUrl";
inline const std::string kGeneralKeyCloudCooperation = "cloudCooperation";
inline const std::string kGeneralKeyPvStartupDate = "pvStartupDate";
inline const std::string kGeneralKeyOutputControlPlantId = "outputControlPlantId";
inline const std::string kGeneralKeyOutputControlStandAlone = "outputControlStandAlone";
inline const std::string kGeneralKeyStepControlforOc = "stepControlforOC";
inline const std::string kGeneralKeyOutputScheduleInformationServerUrl =
    "outputScheduleInformationServerUrl";
inline const std::string kGeneralKeyFacilityCertifiedCapacity = "facilityCertifiedCapacity";
inline const std::string kGeneralKeyElectricitySalesType = "electricitySalesType";
inline const std::string kGeneralKeyOutputControlElectricityMeter = "outputControlElectricityMeter";
inline const std::string kGeneralKeyUseMqtt = "useMqtt";
inline const std::string kGeneralKeySystem = "system";
inline const std::string kGeneralKeyErrorValidTime = "errorValidTime";
inline const std::string kGeneralKeyMeasurementValidTime = "measurementValidTime";

// Control blocks of general.
inline const std::string kGeneralControlBlockSelfConsumptionControl = "selfConsumptionControl";
inline const std::string kGeneralControlBlockOutputFluctuationSuppression =
    "outputFluctuationSuppression";
inline const std::string kGeneralControlBlockFrequencyContainmentReserve =
    "frequencyContainmentReserve";
inline const std::string kGeneralControlBlockBatteryMode = "batteryMode";
inline const std::string kGeneralControlBlockPurchaseMeterControl = "purchaseMeterControl";

// Period and valid-time keys.
inline const std::string kPeriodKeySummaryPeriod = "summaryPeriod";
inline const std::string kPeriodKeyValidTime = "validTime";
inline const std::string kPeriodKeyMonth = "month";
inline const std::string kPeriodKeyStartTime = "startTime";
inline const std::string kPeriodKeyEndTime = "endTime";
inline const std::string kPeriodKeyEnabled = "enabled";

// Self-consumption control keys.
inline const std::string kSelfConsumptionKeyPurchaseMeter = "purchaseMeter";
inline const std::string kSelfConsumptionKeyPurchaseMeterList = "purchaseMeterList";
inline const std::string kSelfConsumptionKeyNo = "no";
inline const std::string kSelfConsumptionKeyPurchaseMeterInterval = "purchaseMeterInterval";
inline const std::string kSelfConsumptionKeyPowerValueMax = "powerValueMax";
inline const std::string kSelfConsumptionKeyPowerValueMaxUnit = "powerValueMaxUnit";
inline const std::string kSelfConsumptionKeyPowerValueMin = "powerValueMin";
inline const std::string kSelfConsumptionKeyPowerValueMinUnit = "powerValueMinUnit";
inline const std::string kSelfConsumptionKeyVt1 = "vt1";
inline const std::string kSelfConsumptionKeyVt2 = "vt2";
inline const std::string kSelfConsumptionKeyCt1 = "ct1";
inline const std::string kSelfConsumptionKeyCt2 = "ct2";
inline const std::string kSelfConsumptionKeyConsumptionMeter = "consumptionMeter";
inline const std::string kSelfConsumptionKeyThreshold = "threshold";
inline const std::string kSelfConsumptionKeyThresholdUnit = "thresholdUnit";
inline const std::string kSelfConsumptionKeyTargetPhasePower = "targetPhasePower";
inline const std::string kSelfConsumptionKeyParticularThreshold = "particularThreshold";
inline const std::string kSelfConsumptionKeyUseParticularThreshold = "useParticularThreshold";
inline const std::string kSelfConsumptionKeyHysteresis = "hysteresis";
inline const std::string kSelfConsumptionKeyRaiseRate = "raiseRate";
inline const std::string kSelfConsumptionKeyLoweringRate = "loweringRate";
inline const std::string kSelfConsumptionKeyUprThreshold = "uprThreshold";
inline const std::string kSelfConsumptionKeyUprThresholdUnit = "uprThresholdUnit";
inline const std::string kSelfConsumptionKeyKp = "kp";
inline const std::string kSelfConsumptionKeyKd = "kd";
inline const std::string kSelfConsumptionKeyBroadcast = "broadcast";
inline const std::string kSelfConsumptionKeyBroadcastInterval = "broadcastInterval";
inline const std::string kSelfConsumptionKeyStep = "step";
inline const std::string kSelfConsumptionKeyResponseUp = "responseUp";
inline const std::string kSelfConsumptionKeyResponseUpUnit = "responseUpUnit";
inline const std::string kSelfConsumptionKeyResponseDown = "responseDown";
inline const std::string kSelfConsumptionKeyResponseDownUnit = "responseDownUnit";
inline const std::string kSelfConsumptionKeyAnalogUpperLimit = "analogUpperLimit";
inline const std::string kSelfConsumptionKeyAnalogLowerLimit = "analogLowerLimit";
inline const std::string kSelfConsumptionKeyAnalogLimitOverTime = "analogLimitOverTime";
inline const std::string kSelfConsumptionKeyUprControlBehavior = "uprControlBehavior";
inline const std::string kSelfConsumptionKeyCalendarThresholdDays = "calendarThresholdDays";

// Output fluctuation suppression keys.
inline const std::string kOfsKeyEnabled = "enabled";
inline const std::string kOfsKeyOcBehavior = "ocBehavior";
inline const std::string kOfsKeyCofSpec = "cofSpec";
inline const std::string kOfsKeyNodMax = "nodMax";
inline const std::string kOfsKeyStartHour = "startHour";
inline const std::string kOfsKeyStartMinute = "startMinute";
inline const std::string kOfsKeyEndHour = "endHour";
inline const std::string kOfsKeyEndMinute = "endMinute";
inline const std::string kOfsKeyPvpcsBehavior = "pvpcsBehavior";
inline const std::string kOfsKeyBatteryBehavior = "batteryBehavior";
inline const std::string kOfsKeyOfsMaxRate = "ofsMaxRate";
inline const std::string kOfsKeyOfsMinRate = "ofsMinRate";
inline const std::string kOfsKeyOfsThresholdMaxrate = "ofsThresholdMaxrate";
inline const std::string kOfsKeyOfsThresholdMinRate = "ofsThresholdMinRate";
inline const std::string kOfsKeyInvMarge = "invMarge";
inline const std::string kOfsKeyInvMargeNight = "invMargeNight";
inline const std::string kOfsKeyBatStopTime = "batStopTime";
inline const std::string kOfsKeyBatteryRatedOutput = "batteryRatedOutput";
inline const std::string kOfsKeyInhibitionRatio = "inhibitionRatio";
inline const std::string kOfsKeyAnalogPowerValueMin = "analogPowerValueMin";
inline const std::string kOfsKeyAnalogPowerValueMax = "analogPowerValueMax";
inline const std::string kOfsKeyAnalogPowerValueUnit = "analogPowerValueUnit";
inline const std::string kOfsKeyAnalogVt1 = "analogVt1";
inline const std::string kOfsKeyAnalogVt2 = "analogVt2";
inline const std::string kOfsKeyAnalogCt1 = "analogCt1";
inline const std::string kOfsKeyAnalogCt2 = "analogCt2";
inline const std::string kOfsKeyAnalogUpperLimit = "analogUpperLimit";
inline const std::string kOfsKeyAnalogLowerLimit = "analogLowerLimit";
inline const std::string kOfsKeyAnalogLimitOverTime = "analogLimitOverTime";
inline const std::string kOfsKeyPowerMinTargetValue = "powerMinTargetValue";
inline const std::string kOfsKeyPvpcsPowerValue = "pvpcsPowerValue";
inline const std::string kOfsKeyGridMinPowerValue = "gridMinPowerValue";
inline const std::string kOfsKeyHysteresis = "hysteresis";

// Frequency containment reserve keys.
inline const std::string kFcrKeyEnabled = "enabled";
inline const std::string kFcrKeyFrequencyContainmentReserveMeter =
    "frequencyContainmentReserveMeter";
inline const std::string kFcrKeyFrequencyContainmentReserveRangeMin =
    "frequencyContainmentReserveRangeMin";
inline const std::string kFcrKeyFrequencyContainmentReserveRangeMax =
    "frequencyContainmentReserveRangeMax";
inline const std::string kFcrKeyFrequencyContainmentReserveGridFrequency =
    "frequencyContainmentReserveGridFrequency";
inline const std::string kFcrKeyFrequencyContainmentReserveDroopRate =
    "frequencyContainmentReserveDroopRate";
inline const std::string kFcrKeyFrequencyContainmentReserveAbnormalThreshold =
    "frequencyContainmentReserveAbnormalThreshold";
inline const std::string kFcrKeyFrequencyContainmentReserveAnalogUpperLimit =
    "frequencyContainmentReserveAnalogUpperLimit";
inline const std::string kFcrKeyFrequencyContainmentReserveAnalogLowerLimit =
    "frequencyContainmentReserveAnalogLowerLimit";
inline const std::string kFcrKeyFrequencyContainmentReserveAnalogLimitOverTime =
    "frequencyContainmentReserveAnalogLimitOverTime";
inline const std::string kFcrKeyFrequencyContainmentReserveMeasuringPowerMeter =
    "frequencyContainmentReserveMeasuringPowerMeter";

// Battery mode keys.
inline const std::string kBatteryModeKeyEnabled = "enabled";
inline const std::string kBatteryModeKeyBatteryModeAnalogUpperLimit = "batteryModeAnalogUpperLimit";
inline const std::string kBatteryModeKeyBatteryModeAnalogLowerLimit = "batteryModeAnalogLowerLimit";
inline const std::string kBatteryModeKeyBatteryModeAnalogLimitOverTime =
    "batteryModeAnalogLimitOverTime";
inline const std::string kBatteryModeKeyBatteryModeBatteryRatedOutput =
    "batteryModeBatteryRatedOutput";
inline const std::string kBatteryModeKeyBatteryModeInhibitionRatio = "batteryModeInhibitionRatio";
inline const std::string kBatteryModeKeyBatteryModeChargeDischargeRaiseRate =
    "batteryModeChargeDischargeRaiseRate";
inline const std::string kBatteryModeKeyBatteryModeChargeDischargeLoweringRate =
    "batteryModeChargeDischargeLoweringRate";
inline const std::string kBatteryModeKeyBatteryModeDischargeThreshold =
    "batteryModeDischargeThreshold";
inline const std::string kBatteryModeKeyBatteryModeChargeThreshold = "batteryModeChargeThreshold";
inline const std::string kBatteryModeKeyBatteryModePowerOutageMode = "batteryModePowerOutageMode";
inline const std::string kBatteryModeKeyBatteryModePvSetting = "batteryModePVSetting";
inline const std::string kBatteryModeKeyBatteryModeContactDetectionNo =
    "batteryModeContactDetectionNo";
inline const std::string kBatteryModeKeyBatteryModePvStopInitiationSoc =
    "batteryModePVStopInitiationSoc";
inline const std::string kBatteryModeKeyBatteryModePvChargeRestartSoc =
    "batteryModePVChargeRestartSoc";

// Purchase meter control keys.
inline const std::string kPurchaseMeterControlKeyEnabled = "enabled";
inline const std::string kPurchaseMeterControlKeyApplicableCircuit = "applicableCircuit";
inline const std::string kPurchaseMeterControlKeyCtType = "ctType";
inline const std::string kPurchaseMeterControlKeyRatedPrimaryCurrent = "ratedPrimaryCurrent";
inline const std::string kPurchaseMeterControlKeyPrimaryVoltage = "primaryVoltage";
inline const std::string kPurchaseMeterControlKeySecondaryVoltage = "secondaryVoltage";
inline const std::string kPurchaseMeterControlKeyAlarmLowerLimit = "alarmLowerLimit";

// Locale keys and locales.
inline const std::string kLocaleKeyLocale = "locale";
inline const std::string kLocaleJa = "ja";
inline const std::string kLocaleEnUs = "en-us";
inline const std::string kLocaleZhHans = "zh-hans";
inline const std::string kLocaleKeyLocaleList = "localelist";
inline const std::string kLocaleKeyTimezone = "timezone";

// Communication retry key.
inline const std::string kGeneralKeyCommunicationErrorRetry = "communicationErrorRetry";

// ECHONET device information keys.
inline const std::string kEchonetDeviceInfoKeyEchonetDeviceInfo = "echonetDeviceInfo";
inline const std::string kEchonetDeviceInfoKeyPcsSerial = "pcsSerial";
inline const std::string kEchonetDeviceInfoKeyStorageBatterySerial = "storageBatterySerial";
inline const std::string kEchonetDeviceInfoKeyPelmoSerial = "pelmoSerial";
inline const std::string kEchonetDeviceInfoKeyStorageBatteryRevision = "storageBatteryRevision";

// Meter model word.
inline const std::string kMeterModelAipcs = "AIPCS";

// Frame structure keys and protocol names.
inline const std::string kFrameKeyHeader = "Header";
inline const std::string kFrameKeySlaveAddress = "SlaveAddress";
inline const std::string kFrameKeyFunction = "Function";
inline const std::string kFrameKeyAddress = "Address";
inline const std::string kFrameKeyNumber = "Number";
inline const std::string kFrameKeyErrorCheck = "ErrorCheck";
inline const std::string kFrameKeyTrailler = "Trailler";
inline const std::string kFrameKeyVersion = "version";
inline const std::string kFrameCheckFcs = "FCS";
inline const std::string kFrameCheckFcc = "FCC";
inline const std::string kFrameProtocolModbusRtu = "ModbusRTU";
inline const std::string kFrameProtocolModbusTcp = "ModbusTCP";
inline const std::string kFrameProtocolAscii = "ASCII";

// Device-definition judgement and action elements.
inline const std::string kDevDefJudgeNormal = "lggrdev:Normal";
inline const std::string kDevDefJudgeError = "lggrdev:Error";
inline const std::string kDevDefJudgeCondition = "lggrdev:Condition";
inline const std::string kDevDefJudgeUndefinedStatus = "lggrdev:UndefinedStatus";
inline const std::string kDevDefJudgeCompareVariableName = "lggrdev:CompareVariableName";
inline const std::string kDevDefJudgeCompareVariableValue = "lggrdev:CompareVariableValue";
inline const std::string kDevDefJudgeCompareVariableInAppName = "lggrdev:CompareVariableInAppName";
inline const std::string kDevDefJudgeCompareVariableBit = "lggrdev:CompareVariableBit";
inline const std::string kDevDefJudgeCompareValue = "lggrdev:CompareValue";
inline const std::string kDevDefJudgeCompareNotValue = "lggrdev:CompareNotValue";
inline const std::string kDevDefJudgeCompareBit = "lggrdev:CompareBit";
inline const std::string kDevDefJudgeCompareNotBit = "lggrdev:CompareNotBit";
inline const std::string kDevDefJudgeCompareGeValue = "lggrdev:CompareGeValue";
inline const std::string kDevDefJudgeCompareGtValue = "lggrdev:CompareGtValue";
inline const std::string kDevDefJudgeCompareLeValue = "lggrdev:CompareLeValue";
inline const std::string kDevDefJudgeCompareLtValue = "lggrdev:CompareLtValue";
inline const std::string kDevDefJudgeCompareBoolValue = "lggrdev:CompareBoolValue";
inline const std::string kDevDefJudgeCompareNotBoolValue = "lggrdev:CompareNotBoolValue";
inline const std::string kDevDefJudgeAction = "lggrdev:Action";
inline const std::string kDevDefJudgeOperationId = "lggrdev:OperationId";
inline const std::string kDevDefJudgeSetVariableInApp = "lggrdev:SetVariableInApp";
inline const std::string kDevDefJudgeSequenceId = "lggrdev:SequenceId";

// Device-definition operators and results.
inline const std::string kDevDefOperatorMode = "Mode";
inline const std::string kDevDefOperatorOr = "OR";
inline const std::string kDevDefOperatorAnd = "AND";
inline const std::string kDevDefOperatorTrue = "TRUE";
inline const std::string kDevDefOperatorFalse = "FALSE";
inline const std::string kDevDefOperatorTimeout = "TIMEOUT";

// Device-definition device information elements.
inline const std::string kDevDefInfoDeviceInfo = "lggrdev:DeviceInfo";
inline const std::string kDevDefInfoType = "lggrdev:Type";
inline const std::string kDevDefInfoManufacturer = "lggrdev:Manufacturer";
inline const std::string kDevDefInfoModel = "lggrdev:Model";
inline const std::string kDevDefInfoRs485Mode = "lggrdev:RS485Mode";
inline const std::string kDevDefInfoExpressionNo = "lggrdev:ExpressionNo";
inline const std::string kDevDefInfoDefaultParams = "lggrdev:DefaultParams";
inline const std::string kDevDefInfoBaudRate = "lggrdev:BaudRate";
inline const std::string kDevDefInfoDataBits = "lggrdev:DataBits";
inline const std::string kDevDefInfoStopBits = "lggrdev:StopBits";
inline const std::string kDevDefInfoParity = "lggrdev:Parity";
inline const std::string kDevDefInfoDelimiterType = "lggrdev:DelimiterType";
inline const std::string kDevDefInfoByteAfterDelimiter = "lggrdev:ByteAfterDelimiter";
inline const std::string kDevDefInfoComTimeOutErrCode = "lggrdev:ComTimeOutErrCode";
inline const std::string kDevDefInfoComInterval = "lggrdev:ComInterval";
inline const std::string kDevDefInfoEmergencyStopMode = "lggrdev:EmergencyStopMode";
inline const std::string kDevDefInfoSubDeviceInfo = "lggrdev:SubDeviceInfo";
inline const std::string kDevDefInfoDeviceType = "lggrdev:DeviceType";
inline const std::string kDevDefInfoOutputFluctuationSuppressionType =
    "lggrdev:OutputFluctuationSuppressionType";
inline const std::string kDevDefInfoSubType = "SubType";
inline const std::string kDevDefInfoVersion = "Version";
inline const std::string kDevDefInfoGrain = "Grain";
inline const std::string kDevDefInfoDevGroup = "DevGroup";
inline const std::string kDevDefInfoDeviceNo = "DeviceNo";

// Device-definition top-level elements.
inline const std::string kDevDefTopDevices = "lggrdev:Devices";
inline const std::string kDevDefTopDeviceInfo = "lggrdev:DeviceInfo";
inline const std::string kDevDefTopOperationSequence = "lggrdev:OperationSequence";
inline const std::string kDevDefTopOperationInfo = "lggrdev:OperationInfo";
inline const std::string kDevDefTopProperties = "lggrdev:Properties";
inline const std::string kDevDefTopProperty = "lggrdev:Property";
inline const std::string kDevDefTopVariables = "lggrdev:Variables";
inline const std::string kDevDefTopStructures = "lggrdev:Structures";
inline const std::string kDevDefTopErrCodeList = "lggrdev:ErrCodeList";
inline const std::string kDevDefTopQueries = "lggrdev:Queries";
inline const std::string kDevDefTopResponses = "lggrdev:Responses";
inline const std::string kDevDefTopErrorCheck = "lggrdev:ErrorCheck";

// Device-definition file keys.
inline const std::string kDevDefFileKeyFileName = "FileName";
inline const std::string kDevDefFileKeyVersion = "Version";

// Sub-device list keys.
inline const std::string kSubDeviceKeySubDeviceList = "subDeviceList";
inline const std::string kSubDeviceKeySubDevice = "subDevice";
inline const std::string kSubDeviceKeyNo = "no";
inline const std::string kSubDeviceKeyConnectedDevice = "connectedDevice";
inline const std::string kSubDeviceKeyDeviceNumber = "deviceNumber";
inline const std::string kSubDeviceKeyEnabled = "enabled";
inline const std::string kSubDeviceKeyKind = "kind";
inline const std::string kSubDeviceKeyName = "name";
inline const std::string kSubDeviceKeySerial = "serial";
inline const std::string kSubDeviceKeyIpAddress = "ipAddress";
inline const std::string kSubDeviceKeyUnitId = "unitId";
inline const std::string kSubDeviceKeyDeviceId = "deviceId";

// PCS list keys.
inline const std::string kPcsKeyPcsList = "pcsList";
inline const std::string kPcsKeyPcs = "pcs";
inline const std::string kPcsKeyPcsName = "pcsName";
inline const std::string kPcsKeyManufacturer = "manufacturer";
inline const std::string kPcsKeyModel = "model";
inline const std::string kPcsKeySerial = "serial";
inline const std::string kPcsKeyPcsType = "pcsType";
inline const std::string kPcsKeyPcsGeneral = "pcsGeneral";
inline const std::string kPcsKeyRs485Interface = "rs485Interface";
inline const std::string kPcsKeyCommunicationAddress = "communicationAddress";
inline const std::string kPcsKeyTimeout = "timeout";
inline const std::string kPcsKeyRs485Mode = "rs485Mode";
inline const std::string kPcsKeyExpressionNo = "ExpressionNo";
inline const std::string kPcsKeyDelimiterType = "delimiterType";
inline const std::string kPcsKeyDelimiterBytes = "delimiterBytes";
inline const std::string kPcsKeyRatedOutput = "ratedOutput";
inline const std::string kPcsKeyConversionEfficiency = "conversionEfficiency";
inline const std::string kPcsKeyNumberOfMpptIc = "numberOfMpptIC";
inline const std::string kPcsKeySolarBatteryPower = "solarBatteryPower";

// String sensor keys.
inline const std::string kStringSensorKeyStringSensorList = "stringSensorList";
inline const std::string kStringSensorKeyStringSensor = "stringSensor";
inline const std::string kStringSensorKeyStringAbbSensor = "stringAbbSensor";
inline const std::string kStringSensorKeySensorName = "sensorName";
inline const std::string kStringSensorKeyPcsDeviceId = "pcsDeviceId";
inline const std::string kStringSensorKeySerial = "serial";
inline const std::string kStringSensorKeyRs485Interface = "rs485Interface";
inline const std::string kStringSensorKeyCommunicationAddress = "communicationAddress";
inline const std::string kStringSensorKeyTimeout = "timeout";
inline const std::string kStringSensorKeyRs485Mode = "rs485Mode";
inline const std::string kStringSensorKeyDelimiterType = "delimiterType";
inline const std::string kStringSensorKeyDelimiterBytes = "delimiterBytes";
inline const std::string kStringSensorKeyStringList = "stringList";
inline const std::string kStringSensorKeyMax = "max";
inline const std::string kStringSensorKeyStringGroup = "stringGroup";
inline const std::string kStringSensorKeyStringGroupNo = "no";
inline const std::string kStringSensorKeyMeasureModuleList = "measureModuleList";
inline const std::string kStringSensorKeyMeasureModuleNo = "no";
inline const std::string kStringSensorKeyString = "string";
inline const std::string kStringSensorKeySolarBatteryPower = "solarBatteryPower";

// Weather sensor keys.
inline const std::string kWeatherSensorKeyWeatherSensorList = "weatherSensorList";
inline const std::string kWeatherSensorKeyWeatherSensor = "weatherSensor";
inline const std::string kWeatherSensorKeySensorName = "sensorName";
inline const std::string kWeatherSensorKeyType = "type";
inline const std::string kWeatherSensorKeySerial = "serial";
inline const std::string kWeatherSensorKeyRs485Interface = "rs485Interface";
inline const std::string kWeatherSensorKeyCommunicationAddress = "communicationAddress";
inline const std::string kWeatherSensorKeyTimeout = "timeout";
inline const std::string kWeatherSensorKeyRs485Mode = "rs485Mode";
inline const std::string kWeatherSensorKeyExpressionNo = "ExpressionNo";
inline const std::string kWeatherSensorKeyDelimiterType = "delimiterType";
inline const std::string kWeatherSensorKeyDelimiterBytes = "delimiterBytes";
inline const std::string kWeatherSensorKeyModuleField = "moduleField";
inline const std::string kWeatherSensorKeySensitivityCoefficient = "sensitivityCoefficient";

// Electricity meter keys.
inline const std::string kElectricityMeterKeyElectricityMeterList = "electricityMeterList";
inline const std::string kElectricityMeterKeyElectricityMeter = "electricityMeter";
inline const std::string kElectricityMeterKeyAlternatePcsSettings = "alternatePcsSettings";
inline const std::string kElectricityMeterKeyMeterName = "meterName";
inline const std::string kElectricityMeterKeyUse = "use";
inline const std::string kElectricityMeterKeyModel = "model";
inline const std::string kElectricityMeterKeySerial = "serial";
inline const std::string kElectricityMeterKeyRs485Interface = "rs485Interface";
inline const std::string kElectricityMeterKeyCommunicationAddress = "communicationAddress";
inline const std::string kElectricityMeterKeyTimeout = "timeout";
inline const std::string kElectricityMeterKeyRs485Mode = "rs485Mode";
inline const std::string kElectricityMeterKeyExpressionNo = "ExpressionNo";
inline const std::string kElectricityMeterKeyDelimiterType = "delimiterType";
inline const std::string kElectricityMeterKeyDelimiterBytes = "delimiterBytes";
inline const std::string kElectricityMeterKeyRatedOutput = "ratedOutput";
inline const std::string kElectricityMeterKeySolarBatteryPower = "solarBatteryPower";
inline const std::string kElectricityMeterKeySelectedModuleField = "selectedModuleField";
inline const std::string kElectricityMeterKeyDeviceVt1 = "deviceVt1";
inline const std::string kElectricityMeterKeyDeviceVt2 = "deviceVt2";
inline const std::string kElectricityMeterKeyDeviceCt1 = "deviceCt1";
inline const std::string kElectricityMeterKeyDeviceCt2 = "deviceCt2";

// Pulse electricity meter keys.
inline const std::string kPulseMeterKeyPulseElectricityMeterList = "pulseElectricityMeterList";
inline const std::string kPulseMeterKeyPulseElectricityMeter = "pulseElectricityMeter";
inline const std::string kPulseMeterKeyMeterName = "meterName";
inline const std::string kPulseMeterKeyModel = "model";
inline const std::string kPulseMeterKeySerial = "serial";
inline const std::string kPulseMeterKeyRs485Interface = "rs485Interface";
inline const std::string kPulseMeterKeyCommunicationAddress = "communicationAddress";
inline const std::string kPulseMeterKeyTimeout = "timeout";
inline const std::string kPulseMeterKeyRs485Mode = "rs485Mode";
inline const std::string kPulseMeterKeyExpressionNo = "ExpressionNo";
inline const std::string kPulseMeterKeyDelimiterType = "delimiterType";
inline const std::string kPulseMeterKeyDelimiterBytes = "delimiterBytes";
inline const std::string kPulseMeterKeyMeterReadingDate = "meterReadingDate";
inline const std::string kPulseMeterKeyUseSelfConsumption = "useSelfConsumption";

// ECHONET device list keys and class words.
inline const std::string kEchonetListKeyEcoCuteDeviceList = "ecoCuteDeviceList";
inline const std::string kEchonetListKeyHouseHoldSolarPowerGenerationDeviceList =
    "houseHoldSolarPowerGenerationDeviceList";
inline const std::string kEchonetListKeyStorageBatteryDeviceList = "storageBatteryDeviceList";
inline const std::string kEchonetListKeySmartMeterDeviceList = "smartMeterDeviceList";
inline const std::string kEchonetListKeyEcoCuteDevice = "ecoCuteDevice";
inline const std::string kEchonetListKeyHouseHoldSolarPowerGenerationDevice =
    "houseHoldSolarPowerGenerationDevice";
inline const std::string kEchonetListKeyStorageBatteryDevice = "storageBatteryDevice";
inline const std::string kEchonetListKeySmartMeterDevice = "smartMeterDevice";
inline const std::string kEchonetListKeyEcoCute = "EcoCute";
inline const std::string kEchonetListKeyHouseHoldSolarPowerGeneration =
    "HouseHoldSolarPowerGeneration";
inline const std::string kEchonetListKeyStorageBattery = "StorageBattery";
inline const std::string kEchonetListKeySmartMeter = "SmartMeter";
inline const std::string kEchonetListKeyUniversalMeter = "UniversalMeter";
inline const std::string kEchonetListKeyDeviceName = "deviceName";
inline const std::string kEchonetListKeyType = "type";
inline const std::string kEchonetListKeyModel = "model";
inline const std::string kEchonetListKeyReplace = "replace";
inline const std::string kEchonetListKeyEnableSummary = "enable_summary";
inline const std::string kEchonetListKeyCommunicationAddress = "communicationAddress";
inline const std::string kEchonetListKeySerialNumber = "serialNumber";
inline const std::string kEchonetListKeyVirtualPcsInterface = "virtualPcsInterface";
inline const std::string kEchonetListKeyVirtualPcsCommunicationAddress =
    "virtualPcsCommunicationAddress";

// Contact input keys.
inline const std::string kContactInputKeyInputContact = "inputContact";
inline const std::string kContactInputKeyNo = "no";
inline const std::string kContactInputKeyGroupName = "groupName";
inline const std::string kContactInputKeyContactType = "contactType";
inline const std::string kContactInputKeyContactName = "contactName";
inline const std::string kContactInputKeyEffective = "effective";
inline const std::string kContactInputKeyPriority = "priority";

// Device scan results.
inline const std::string kDeviceScanSuccess = "SUCCESS";
inline const std::string kDeviceScanFailure = "FAILURE";

// Attributes of the logger root element.
inline const std::string kLoggerAttrPlaneName = "planeName";
inline const std::string kLoggerAttrPlantId = "plantId";
inline const std::string kLoggerAttrLoggerId = "loggerId";
inline const std::string kLoggerAttrAppversion = "appversion";
inline const std::string kLoggerAttrVersion = "version";
inline const std::string kLoggerAttrSerial = "serial";
inline const std::string kLoggerAttrTimestamp = "timestamp";

// Attributes of the d record.
inline const std::string kDRecordAttrLid = "lid";
inline const std::string kDRecordAttrPsid = "psid";
inline const std::string kDRecordAttrSn = "sn";
inline const std::string kDRecordAttrT = "t";

// Attributes of the e record.
inline const std::string kERecordAttrPhysicalid = "physicalid";
inline const std::string kERecordAttrLevel = "level";
inline const std::string kERecordAttrT = "t";
inline const std::string kERecordAttrX = "x";
inline const std::string kERecordAttrDevicename = "devicename";
inline const std::string kERecordAttrDevicenumber = "devicenumber";

// Attributes of the p summary record.
inline const std::string kPRecordAttrSc = "sc";
inline const std::string kPRecordAttrFs = "fs";
inline const std::string kPRecordAttrCommonid = "commonid";
inline const std::string kPRecordAttrT = "t";
inline const std::string kPRecordAttrX = "x";

// Attributes of the c connection record.
inline const std::string kCRecordAttrIndex = "index";
inline const std::string kCRecordAttrT = "t";
inline const std::string kCRecordAttrDown = "down";
inline const std::string kCRecordAttrRzPowerOutage = "rzPowerOutage";

// Command detail attributes.
inline const std::string kCommandDetailAttrCode = "code";
inline const std::string kCommandDetailAttrMessage = "message";
inline const std::string kCommandDetailAttrDetail = "detail";

// Command request and response attributes and status values.
inline const std::string kCommandAttrId = "id";
inline const std::string kCommandAttrLoggerId = "loggerId";
inline const std::string kCommandAttrPlantId = "plantId";
inline const std::string kCommandAttrSerial = "serial";
inline const std::string kCommandAttrRequestId = "requestId";
inline const std::string kCommandAttrStatus = "status";
inline const std::string kCommandStatusSuccess = "SUCCESS";
inline const std::string kCommandStatusFailure = "FAILURE";
inline const std::string kCommandAttrX = "x";

// Date attributes of history entries.
inline const std::string kHistoryAttrScheduleDate = "date";
inline const std::string kHistoryAttrOrHistoryDate = "date";
inline const std::string kHistoryAttrOrHistoryRecoverDate = "recover_date";
inline const std::string kHistoryAttrOcHistoryDate = "date";
inline const std::string kHistoryAttrNodCountDate = "date";

// Alert keys.
inline const std::string kAlertKeyAlertLevelList = "alertLevelList";
inline const std::string kAlertKeyDisableOutsideErrorValidTime = "disableOutsideErrorValidTime";
inline const std::string kAlertKeyIsEnableNotifyAlert = "isEnableNotifyAlert";
inline const std::string kAlertKeySenderMailAddressList = "senderMailAddressList";
inline const std::string kAlertKeySenderMailBccAddressList = "senderMailBccAddressList";
inline const std::string kAlertKeyTitle = "title";
inline const std::string kAlertKeyHead = "head";
inline const std::string kAlertKeyBody = "body";
inline const std::string kAlertKeyFooter = "footer";

// Device-definition variable and check-code keys.
inline const std::string kDevDefVarDefaultValue = "DefaultValue";
inline const std::string kDevDefVarNone = "none";
inline const std::string kDevDefVarByteCount = "ByteCount";
inline const std::string kDevDefVarCrc = "CRC";
inline const std::string kDevDefVarBcc1 = "BCC-1";
inline const std::string kDevDefVarBcc2 = "BCC-2";
inline const std::string kDevDefVarBcc3 = "BCC-3";
inline const std::string kDevDefVarBcc4 = "BCC-4";
inline const std::string kDevDefVarBcc5 = "BCC-5";
inline const std::string kDevDefVarFcs = "FCS";
inline const std::string kDevDefVarFcc = "FCC";
inline const std::string kDevDefVarType = "Type";
inline const std::string kDevDefVarName = "Name";
inline const std::string kDevDefVarUnit = "Unit";
inline const std::string kDevDefVarScaleFactor = "ScaleFactor";
inline const std::string kDevDefVarMeasurementId = "MeasurementId";
inline const std::string kDevDefVarAddress = "Address";
inline const std::string kDevDefVarBit = "Bit";
inline const std::string kDevDefVarStructureType = "StructureType";
inline const std::string kDevDefVarTargetValue = "TargetValue";
inline const std::string kDevDefVarVariableOffset = "VariableOffset";
inline const std::string kDevDefVarMemory = "Memory";
inline const std::string kDevDefVarUtc = "UTC";

// Ignore-device group word.
inline const std::string kIgnoreDevGroup = "IgnoreDev";

// ECHONET device-definition keys.
inline const std::string kEchonetDevDefKeyRootPath = "/lggrdev:EchonetLiteDevices";
inline const std::string kEchonetDevDefKeyDevice = "lggrdev:Device";
inline const std::string kEchonetDevDefKeyDeviceInfo = "lggrdev:DeviceInfo";
inline const std::string kEchonetDevDefKeyProperties = "lggrdev:Properties";
inline const std::string kEchonetDevDefKeyInfoType = "lggrdev:Type";
inline const std::string kEchonetDevDefKeyModel = "lggrdev:Model";
inline const std::string kEchonetDevDefKeyVersion = "Version";
inline const std::string kEchonetDevDefKeyClassGroup = "lggrdev:ClassGroup";
inline const std::string kEchonetDevDefKeyClass = "lggrdev:Class";
inline const std::string kEchonetDevDefKeyErrorType = "lggrdev:ErrorType";
inline const std::string kEchonetDevDefKeyManufacturerCode = "lggrdev:ManufacturerCode";
inline const std::string kEchonetDevDefKeyName = "Name";
inline const std::string kEchonetDevDefKeyPropertyType = "Type";
inline const std::string kEchonetDevDefKeyEpc = "Epc";
inline const std::string kEchonetDevDefKeyTiming = "Timing";
inline const std::string kEchonetDevDefKeySize = "Size";
inline const std::string kEchonetDevDefKeyUnit = "Unit";
inline const std::string kEchonetDevDefKeyTarget = "Target";
inline const std::string kEchonetDevDefKeyScaleFactor = "ScaleFactor";
inline const std::string kEchonetDevDefKeyMeasurementId = "MeasurementId";
inline const std::string kEchonetDevDefKeyErrCode = "ErrCode";
inline const std::string kEchonetDevDefKeyErrLevel = "ErrLevel";
inline const std::string kEchonetDevDefKeyErrBit = "ErrBit";

// VRM log item keys.
inline const std::string kVrmLogKeyLogItem = "logItem";
inline const std::string kVrmLogKeyItemNo = "itemNo";
inline const std::string kVrmLogKeyNo = "no";
inline const std::string kVrmLogKeyValueId = "valueId";
inline const std::string kVrmLogKeyBranchNo = "branchNo";

}  // namespace velk
