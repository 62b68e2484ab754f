/*
 * Turns the variable elements of a device definition into lookup tables and judges raw reply bytes
 * with them. FromXml folds bitfield variables into one holder per address, the constructor builds
 * the tables, and AddExtra registers the bitfields left over. After that, Measure, EvaluateErrors,
 * VisitStatusCodes and GetStopErrStates each walk a list of the tables over the same data, length
 * and base. Tables may be shared between definitions, so once built they are changed through
 * Own(), which copies them first if needed. Such a copy duplicates pointers, not variables, so a
 * setter on a variable shows wherever that variable is held.
 */
#include "devicedef/Variables.h"

#include <algorithm>
#include <cstdio>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"
#include "devicedef/DefinitionPool.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/ErrorCodeList.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/VariableBitfield.h"
#include "devicedef/VariableInfoCreator.h"

namespace velk {

namespace {

const char kTag[] = "Variables";

bool IsBitfieldType(const std::string& type) {
  return type == "bitfield8" || type == "bitfield16" || type == "bitfield32";
}

// Any type other than the first two counts as 32 bits wide, so ask IsBitfieldType first.
int BitfieldWidth(const std::string& type) {
  if (type == "bitfield8") return 8;
  if (type == "bitfield16") return 16;
  return 32;
}

// A copy with every member of the original (Clone copies only the constructor fields).
VariablePtr FullCopy(const Variableinformation& v) {
  // Each setter below carries over a field that CloneShared leaves out. A new field set outside
  // the constructor needs a line here too, or the copies made for second ids and error codes lose
  // it.
  VariablePtr copy = v.CloneShared();
  copy->SetProperties(v.GetProperties());
  copy->SetBit(v.GetBit());
  copy->SetVariableOffset(v.GetVariableOffset());
  copy->SetDefaultNumber(v.GetDefaultNumber());
  copy->SetErrorCodes(v.GetErrorCodes());
  return copy;
}

// The properties come from the caller rather than from v, so that a bit can carry an ErrCode and
// ErrDetail of its own.
std::shared_ptr<VariableBit> MakeBit(const Variableinformation& v, int32_t bit,
                                     const PropertyTable& properties) {
  auto made = std::make_shared<VariableBit>(v.GetName(), v.GetUnit(), v.GetScaleFactor(),
                                            v.GetMeasurementId(), v.GetAddress(), v.GetMemory());
  made->SetProperties(properties);
  made->SetBit(bit);
  return made;
}

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", value);
  return text;
}

// Must run before the child goes to VariableInfoCreator, which is handed the child alone. It
// alters the tree, although FromXml takes its element as const.
void StampChild(XmlNode& child, const XmlNode& parent) {
  child.SetAttribute("DevGroup", parent.GetAttribute("DevGroup"));
  child.SetAttribute("FileName", parent.GetAttribute("FileName"));
}

}  // namespace

std::string Variables::MeasurementKey(const Variableinformation& variable) {
  std::string key = variable.GetMeasurementId();
  if (key.empty() && variable.GetMemory() == "1") key = variable.GetName();
  // These two limits get a key even when their memory is not "1", so they are listed as measured.
  // Measure still skips them when they have no measurement id, unless it is called with all set.
  if (key.empty() && (variable.GetName() == "Upper limit SOC level 1" ||
                      variable.GetName() == "Lower limit SOC level 1")) {
    key = variable.GetName();
  }
  return key;
}

