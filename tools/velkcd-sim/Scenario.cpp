/*
 * Turns scenario text into simulated devices and block faults, and holds the line, check-code and
 * CRC calculations used with them. Parse goes line by line: SplitWords cuts the line into words,
 * the first word picks a parser, and that parser fills the Scenario. Helpers throw ParseError on
 * bad input, and Parse turns it into an error text with the line number. A device has to be
 * declared before another statement names it. After the last line, Open gives each Modbus device
 * its libmodbus context and copies the collected register values into its tables.
 */
#include "Scenario.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velk::sim {

namespace {

// Register and bit tables span the whole Modbus address space, so any read the scenario did not
// fill answers zeros, as a blank device would.
constexpr int kTableSize = 65536;
// What a reply record can carry.
constexpr size_t kMaxReplyBytes = 438;

// Carries the reason alone; Parse knows the line number and adds it. It is caught there, so
// callers of Load and Parse get a null result and not this exception.
struct ParseError {
  std::string reason;
};

// Splits a line into words; a double-quoted part (with backslash escapes) stays inside its word,
// quotes included, so values can tell text from hex.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string current;
  bool inQuote = false;
  bool any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes blanks and # are plain text, so reply="a # b" stays one word. A backslash
    // takes the next character with it, which keeps \" from ending the quote; the escape is stored
    // undecoded for ToBytes.
    if (inQuote) {
      current += c;
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        inQuote = false;
      }
      continue;
    }
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      if (any) words.push_back(current);
      current.clear();
      any = false;
      continue;
    }
    if (c == '"') inQuote = true;
    current += c;
    any = true;
  }
  if (inQuote) throw ParseError{"unterminated quote"};
  if (any) words.push_back(current);
  return words;
}

// Base 0 lets strtol read 0x10 as 16 and 010 as 8. The whole text must be used up, so 12ab is
// refused. Both bounds are inclusive; `what` names the value in the error.
long ToNumber(const std::string& text, long low, long high, const std::string& what) {
  if (text.empty()) throw ParseError{what + " is empty"};
  // strtol sets errno on overflow but does not clear it on success, so a stale value would be read
  // as a failure below.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') throw ParseError{what + " is no number"};
  if (value < low || value > high) throw ParseError{what + " is out of range"};
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `hex:0102ff` or a double-quoted text with \xHH, \r, \n, \t, \\ and \" escapes.
std::vector<uint8_t> ToBytes(const std::string& text, const std::string& what) {
  std::vector<uint8_t> bytes;
  if (text.rfind("hex:", 0) == 0) {
    const std::string digits = text.substr(4);
    if (digits.size() % 2 != 0) throw ParseError{what + " has an odd number of hex digits"};
    for (size_t i = 0; i < digits.size(); i += 2) {
      const int hi = HexDigit(digits[i]);
      const int lo = HexDigit(digits[i + 1]);
      if (hi < 0 || lo < 0) throw ParseError{what + " has a bad hex digit"};
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
  }
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    throw ParseError{what + " must be hex:... or a quoted text"};
  }
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      bytes.push_back(static_cast<uint8_t>(c));
      continue;
    }
    if (i + 2 >= text.size()) throw ParseError{what + " ends in an escape"};
    c = text[++i];
    switch (c) {
      case 'r':
        bytes.push_back('\r');
        break;
      case 'n':
        bytes.push_back('\n');
        break;
      case 't':
        bytes.push_back('\t');
        break;
      case '\\':
      case '"':
        bytes.push_back(static_cast<uint8_t>(c));
        break;
      case 'x': {
        // Here i stands on the x: the digits are at i + 1 and i + 2, and the closing quote must
        // still follow. \x0D gives 0 * 16 + 13 = 13.
        if (i + 3 >= text.size()) throw ParseError{what + " has a short \\x escape"};
        const int hi = HexDigit(text[i + 1]);
        const int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) throw ParseError{what + " has a bad \\x escape"};
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        throw ParseError{what + " has an unknown escape"};
    }
  }
  return bytes;
}

