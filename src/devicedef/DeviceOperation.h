#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devicedef/DeviceInfo.h"
#include "devicedef/FrameFormat.h"

namespace velk {

class ByteDataHolder;
class ErrorCodeList;
class MeasurementDevice;
class OperationController;
class OperationInfo;
class OperationSequence;
class Query;
class QueryInfo;
class ResponseInfo;
class Structures;
class Variables;

// The operations, request and reply definitions and sequences of a definition by id (decimal
// text keys).
// Nothing changes them once they are shared between the definitions of one model; a definition
// that must change them takes a copy of its own first.
struct DefinitionTables {
  // An operation whose reply has conditions keeps the device's state in them (the condition
  // last held): such operations stay each definition's own, and so do the tables holding them.
  std::unordered_map<std::string, std::shared_ptr<OperationInfo>> operations;
  std::unordered_map<std::string, std::shared_ptr<OperationSequence>> sequences;
  std::unordered_map<std::string, std::shared_ptr<QueryInfo>> query_infos;
  std::unordered_map<std::string, std::shared_ptr<ResponseInfo>> response_infos;

  // The same entries in the same order of iteration (what a lookup by mode finds first).
  bool operator==(const DefinitionTables& other) const;
};

// The parsed definition of one device model: protocol and check code, its operations and
// sequences, the request and reply definitions by id, status variables, structures and error
// codes. Owned by the controller that drives the device and used from its thread only.
class DeviceOperation {
 public:
  DeviceOperation() = default;
  virtual ~DeviceOperation() = default;

  const std::string& GetDeviceKey() const { return device_key_; }
  void SetDeviceKey(const std::string& key) { device_key_ = key; }
  const std::string& GetErrorCheck() const { return error_check_; }
  void SetErrorCheck(const std::string& text);
  const std::string& GetRS485Mode() const { return rs485_mode_; }
  void SetRS485Mode(const std::string& text);
  const std::string& GetDeviceType() const { return device_type_; }
  void SetDeviceType(const std::string& text) { device_type_ = text; }
  const std::string& GetExpressionNo() const { return expression_no_; }
  void SetExpressionNo(const std::string& text);
  // The three texts above as the frames need them.
  const FrameFormat& GetFrameFormat() const { return frame_format_; }

  // ---- Definitions by id (decimal text keys) ----
  std::shared_ptr<OperationInfo> GetOperationInfo(int32_t id) const;
  std::shared_ptr<OperationInfo> GetOperationInfoById(const std::string& id) const;
  std::shared_ptr<OperationSequence> GetOperationSequence(const std::string& id) const;
  std::shared_ptr<QueryInfo> GetQueryInfo(const std::string& id) const;
  // The same without taking a share of it: valid while the definition is not changed.
  const QueryInfo* FindQueryInfo(const std::string& id) const;
  std::shared_ptr<ResponseInfo> GetResponseInfo(int32_t id) const;
  // The same without taking a share of it: valid while the definition is not changed.
  const ResponseInfo* FindResponseInfo(int32_t id) const;
  void AddOperationInfo(const std::shared_ptr<OperationInfo>& info);
  void AddOperationSequence(const std::shared_ptr<OperationSequence>& sequence);
  void AddQueryInfo(const std::shared_ptr<QueryInfo>& info);
  void AddResponseInfo(const std::shared_ptr<ResponseInfo>& info);

  // The first operation, in map order, whose mode equals the asked one ignoring case and blanks.
  std::shared_ptr<OperationInfo> GetOperationInfoByMode(const std::string& mode) const;
  std::vector<int32_t> GetOperationIdList() const;
  bool HasOperationSequence(const std::string& mode) const;
  // Null when no sequence has the mode.
  std::shared_ptr<const std::vector<int32_t>> GetSequenceOperationIds(
      const std::string& mode) const;
  int32_t GetInitializeSequenceId() const;