// Works in two passes, because a variable that stands for the undefined bits of a register must
// know each bit defined there, also by elements that come later. Only the first bitfield variable
// at an address goes to the constructor; it holds the bits of the others as well.
std::shared_ptr<Variables> Variables::FromXml(const XmlNode& element, const ErrorCodeList* codes) {
  if (element.name != "lggrdev:Variables") return nullptr;
  // First pass: the bits defined for each bitfield address.
  std::map<int32_t, std::set<int32_t>> definedBits;
  std::vector<VariablePtr> created;
  for (const auto& child : element.children) {
    StampChild(*child, element);
    VariablePtr v = VariableInfoCreator::Create(*child);
    created.push_back(v);
    if (v == nullptr) continue;
    // A "Bit" of "Unknown" means the variable covers the bits nobody else defines, so it adds
    // nothing to the defined ones.
    if (IsBitfieldType(v->GetProperty("Type")) && v->GetProperty("Bit") != "Unknown") {
      definedBits[v->GetAddress()].insert(v->GetBit());
    }
  }
  VariableList list;
  VariableList extras;
  std::map<int32_t, VariablePtr> holders;
  for (const VariablePtr& v : created) {
    if (v == nullptr) continue;
    if (codes != nullptr && !v->GetErrCodeList().empty()) {
      v->SetErrorCodes(codes->Find(v->GetErrCodeList()));
    }
    const std::string type = v->GetProperty("Type");
    if (!IsBitfieldType(type)) {
      list.push_back(v);
      continue;
    }
    std::vector<std::shared_ptr<VariableBit>> bits;
    if (v->GetProperty("Bit") != "Unknown") {
      PropertyTable properties = v->GetProperties();
      properties["ErrDetail"] = "";
      bits.push_back(MakeBit(*v, v->GetBit(), properties));
    } else {
      const std::set<int32_t>& defined = definedBits[v->GetAddress()];
      const std::string errCode = v->GetErrCode();
      // Bits count from 1. With type bitfield8, bits 1 and 3 defined and the error code "E", this
      // makes bits 2, 4, 5, 6, 7 and 8 with the codes "E02", "E04" up to "E08"; ErrDetail keeps
      // the plain "E".
      for (int i = 1; i <= BitfieldWidth(type); ++i) {
        if (defined.count(i) != 0) continue;
        PropertyTable properties = v->GetProperties();
        properties["ErrDetail"] = errCode;
        properties["ErrCode"] = errCode + TwoDigits(i);
        VELK_LOG_V(kTag, "create unknown err. type:" + type + ", bit:" + std::to_string(i) +
                             ", errCode:" + properties["ErrCode"] + ", stopErr:" + v->GetStopErr());
        bits.push_back(MakeBit(*v, i, properties));
      }
    }
    // The first bitfield variable at an address becomes the holder. Later ones only hand their
    // bits to it and are set aside for AddExtra.
    auto holder = holders.find(v->GetAddress());
    if (holder == holders.end()) {
      holder = holders.emplace(v->GetAddress(), v).first;
      list.push_back(v);
    } else {
      extras.push_back(v);
    }
    // Bits are never changed once built: the devices of a model share them.
    for (const auto& bit : bits) {
      holder->second->AddBitVariable(
          std::static_pointer_cast<VariableBit>(DefinitionPool::Variable(bit)));
    }
  }
  auto variables = std::make_shared<Variables>(list);
  // Extras come after the constructor has filled the indexes, so an extra replaces an earlier
  // variable of the same name but not one with the same error code.
  for (const VariablePtr& extra : extras) variables->AddExtra(extra);
  return variables;
}