// key=value words after the fixed ones; each key once, every key known.
std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t from,
                                           const std::vector<std::string>& known) {
  std::map<std::string, std::string> options;
  for (size_t i = from; i < words.size(); ++i) {
    // Only the first = splits the word, so a value may hold more of them: reply="a=b" has the key
    // reply.
    const size_t eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0) throw ParseError{"expected key=value: " + words[i]};
    const std::string key = words[i].substr(0, eq);
    bool isKnown = false;
    for (const auto& k : known) isKnown = isKnown || k == key;
    if (!isKnown) throw ParseError{"unknown key: " + key};
    if (!options.emplace(key, words[i].substr(eq + 1)).second) {
      throw ParseError{"key given twice: " + key};
    }
  }
  return options;
}

const std::string* Find(const std::map<std::string, std::string>& options, const std::string& key) {
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

const std::string& Require(const std::map<std::string, std::string>& options,
                           const std::string& key) {
  const std::string* value = Find(options, key);
  if (value == nullptr) throw ParseError{"missing " + key + "="};
  return *value;
}

// Gives the value for Fault::remaining: -1 without count=, else 1 or more. Zero is refused, as
// TakeFaults reads 0 as used up.
int CountOption(const std::map<std::string, std::string>& options) {
  const std::string* count = Find(options, "count");
  return count == nullptr ? -1 : static_cast<int>(ToNumber(*count, 1, INT_MAX, "count"));
}

// The device joins the scenario as the last step, so a statement that fails adds nothing. Names
// must be unique because the other statements look devices up by name.
void ParseDevice(Scenario& scenario, const std::vector<std::string>& words) {
  if (words.size() < 3) throw ParseError{"device needs a name and a kind"};
  auto device = std::make_unique<Device>();
  device->name_ = words[1];
  if (scenario.FindByName(device->name_) != nullptr) {
    throw ParseError{"device name used twice: " + device->name_};
  }
  const std::string& kind = words[2];
  if (kind == "rtu" || kind == "ascii") {
    device->kind_ = kind == "rtu" ? Device::kRtu : Device::kAscii;
    const auto options = Options(words, 3, {"channel", "slave", "address", "line", "baud"});
    device->channel_ =
        static_cast<int>(ToNumber(Require(options, "channel"), 0, INT_MAX, "channel"));
    const std::string& address = Require(options, kind == "rtu" ? "slave" : "address");
    device->address_ = static_cast<int>(ToNumber(address, 1, 247, "address"));
    if (const std::string* line = Find(options, "line")) {
      device->line_ = EncodeLineText(*line);
      if (device->line_ < 0) throw ParseError{"line must look like 8E1, 7N2 or 8O1.5"};
    }
    if (const std::string* baud = Find(options, "baud")) {
      // An index and not a rate: baud=3 means 9600 in the server's kBaudRates.
      device->baud_ = static_cast<int>(ToNumber(*baud, 0, 5, "baud"));
    }
  } else if (kind == "tcp") {
    device->kind_ = Device::kTcp;
    const auto options = Options(words, 3, {"channel", "ip", "port", "unit"});
    device->channel_ =
        static_cast<int>(ToNumber(Require(options, "channel"), 0, INT_MAX, "channel"));
    device->ip_ = Require(options, "ip");
    // ServeEntry reads the address from an 18-byte field and compares it as text, so it must be
    // spelled just as the client sends it. 17 characters leave room for a terminator.
    if (device->ip_.empty() || device->ip_.size() > 17) throw ParseError{"ip is empty or too long"};
    if (const std::string* port = Find(options, "port")) {
      device->port_ = static_cast<int>(ToNumber(*port, 0, 65535, "port"));
    }
    device->unit_ = static_cast<int>(ToNumber(Require(options, "unit"), 1, 255, "unit"));
  } else {
    throw ParseError{"unknown device kind: " + kind};
  }
  scenario.devices_.push_back(std::move(device));
}

Device& NamedDevice(Scenario& scenario, const std::vector<std::string>& words) {
  if (words.size() < 2) throw ParseError{words[0] + " needs a device name"};
  Device* device = scenario.FindByName(words[1]);
  if (device == nullptr) throw ParseError{"unknown device: " + words[1]};
  return *device;
}

// Serves all four table statements; words[0] names the table. Values go to consecutive addresses:
// "holding plc 100 7 8" puts 7 at 100 and 8 at 101. A later line for the same address replaces the
// earlier value.
void ParseTable(Scenario& scenario, const std::vector<std::string>& words) {
  Device& device = NamedDevice(scenario, words);
  if (device.kind_ == Device::kAscii) throw ParseError{"an ASCII device has no registers"};
  if (words.size() < 4) throw ParseError{words[0] + " needs an address and values"};
  const int start = static_cast<int>(ToNumber(words[2], 0, kTableSize - 1, "register"));
  // With a start of 65535 one value fits and two are refused, as 65535 + 2 is more than 65536.
  // Without this check Open would write past the libmodbus tables.
  if (start + static_cast<long>(words.size() - 3) > kTableSize) {
    throw ParseError{"values run past the register space"};
  }
  for (size_t i = 3; i < words.size(); ++i) {
    const int address = start + static_cast<int>(i - 3);
    if (words[0] == "holding" || words[0] == "input") {
      // Signed and unsigned spellings are both taken; the cast keeps the low 16 bits, so -1 is
      // stored as 65535.
      const auto value = static_cast<uint16_t>(ToNumber(words[i], -32768, 65535, "value"));
      (words[0] == "holding" ? device.holding_ : device.input_)[address] = value;
    } else {
      const auto value = static_cast<uint8_t>(ToNumber(words[i], 0, 1, "bit"));
      (words[0] == "coil" ? device.coils_ : device.discrete_)[address] = value;
    }
  }
}

void ParseReply(Scenario& scenario, const std::vector<std::string>& words) {
  Device& device = NamedDevice(scenario, words);
  if (device.kind_ != Device::kAscii) throw ParseError{"scripted replies are for ASCII devices"};
  const auto options = Options(words, 2, {"request", "reply", "bcc", "suffix"});
  ScriptedReply reply;
  const std::string& request = Require(options, "request");
  if (request == "any") {
    reply.any_request = true;
  } else {
    reply.request = ToBytes(request, "request");
  }
  reply.reply = ToBytes(Require(options, "reply"), "reply");
  if (const std::string* bcc = Find(options, "bcc")) {
    reply.bcc = *bcc;
    // AsciiCheckCode gives an empty result only for a name it does not know, so two sample bytes
    // are enough to test the name now rather than when a request comes in.
    if (AsciiCheckCode(reply.bcc, {0x02, 0x30}).empty()) throw ParseError{"unknown bcc: " + *bcc};
  }
  if (const std::string* suffix = Find(options, "suffix"))
    reply.suffix = ToBytes(*suffix, "suffix");
  // The 2 is room for the longest check code and is counted even without bcc=. A body of 430 bytes
  // thus leaves 6 for the suffix.
  if (reply.reply.size() + 2 + reply.suffix.size() > kMaxReplyBytes) {
    throw ParseError{"reply longer than a reply record"};
  }
  device.replies_.push_back(std::move(reply));
}

// Reads the fault word and its options for both statements; `block` picks which rows of kForms
// apply. after= is accepted for device faults only, so a block fault starts with the next block.
Fault ParseFault(const std::vector<std::string>& words, bool block) {
  if (words.size() < 3) throw ParseError{words[0] + " needs a target and a fault"};
  Fault fault;
  const std::string& kind = words[2];
  struct Form {
    const char* name;
    Fault::Kind kind;
    const char* valueKey;
    bool forBlock;
  };
  // delay is listed twice because a row serves either devices or blocks. A name from the wrong
  // group, as in "block 1 mute", matches no row and ends as an unknown fault.
  static const Form kForms[] = {
      {"mute", Fault::kMute, nullptr, false},
      {"parity", Fault::kParity, nullptr, false},
      {"framing", Fault::kFraming, nullptr, false},
      {"badcrc", Fault::kBadCrc, nullptr, false},
      {"exception", Fault::kException, "code", false},
      {"delay", Fault::kDelay, "ms", false},
      {"overlong", Fault::kOverlong, "length", false},
      {"status", Fault::kStatus, "value", true},
      {"close-after", Fault::kCloseAfter, "bytes", true},
      {"never-answer", Fault::kNeverAnswer, nullptr, true},
      {"delay", Fault::kDelay, "ms", true},
  };
  for (const Form& form : kForms) {
    if (kind != form.name || form.forBlock != block) continue;
    std::vector<std::string> known{"count"};
    if (!block) known.push_back("after");
    if (form.valueKey != nullptr) known.push_back(form.valueKey);
    const auto options = Options(words, 3, known);
    fault.kind = form.kind;
    fault.remaining = CountOption(options);
    if (const std::string* after = Find(options, "after")) {
      fault.wait = static_cast<int>(ToNumber(*after, 0, INT_MAX, "after"));
    }
    if (form.valueKey != nullptr) {
      long high = INT_MAX;
      long low = 0;
      if (form.kind == Fault::kException) {
        low = 1;
        high = 255;
      } else if (form.kind == Fault::kOverlong) {
        high = 65535;
      } else if (form.kind == Fault::kStatus) {
        low = INT_MIN;
      } else if (form.kind == Fault::kCloseAfter) {
        // ServeBlock takes this value as the number of bytes to send from its reply buffer, so the
        // limit must not exceed kReplyBlockSize.
        high = 13738;
      } else if (form.kind == Fault::kDelay) {
        high = 600000;
      }
      fault.value =
          static_cast<int>(ToNumber(Require(options, form.valueKey), low, high, form.valueKey));
    }
    return fault;
  }
  throw ParseError{"unknown " + std::string(block ? "block" : "device") + " fault: " + kind};
}

}  // namespace