  // Cursors over a sequence; none for a missing sequence or one without operations.
  std::shared_ptr<OperationController> CreateDefaultOperationController() const;
  std::shared_ptr<OperationController> CreateOControlController() const;
  std::shared_ptr<OperationController> CreateInitializeController() const;
  std::shared_ptr<OperationController> CreateIgOControlController() const;
  std::shared_ptr<OperationController> CreateOperationController(const std::string& mode) const;

  // Operation id -> every operation reachable through the actions of its conditions.
  std::map<int32_t, std::vector<int32_t>> BuildOperationGraph() const;
  std::shared_ptr<MeasurementDevice> CreateMeasurementDevice(const std::string& name) const;
  bool IsAvailable() const { return true; }

  Variables* GetVariables() const { return variables_.get(); }
  void SetVariables(std::shared_ptr<Variables> variables) { variables_ = std::move(variables); }
  Structures* GetStructures() const { return structures_.get(); }
  void SetStructures(std::shared_ptr<Structures> structures) {
    structures_ = std::move(structures);
  }
  ErrorCodeList* GetErrorCodeList() const { return error_codes_.get(); }
  void SetErrorCodeList(std::shared_ptr<ErrorCodeList> list) { error_codes_ = std::move(list); }
  DeviceInfo* GetDeviceInfo() const { return device_info_.get(); }
  void SetDeviceInfo(std::shared_ptr<DeviceInfo> info) { device_info_ = std::move(info); }
  DefaultParams* GetDefaultParams() const;
  const std::vector<SubDeviceInfo>* GetSubDeviceInfoList() const;
  std::string GetOutputFluctuationSuppressionType() const;
  // True when some status variable carries a "StatusCode".
  bool GetVariablesFlag() const;
  // Takes the request and reply definitions, sequences, their tables, the device information and
  // the error codes that nothing changes from the devices of the same model built before (the
  // factory calls it once built).
  void ShareDefinitions();

  // ---- Frames sent (Query) ----
  // The frames a query last built for this device: whole, and cut after "Number".
  struct SentFrames {
    std::shared_ptr<ByteDataHolder> request;
    std::shared_ptr<ByteDataHolder> up_to_number;
  };
  SentFrames GetSentFrames(const Query* query) const;
  // Keeps the frames a query has just written (`size` bytes each, the frame length first) as the
  // ones last sent and returns the kept whole frame; the cut one is kept only when one is given
  // (upToNumber not null). A kept frame of the same bytes stays and is handed out again, so a
  // frame sent every cycle takes no new memory: frames handed out are never changed, and the
  // channel, the echo check and other threads may hold one while the next is built.
  std::shared_ptr<ByteDataHolder> KeepSentFrames(const Query* query, const uint8_t* request,
                                                 uint32_t requestSize, const uint8_t* upToNumber,
                                                 uint32_t upToNumberSize);
  std::shared_ptr<ByteDataHolder> KeepSentUpToNumber(const Query* query, const uint8_t* upToNumber,
                                                     uint32_t size);

 private:
  std::shared_ptr<OperationSequence> FindSequenceByMode(const std::string& mode) const;
  std::shared_ptr<OperationController> ControllerOver(
      const std::shared_ptr<OperationSequence>& sequence) const;
  SentFrames& FramesOf(const Query* query);
  // Own tables for a change: copies shared ones first.
  DefinitionTables& Own();

  std::string device_key_;
  std::string error_check_;
  std::string rs485_mode_;
  std::string device_type_;
  std::string expression_no_;
  FrameFormat frame_format_;
  // Shared once ShareDefinitions ran, until this definition adds to them.
  std::shared_ptr<DefinitionTables> tables_ = std::make_shared<DefinitionTables>();
  bool own_tables_ = true;
  std::shared_ptr<Variables> variables_;
  std::shared_ptr<Structures> structures_;
  std::shared_ptr<ErrorCodeList> error_codes_;
  std::shared_ptr<DeviceInfo> device_info_;
  // Command threads may build a frame while the channel judges a reply, hence the lock.
  mutable std::mutex frames_mutex_;
  std::vector<std::pair<const Query*, SentFrames>> sent_frames_;
};

}  // namespace velk