// Adds the second-id copies before anything is indexed, so that they pass through the same
// grouping and lookups as the parsed variables.
Variables::Variables(const VariableList& variables) : tables_(std::make_shared<VariableTables>()) {
  VariableTables& t = *tables_;
  t.all = variables;
  // Values measured under a second id as well, unless the definition has its own.
  const std::pair<const char*, const char*> copies[] = {{"113202", "114202"}, {"603202", "604202"}};
  for (const auto& pair : copies) {
    VariableList collected;
    for (const auto& v : t.all) {
      if (v->GetMeasurementId() == pair.first) collected.push_back(v);
    }
    // Each variable that already has the second id cancels one collected variable at its address.
    // With 113202 at addresses 10 and 20 and 114202 at 20, only the one at 10 is copied.
    for (const auto& v : t.all) {
      if (v->GetMeasurementId() != pair.second) continue;
      auto it = std::find_if(collected.begin(), collected.end(), [&v](const VariablePtr& c) {
        return c->GetAddress() == v->GetAddress();
      });
      if (it != collected.end()) collected.erase(it);
    }
    // Walks the collected list, not t.all, because the push_back below could invalidate iterators
    // into t.all.
    for (const auto& v : collected) {
      VariablePtr copy = FullCopy(*v);
      copy->SetMeasurementId(pair.second);
      t.all.push_back(copy);
    }
  }

  std::map<std::string, VariableList> groups;
  std::vector<std::string> groupOrder;
  for (const auto& v : t.all) {
    // The last variable of a name wins here, while by_error_code below keeps the first one of a
    // code.
    t.by_name[v->GetName()] = v;
    const std::string key = MeasurementKey(*v);
    if (!key.empty()) {
      t.measured.push_back(v);
      if (groups.find(key) == groups.end()) groupOrder.push_back(key);
      groups[key].push_back(v);
    }
    if (v->HasErrorDefinition()) t.errors.push_back(v);
    t.by_address[v->GetAddress()].push_back(v);
    if (!v->GetStatusCode().empty()) {
      t.has_status_code = true;
      t.status_codes.push_back(v);
    }
    const std::string code = v->GetErrCode();
    if (!code.empty() && t.by_error_code.find(code) == t.by_error_code.end()) {
      t.by_error_code[code] = v;
    }
    if (!v->GetStopErr().empty()) {
      VELK_LOG_V(kTag, "StopErr push:" + v->GetName());
      t.stop_errs.push_back(v);
    }
  }
  for (const auto& v : t.errors) {
    const std::string type = v->GetProperty("Type");
    // A coded register reports its error as a number rather than as bits that are set. The test
    // looks for 16 or 32 anywhere in the type text, so bitfield16 matches too. If several
    // variables qualify at one address, the last becomes the base for new codes.
    if (v->GetIndex() == "Unknown" &&
        (type.find("16") != std::string::npos || type.find("32") != std::string::npos)) {
      t.coded_addresses.insert(v->GetAddress());
      t.coded_base[v->GetAddress()] = v;
    }
  }
  for (const auto& key : groupOrder) {
    VariableList& group = groups[key];
    // Branch numbers tell apart variables measured under one key. A single one gets 0; several get
    // 1 upwards by address, so addresses 30, 10 and 20 become 3, 1 and 2. The stable sort keeps
    // definition order where addresses are equal.
    if (group.size() == 1) {
      group[0]->SetBranchNumber(0);
      continue;
    }
    std::stable_sort(group.begin(), group.end(), [](const VariablePtr& a, const VariablePtr& b) {
      return a->GetAddress() < b->GetAddress();
    });
    for (size_t i = 0; i < group.size(); ++i) group[i]->SetBranchNumber(static_cast<int>(i + 1));
  }
}

void Variables::ShareDefinitions() {
  // Remembers the replacement for each original, so a variable that sits in several tables is
  // looked up in the pool once and stays one object in all of them.
  std::map<const Variableinformation*, VariablePtr> shared;
  auto share = [&shared](VariablePtr& v) {
    if (v == nullptr) return;
    auto it = shared.find(v.get());
    if (it == shared.end()) it = shared.emplace(v.get(), DefinitionPool::Variable(v)).first;
    v = it->second;
  };
  auto shareList = [&share](VariableList& list) {
    for (auto& v : list) share(v);
  };
  VariableTables& t = Own();
  shareList(t.all);
  shareList(t.errors);
  shareList(t.measured);
  shareList(t.status_codes);
  shareList(t.stop_errs);
  for (auto& entry : t.by_name) share(entry.second);
  for (auto& entry : t.by_address) shareList(entry.second);
  for (auto& entry : t.by_error_code) share(entry.second);
  for (auto& entry : t.coded_base) share(entry.second);
  // Definitions of one model hold equal tables of the same variables: one is kept.
  tables_ = DefinitionPool::Tables(tables_);
  // The tables may now belong to other definitions too, so the next change has to copy them. The
  // variables had to be replaced before the tables were offered to the pool, since tables compare
  // equal only when they point to the same variables.
  own_tables_ = false;
}

// Makes the variable reachable by name, status code and error code only. It stays out of all,
// errors, measured, by_address and stop_errs, since its bits are judged through the holder at its
// address.
void Variables::AddExtra(const VariablePtr& v) {
  VariableTables& t = Own();
  t.by_name[v->GetName()] = v;
  if (!v->GetStatusCode().empty()) {
    t.has_status_code = true;
    t.status_codes.push_back(v);
  }
  const std::string code = v->GetErrCode();
  if (!code.empty() && t.by_error_code.find(code) == t.by_error_code.end()) {
    t.by_error_code[code] = v;
  }
}

// After a copy tables_ points to a new object, so references and iterators taken from the old
// tables must not be used to reach the new ones.
VariableTables& Variables::Own() {
  if (!own_tables_) {
    tables_ = std::make_shared<VariableTables>(*tables_);
    own_tables_ = true;
  }
  return *tables_;
}