// Open may have stopped half-way, so each member is released only if it was set. modbus_free does
// not close the socket given to the context, so both ends of the pair are closed here.
Device::~Device() {
  if (ctx_ != nullptr) modbus_free(ctx_);
  if (mapping_ != nullptr) modbus_mapping_free(mapping_);
  for (int fd : pair_) {
    if (fd >= 0) ::close(fd);
  }
}

bool Device::Open(std::string* error) {
  if (kind_ == kAscii) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  // The context never opens its port: its socket is our end of the pair.
  ctx_ = kind_ == kRtu ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1)
                       : modbus_new_tcp("127.0.0.1", port_ == 0 ? 502 : port_);
  mapping_ = modbus_mapping_new(kTableSize, kTableSize, kTableSize, kTableSize);
  if (ctx_ == nullptr || mapping_ == nullptr) {
    *error = "libmodbus context or table could not be made";
    return false;
  }
  modbus_set_slave(ctx_, kind_ == kRtu ? address_ : unit_);
  // libmodbus writes its answers into pair_[0]; AnswerModbus reads them from pair_[1].
  modbus_set_socket(ctx_, pair_[0]);
  for (const auto& [address, value] : holding_) mapping_->tab_registers[address] = value;
  for (const auto& [address, value] : input_) mapping_->tab_input_registers[address] = value;
  for (const auto& [address, value] : coils_) mapping_->tab_bits[address] = value;
  for (const auto& [address, value] : discrete_) mapping_->tab_input_bits[address] = value;
  return true;
}

