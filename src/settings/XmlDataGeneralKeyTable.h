#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/XmlNode.h"

namespace velk {
namespace general_block {

// "%f": six decimals, as the settings logs show real values.
inline std::string FormatReal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

// Inclusive range test that also turns away NaN (a "nan" text converts without error but
// lies in no range).
template <typename T>
bool InRange(T value, T min, T max) {
  return min <= value && value <= max;
}

// One key of a control block whose keys all have a built-in default and a fixed set of valid
// values. The table of a block lists its members in declaration order, which is also the order
// of the member dump logged after the parse.
template <typename Record>
struct RangedKey {
  enum class Kind { kReal, kInt, kSwitch, kText, kTextSet };

  const std::string* name = nullptr;
  Kind kind = Kind::kText;
  double Record::*real = nullptr;
  int32_t Record::*integer = nullptr;  // also the target of kTextSet
  bool Record::*flag = nullptr;
  std::string Record::*text = nullptr;
  double real_min = 0.0;
  double real_max = 0.0;
  int32_t int_min = 0;
  int32_t int_max = 0;
  // kTextSet: the exact texts accepted.
  const std::vector<std::string>* accepted = nullptr;
  // kReal: keep one decimal, truncated toward zero.
  bool one_decimal = false;
  // False for a key that is only read from the block's attribute and never from a child.
  bool child_key = true;
};

template <typename R>
RangedKey<R> RealKey(const std::string& name, double R::*member, double min, double max,
                     bool oneDecimal = false) {
  RangedKey<R> key;
  key.name = &name;
  key.kind = RangedKey<R>::Kind::kReal;
  key.real = member;
  key.real_min = min;
  key.real_max = max;
  key.one_decimal = oneDecimal;
  return key;
}

template <typename R>
RangedKey<R> IntKey(const std::string& name, int32_t R::*member, int32_t min, int32_t max) {
  RangedKey<R> key;
  key.name = &name;
  key.kind = RangedKey<R>::Kind::kInt;
  key.integer = member;
  key.int_min = min;
  key.int_max = max;
  return key;
}

template <typename R>
RangedKey<R> SwitchKey(const std::string& name, bool R::*member, bool childKey = true) {
  RangedKey<R> key;
  key.name = &name;
  key.kind = RangedKey<R>::Kind::kSwitch;
  key.flag = member;
  key.child_key = childKey;
  return key;
}

template <typename R>
RangedKey<R> TextKey(const std::string& name, std::string R::*member) {
  RangedKey<R> key;
  key.name = &name;
  key.kind = RangedKey<R>::Kind::kText;
  key.text = member;
  return key;
}

template <typename R>
RangedKey<R> TextSetKey(const std::string& name, int32_t R::*member,
                        const std::vector<std::string>* accepted) {
  RangedKey<R> key;
  key.name = &name;
  key.kind = RangedKey<R>::Kind::kTextSet;
  key.integer = member;
  key.accepted = accepted;
  return key;
}

// Applies one value text to its key. A rejected value is logged at level W with the block's tag
// and leaves the member as it was.
template <typename R>
void ApplyRangedKey(R& record, const RangedKey<R>& key, const std::string& text,
                    const std::string& tag) {
  using Kind = typename RangedKey<R>::Kind;
  const std::string& name = *key.name;
  int32_t error = 0;
  switch (key.kind) {
    case Kind::kReal: {
      const double value = StringUtil::ToDouble(text, &error);
      if (error != 0 || !InRange(value, key.real_min, key.real_max)) {
        LoggerLog::W(tag, name + " value is out of range." + FormatReal(value) + " min:" +
                              FormatReal(key.real_min) + " max:" + FormatReal(key.real_max));
        return;
      }
      record.*key.real = key.one_decimal ? std::trunc(value * 10.0) / 10.0 : value;
      return;
    }
    case Kind::kInt: {
      const int32_t value = StringUtil::ToInt(text, &error);
      if (error != 0 || !InRange(value, key.int_min, key.int_max)) {
        LoggerLog::W(tag, name + " value is out of range." + std::to_string(value) + " min:" +
                              std::to_string(key.int_min) + " max:" + std::to_string(key.int_max));
        return;
      }
      record.*key.integer = value;
      return;
    }
    case Kind::kSwitch: {
      const int32_t value = StringUtil::ToInt(text, &error);
      if (error != 0 || (value != 0 && value != 1)) {
        LoggerLog::W(tag, name + " value is out of range." + std::to_string(value));
        return;
      }
      record.*key.flag = value == 1;
      return;
    }
    case Kind::kText:
      record.*key.text = text;
      return;
    case Kind::kTextSet:
      for (const auto& accepted : *key.accepted) {
        if (accepted == text) {
          record.*key.integer = StringUtil::ToInt(text);
          return;
        }
      }
      LoggerLog::W(tag, name + " value is valid data." + text);
      return;
  }
}

// Applies a child element to the key of the same name; other children are ignored.
template <typename R>
void ApplyRangedChild(R& record, const std::vector<RangedKey<R>>& table, const XmlNode& child,
                      const std::string& tag) {
  for (const auto& key : table) {
    if (key.child_key && *key.name == child.name) {
      ApplyRangedKey(record, key, child.text, tag);
      return;
    }
  }
}

// Logs "<key> [<value>]" for every member, in table order.
template <typename R>
void LogRangedMembers(const R& record, const std::vector<RangedKey<R>>& table,
                      const std::string& tag) {
  using Kind = typename RangedKey<R>::Kind;
  if (!LoggerLog::IsEnabled(kLogLevelI)) return;
  for (const auto& key : table) {
    std::string value;
    switch (key.kind) {
      case Kind::kReal:
        value = FormatReal(record.*key.real);
        break;
      case Kind::kInt:
      case Kind::kTextSet:
        value = std::to_string(record.*key.integer);
        break;
      case Kind::kSwitch:
        value = (record.*key.flag) ? "1" : "0";
        break;
      case Kind::kText:
        value = record.*key.text;
        break;
    }
    LoggerLog::I(tag, *key.name + " [" + value + "]");
  }
}

}  // namespace general_block
}  // namespace velk