// A table added to VariableTables has to be compared here as well, or definitions that differ only
// in that table would count as equal.
bool VariableTables::operator==(const VariableTables& o) const {
  return has_status_code == o.has_status_code && all == o.all && by_name == o.by_name &&
         errors == o.errors && measured == o.measured && by_address == o.by_address &&
         status_codes == o.status_codes && by_error_code == o.by_error_code &&
         coded_addresses == o.coded_addresses && coded_base == o.coded_base &&
         stop_errs == o.stop_errs;
}

// Variables below base lie before the reply's first address and are skipped. The upper end is not
// checked here; length is passed on for that. With all set, neither the id filter nor the
// controller's ignore list applies.
void Variables::Measure(DeviceOperationInterface& controller, const uint8_t* data, int32_t length,
                        int32_t base, bool all) {
  for (const auto& v : tables_->measured) {
    if (v->GetAddress() < base) continue;
    if (!all) {
      if (v->GetMeasurementId().empty() && v->GetMemory() != "1") continue;
      if (controller.IsIgnoreMeasurement(v->GetAddress())) continue;
    }
    v->Measure(controller, data, length, base);
  }
}

// First adds an error variable for each coded register that shows a value not met before, then
// judges the whole error list, so a new code is reported from the very reply that brought it.
void Variables::EvaluateErrors(DeviceOperationInterface&, const uint8_t* data, int32_t length,
                               int32_t base, ResponseCondition& condition) {
  // Held while the loop below may give this definition tables of its own.
  const std::shared_ptr<const VariableTables> tables = tables_;
  // Codes already known at each coded register.
  std::map<int32_t, std::set<int64_t>> known;
  for (const auto& v : tables->errors) {
    if (tables->coded_addresses.count(v->GetAddress()) == 0) continue;
    int32_t error = 0;
    const int64_t index = StringUtil::ToInt(v->GetIndex(), &error);
    // An Index that is 0 or not a number names no code. Variables created in earlier calls are
    // found here too, so a value is created and counted once.
    if (error == 0 && index != 0) known[v->GetAddress()].insert(index);
  }
  for (int32_t address : tables->coded_addresses) {
    const auto coded = tables->coded_base.find(address);
    if (coded == tables->coded_base.end()) continue;
    const VariablePtr& baseVariable = coded->second;
    int32_t error = 0;
    const int64_t value = baseVariable->Decode(data, length, base, &error);
    if (error != 0 || value == 0 || known[address].count(value) != 0) continue;
    size_t& count = created_count_[address];
    if (count >= kMaxCreatedErrorsPerAddress) {
      // The insert succeeds only the first time for an address, which keeps the warning from
      // repeating with each reply.
      if (cap_logged_.insert(address).second) {
        LoggerLog::W(kTag, "error codes at address " + std::to_string(address) +
                               " reached the limit of " +
                               std::to_string(kMaxCreatedErrorsPerAddress) + "; new codes ignored");
      }
      continue;
    }
    ++count;
    const std::string baseCode = baseVariable->GetErrCode();
    char hex[32];
    const bool wide = baseVariable->GetProperty("Type").find("32") != std::string::npos;
    // The code is the base code plus the value in hex at register width: 26 under base "E" gives
    // "E001a", or "E0000001a" for a 32-bit type. The casts cut off sign extension, so -1 in 16
    // bits prints as "ffff" and not as sixteen digits.
    std::snprintf(hex, sizeof(hex), wide ? "%08llx" : "%04llx",
                  static_cast<unsigned long long>(wide ? static_cast<uint32_t>(value)
                                                       : static_cast<uint16_t>(value)));
    VariablePtr copy = FullCopy(*baseVariable);
    copy->SetProperty("ErrDetail", baseCode);
    copy->SetProperty("ErrCode", baseCode + hex);
    // Index holds the same value in decimal, "26" in the example above, which is the form the
    // known codes are read from on the next call.
    copy->SetProperty("Index", std::to_string(value));
    Own().errors.push_back(copy);
    known[address].insert(value);
  }
  auto active = std::make_shared<VariableList>();
  auto inactive = std::make_shared<VariableList>();
  // Reads tables_ again instead of the pinned tables, as Own() may have replaced it and only the
  // new list holds the errors just created.
  for (const auto& v : tables_->errors) v->EvaluateError(data, length, base, *active, *inactive, v);
  condition.SetMatchedVariables(active);
  condition.SetUnmatchedVariables(inactive);
}