Device* Scenario::FindByName(const std::string& name) {
  for (auto& device : devices_) {
    if (device->name_ == name) return device.get();
  }
  return nullptr;
}

std::unique_ptr<Scenario> Scenario::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path, error);
}

std::unique_ptr<Scenario> Scenario::Parse(const std::string& text, const std::string& name,
                                          std::string* error) {
  auto scenario = std::make_unique<Scenario>();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  try {
    while (std::getline(lines, line)) {
      // Counted before a parser can throw, so the error names the line at fault, starting from 1.
      // Blank and comment lines count too.
      ++number;
      const auto words = SplitWords(line);
      if (words.empty()) continue;
      const std::string& verb = words[0];
      if (verb == "device") {
        ParseDevice(*scenario, words);
      } else if (verb == "holding" || verb == "input" || verb == "coil" || verb == "discrete") {
        ParseTable(*scenario, words);
      } else if (verb == "reply") {
        ParseReply(*scenario, words);
      } else if (verb == "fault") {
        NamedDevice(*scenario, words).faults_.push_back(ParseFault(words, false));
      } else if (verb == "block") {
        if (words.size() < 2) throw ParseError{"block needs a channel"};
        const int channel = static_cast<int>(ToNumber(words[1], 0, INT_MAX, "channel"));
        scenario->block_faults_[channel].push_back(ParseFault(words, true));
      } else {
        throw ParseError{"unknown statement: " + verb};
      }
    }
  } catch (const ParseError& e) {
    *error = name + ":" + std::to_string(number) + ": " + e.reason;
    return nullptr;
  }
  // Opened only now because Open copies the register maps as they stand, and values may come many
  // lines after their device. An error here has no line number, as it belongs to no single line.
  for (auto& device : scenario->devices_) {
    std::string reason;
    if (!device->Open(&reason)) {
      *error = name + ": device " + device->name_ + ": " + reason;
      return nullptr;
    }
  }
  return scenario;
}

