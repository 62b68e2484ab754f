#pragma once

#include <memory>

#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceInfo;
class ErrorCode;
class ErrorCodeList;
class OperationInfo;
class OperationSequence;
class QueryInfo;
class ResponseInfo;
struct DefinitionTables;
struct VariableTables;

// Immutable pieces of device definitions shared between the devices of one model: every device
// builds its own DeviceOperation from its model's file, and the property tables, variables,
// operations, error codes and the tables of them come out equal for each of them. Equal pieces
// are kept once; a piece lives while some definition holds it. What a device changes stays its
// own (see DeviceOperation and Variables). Safe to call from several threads.
class DefinitionPool {
 public:
  // The shared table equal to `table`.
  static std::shared_ptr<const PropertyTable> Properties(const PropertyTable& table);
  // A variable equal to `variable` that other definitions may hold too; `variable` itself when
  // none is kept yet. Only for variables nothing changes once they are built (request and reply
  // variables, bits of a bitfield, a bitfield holder with all its bits added); holders are equal
  // when they hold the same bits.
  static VariablePtr Variable(const VariablePtr& variable);
  // Request and reply definitions, sequences and device information equal to the given one
  // (their variables compared by identity); the given one when none is kept yet.
  static std::shared_ptr<QueryInfo> Query(const std::shared_ptr<QueryInfo>& info);
  static std::shared_ptr<ResponseInfo> Response(const std::shared_ptr<ResponseInfo>& info);
  static std::shared_ptr<OperationSequence> Sequence(
      const std::shared_ptr<OperationSequence>& sequence);
  static std::shared_ptr<DeviceInfo> Device(const std::shared_ptr<DeviceInfo>& info);
  // An operation equal to the given one; the given one itself when none is kept yet or when its
  // reply has conditions (they keep the state of the device).
  static std::shared_ptr<OperationInfo> Operation(const std::shared_ptr<OperationInfo>& info);
  // An error code and the error-code tables equal to the given ones; the given ones when none
  // is kept yet.
  static std::shared_ptr<ErrorCode> Code(const std::shared_ptr<ErrorCode>& code);
  static std::shared_ptr<ErrorCodeList> Codes(const std::shared_ptr<ErrorCodeList>& list);
  // The variable lists and indexes equal to the given ones (same variables); the given ones when
  // none are kept yet.
  static std::shared_ptr<VariableTables> Tables(const std::shared_ptr<VariableTables>& tables);
  // The sequence, request and reply tables equal to the given ones (same pieces, same order).
  static std::shared_ptr<DefinitionTables> Tables(const std::shared_ptr<DefinitionTables>& tables);
  // Pieces kept now (tests and benchmarks).
  static size_t PropertyTableCount();
  static size_t VariableCount();
};

}  // namespace velk