// A bitfield variable is met when its bit is set, any other when the decoded value equals its
// Index.
bool Variables::Test(const VariablePtr& v, const uint8_t* data, int32_t length, int32_t base) {
  if (IsBitfieldType(v->PropertyText("Type"))) {
    return v->TestBit(data, length, base, std::to_string(v->GetBit()));
  }
  return v->EqualsValue(data, length, base, v->PropertyText("Index"));
}

std::vector<std::map<std::string, std::string>> Variables::GetStatusCodes(DeviceOperationInterface&,
                                                                          const uint8_t* data,
                                                                          int32_t length,
                                                                          int32_t base) {
  std::vector<std::map<std::string, std::string>> codes;
  VisitStatusCodes(data, length, base,
                   [&codes](const std::string& code, const std::string& number) {
                     codes.push_back({{"StatusCode", code}, {"DeviceNumber", number}});
                   });
  return codes;
}

void Variables::VisitStatusCodes(const uint8_t* data, int32_t length, int32_t base,
                                 const StatusCodeVisitor& visit) {
  for (const auto& v : tables_->status_codes) {
    if (Test(v, data, length, base)) {
      visit(v->PropertyText("StatusCode"), v->PropertyText("DeviceNumber"));
    }
  }
}

std::map<std::string, bool> Variables::GetStopErrStates(DeviceOperationInterface&,
                                                        const uint8_t* data, int32_t length,
                                                        int32_t base) {
  std::map<std::string, bool> states;
  for (const auto& v : tables_->stop_errs) {
    const bool set = Test(v, data, length, base);
    VELK_LOG_V(kTag, "StopErr " + v->GetName() + ", set:" + (set ? "1" : "0"));
    // Variables that are not set get an entry too, with false. Where two share a name, the later
    // one decides.
    states[v->GetName()] = set;
  }
  return states;
}

VariablePtr Variables::FindVariable(const std::string& name) const {
  const auto it = tables_->by_name.find(name);
  return it == tables_->by_name.end() ? nullptr : it->second;
}

VariableList Variables::FindVariableByAddress(int32_t address) const {
  const auto it = tables_->by_address.find(address);
  return it == tables_->by_address.end() ? VariableList() : it->second;
}

// Looks the code up and otherwise derives it from the base code's variable. It returns null when
// the base code is empty or unknown, or when the rest of the code is not hex. A known code is
// returned as it stands, without regard to level.
VariablePtr Variables::GetOrCreateErrorVariable(const std::string& level, const std::string& code,
                                                const std::string& baseCode) {
  const VariableTables& t = *tables_;
  const auto known = t.by_error_code.find(code);
  if (known != t.by_error_code.end()) return known->second;
  if (baseCode.empty()) return nullptr;
  const auto base = t.by_error_code.find(baseCode);
  if (base == t.by_error_code.end()) return nullptr;
  std::string rest = code;
  const size_t at = rest.find(baseCode);
  // Takes out the first occurrence of the base code: "E001a" with base "E" leaves "001a", so Index
  // becomes "26", matching what EvaluateErrors builds. A code without the base code in it is read
  // as hex in full.
  if (at != std::string::npos) rest.erase(at, baseCode.size());
  int32_t error = 0;
  const int32_t number = StringUtil::HexToInt(rest, &error);
  if (error != 0) return nullptr;
  VariablePtr copy = FullCopy(*base->second);
  copy->SetProperty("ErrLevel", level);
  copy->SetProperty("ErrDetail", baseCode);
  copy->SetProperty("ErrCode", code);
  copy->SetProperty("Index", std::to_string(number));
  // Entered under its code only, not in errors, so EvaluateErrors does not judge it. Own() may
  // swap the tables, so t and the iterators above are not used after this line.
  Own().by_error_code[code] = copy;
  return copy;
}

void Variables::RegisterMeasurementValues(MeasurementDevice& device) const {
  device.ReserveValues(tables_->measured.size());
  for (const auto& v : tables_->measured) {
    // The branch number, set in the constructor, keeps values with the same measurement id apart.
    device.AddValue(std::make_shared<MeasurementValue>(device.GetName(), v->GetBranchNumber(),
                                                       v->GetMeasurementId(), v->GetUnit()));
  }
}

void Variables::ClearTexts() {
  // Extras are not in this list, so their texts stay as they are.
  for (const auto& v : tables_->all) v->SetTextValue("");
}

}  // namespace velk