// The low two bits hold the data bits less 5, 0x04 and 0x08 the stop bits, and 0x10 and 0x20 the
// parity. 8E1 gives 3 | 0x10 = 0x13, 7N2 gives 2 | 0x08 = 0x0A, 8O1.5 gives 3 | 0x30 | 0x04 =
// 0x37. ServeEntry relies on parity staying out of the low four bits.
int EncodeLineText(const std::string& text) {
  // <data bits 5..8><parity N|E|O><stop bits 1|1.5|2>
  if (text.size() < 3) return -1;
  const char data = text[0];
  const char parity = text[1];
  const std::string stop = text.substr(2);
  if (data < '5' || data > '8') return -1;
  int line = data - '5';
  if (parity == 'E') {
    line |= 0x10;
  } else if (parity == 'O') {
    line |= 0x30;
  } else if (parity != 'N') {
    return -1;
  }
  if (stop == "1.5") {
    line |= 0x04;
  } else if (stop == "2") {
    line |= 0x08;
  } else if (stop != "1") {
    return -1;
  }
  return line;
}

// Works out three running values and lets the name choose one. For the bytes 02 30 B1 the first
// byte counts only in sumAll, 0xE3; sumFromSecond is 0xE1, and xorFromSecond, which drops the top
// bits, is 0x30 ^ 0x31 = 0x01. BCC-1 then gives the single byte 01, BCC-4 the two characters 01,
// BCC-2 the characters E1, BCC-3 and BCC-5 the characters E3.
std::vector<uint8_t> AsciiCheckCode(const std::string& bcc, const std::vector<uint8_t>& body) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string code = upper(bcc);
  auto hex = [](unsigned value) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::vector<uint8_t>{static_cast<uint8_t>(kDigits[(value >> 4) & 0xF]),
                                static_cast<uint8_t>(kDigits[value & 0xF])};
  };
  uint8_t xorFromSecond = 0;
  unsigned sumFromSecond = 0;
  unsigned sumAll = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    sumAll += body[i];
    if (i == 0) continue;
    xorFromSecond ^= static_cast<uint8_t>(body[i] & 0x7F);
    sumFromSecond += body[i];
  }
  if (code == "BCC-1") return {xorFromSecond};
  if (code == "BCC-2") return hex(sumFromSecond & 0xFF);
  if (code == "BCC-3" || code == "BCC-5") return hex(sumAll & 0xFF);
  if (code == "BCC-4") return hex(xorFromSecond);
  return {};
}

// Goes bit by bit with the reflected polynomial 0xA001 from a start value of 0xFFFF, which is also
// the result for no bytes. For 01 03 00 00 00 01 it gives 0x0A84, sent low byte first as 84 0A.
uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

}  // namespace velk::sim
