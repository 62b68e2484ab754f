/*
 * Tables of inputs and expected results fix the edge behaviour of the text, number, hex and file
 * helpers. The number parsers return what they could read and report trouble by setting an
 * optional flag to -1; since they do not clear it, the tests start each check from a zeroed flag.
 * ParseSize falls back to a caller's default instead, and ReadFile returns empty text with an
 * optional too-large flag. The file tests write below a TempRoot and read the same absolute paths
 * back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/HexUtil.h"
#include "core/StringUtil.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

struct IntCase {
  std::string text;
  int32_t value;
  // True when the parser must set the flag to -1, false when it must leave the caller's 0 alone.
  bool flagged;
};

TEST(StringUtilTest, ToIntFollowsStrtolBaseZero) {
  // Base zero lets the prefix choose the base: "010" is octal 8 and "0x1A" is 16 + 10 = 26. "08"
  // stops at the 8, which is no octal digit, so the result is 0 with a flag. Leading blanks are
  // skipped, but a trailing one counts as unread text. Values outside the 32-bit range are clamped
  // to the nearer limit. The last text is three bytes long with a NUL in the middle, so the 2
  // behind it is unread and flagged.
  const std::vector<IntCase> cases = {
      {"010", 8, false},
      {"0x1A", 26, false},
      {"0X1a", 26, false},
      {" 12", 12, false},
      {"-5", -5, false},
      {"+7", 7, false},
      {"12 ", 12, true},
      {"", 0, true},
      {"abc", 0, true},
      {"12abc", 12, true},
      {"08", 0, true},
      {"0x", 0, true},
      {"1.5", 1, true},
      {"2147483647", INT32_MAX, false},
      {"2147483648", INT32_MAX, true},
      {"-2147483649", INT32_MIN, true},
      {"99999999999999999999", INT32_MAX, true},
      {std::string("1\0"
                   "2",
                   3),
       1, true},
  };
  for (const auto& c : cases) {
    int32_t flag = 0;
    EXPECT_EQ(StringUtil::ToInt(c.text, &flag), c.value) << "[" << c.text << "]";
    EXPECT_EQ(flag, c.flagged ? -1 : 0) << "[" << c.text << "]";
  }
}

TEST(StringUtilTest, ErrorFlagIsOptionalAndNeverCleared) {
  EXPECT_EQ(StringUtil::ToInt("bad", nullptr), 0);
  EXPECT_EQ(StringUtil::ToDouble("bad"), 0.0);
  // Starts raised, as after an earlier failure: a caller can share one flag over a run of calls
  // and test it once at the end.
  int32_t flag = -1;
  EXPECT_EQ(StringUtil::ToInt("5", &flag), 5);
  EXPECT_EQ(StringUtil::ToDouble("2.5", &flag), 2.5);
  EXPECT_EQ(flag, -1);
}

TEST(StringUtilTest, OtherBasesAndWidths) {
  int32_t flag = 0;
  EXPECT_EQ(StringUtil::ToIntBase("010", &flag, 10), 10);
  EXPECT_EQ(StringUtil::ToIntBase("7f", &flag, 16), 127);
  EXPECT_EQ(StringUtil::HexToInt("ff", &flag), 255);
  EXPECT_EQ(StringUtil::HexToInt("0xFF", &flag), 255);
  // Neither this value, 2^32 - 1, nor the next, 2^32, fits in a signed 32-bit integer.
  EXPECT_EQ(StringUtil::ToInt64("4294967295", &flag), 4294967295LL);
  EXPECT_EQ(StringUtil::ToInt64("0x100000000", &flag), 4294967296LL);
  EXPECT_EQ(flag, 0);

  EXPECT_EQ(StringUtil::HexToInt("fg", &flag), 15);
  EXPECT_EQ(flag, -1);
  flag = 0;
  // 0x80000000 is 2147483648, one above INT32_MAX, so it is clamped and does not wrap to a
  // negative number.
  EXPECT_EQ(StringUtil::HexToInt("80000000", &flag), INT32_MAX);
  EXPECT_EQ(flag, -1);
  flag = 0;
  EXPECT_EQ(StringUtil::ToInt64("9223372036854775808", &flag), LLONG_MAX);
  EXPECT_EQ(flag, -1);
}

TEST(StringUtilTest, ToDoubleFollowsStrtod) {
  struct Case {
    std::string text;
    double value;
    bool flagged;
  };
  const std::vector<Case> cases = {
      {"1e3", 1000.0, false}, {" -2.5", -2.5, false}, {"0x10", 16.0, false}, {"abc", 0.0, true},
      {"1.5 ", 1.5, true},    {"", 0.0, true},        {"3kW", 3.0, true},
  };
  for (const auto& c : cases) {
    int32_t flag = 0;
    EXPECT_DOUBLE_EQ(StringUtil::ToDouble(c.text, &flag), c.value) << "[" << c.text << "]";
    EXPECT_EQ(flag, c.flagged ? -1 : 0) << "[" << c.text << "]";
  }
  int32_t flag = 0;
  // 1e400 is beyond the largest double, about 1.8e308; just the flag is checked here.
  StringUtil::ToDouble("1e400", &flag);
  EXPECT_EQ(flag, -1);
}

TEST(StringUtilTest, ParseSize) {
  const int32_t def = -7;
  // Units are powers of 1024: 500KB is 500 * 1024 = 512000. The number may be hexadecimal, so
  // 0x10KB is 16 * 1024 = 16384. A fraction, a blank before the unit, a bare K or a missing number
  // gives the default, and so does a result above INT32_MAX: 2097152KB is 2^31, one too many.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"500KB", 512000},  {"500kb", 512000}, {"10MB", 10485760}, {"1GB", 1073741824},
      {"2048", 2048},     {"100B", 100},     {"100Bytes", 100},  {"0x10KB", 16384},
      {"1.5MB", def},     {"KB", def},       {"10 KB", def},     {"10K", def},
      {"3GB", def},       {"", def},         {"B", def},         {"2147483647", 2147483647},
      {"2097152KB", def},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtil::ParseSize(c.first, def), c.second) << "[" << c.first << "]";
  }
}

TEST(StringUtilTest, BytesToText) {
  const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x41};
  EXPECT_EQ(HexUtil::BytesToHex(bytes, 4), "000aff41");
  EXPECT_EQ(HexUtil::BytesToHex(bytes, 0), "");
  EXPECT_EQ(HexUtil::BytesToHex(bytes, 4, true), "000AFF41");
  EXPECT_EQ(HexUtil::BytesToHex(nullptr, 4), "");
  // The second argument is a minimum digit count: 0xF00F is padded to eight digits, while 0xFFFE
  // below keeps all four though two are asked for. The last argument puts the digits in upper case
  // but not the 0x.
  EXPECT_EQ(HexUtil::Code(0xF00F, 8, false), "0x0000f00f");
  EXPECT_EQ(HexUtil::Code(0x0A, 2, true), "0x0A");
  EXPECT_EQ(HexUtil::Code(0xFFFE, 2, true), "0xFFFE");
  EXPECT_EQ(HexUtil::Code(0, 1, true), "0x0");
  const std::string chars = StringUtil::BytesToChars(bytes, 4);
  EXPECT_EQ(chars.size(), 4u);
  EXPECT_EQ(chars, std::string("\x00\x0a\xff\x41", 4));
}

TEST(StringUtilTest, PackDigitPairs) {
  // Each pair is read as one hex byte, so 4142 gives 0x41 0x42, which is "AB". An odd or negative
  // length gives empty text, whereas one past the end is cut to the whole pairs present.
  EXPECT_EQ(StringUtil::PackDigitPairs("4142", 4), "AB");
  EXPECT_EQ(StringUtil::PackDigitPairs("123456", 6), "\x12\x34\x56");
  EXPECT_EQ(StringUtil::PackDigitPairs("4142", 3), "");
  EXPECT_EQ(StringUtil::PackDigitPairs("41420043", 8), "AB");  // "00" ends the text
  EXPECT_EQ(StringUtil::PackDigitPairs("41424", 100), "AB");   // cut to 4 characters
  EXPECT_EQ(StringUtil::PackDigitPairs("", 2), "");
  EXPECT_EQ(StringUtil::PackDigitPairs("4142", -2), "");
}

TEST(StringUtilTest, TextTests) {
  EXPECT_TRUE(StringUtil::StartsWith("lggrdev_pcs", "lggrdev"));
  EXPECT_FALSE(StringUtil::StartsWith("lg", "lggrdev"));
  EXPECT_TRUE(StringUtil::StartsWith("abc", ""));
  EXPECT_TRUE(StringUtil::EndsWith("pcs.xml", ".xml"));
  EXPECT_FALSE(StringUtil::EndsWith("pcs.XML", ".xml"));
  EXPECT_FALSE(StringUtil::EndsWith("ml", ".xml"));
  EXPECT_EQ(StringUtil::ICompare("ModbusRTU", "modbusrtu"), 0);
  // Case is ignored for the order too; by plain byte values "a" (0x61) would come after "B"
  // (0x42).
  EXPECT_LT(StringUtil::ICompare("a", "B"), 0);
  EXPECT_GT(StringUtil::ICompare("b", "A"), 0);
  EXPECT_EQ(StringUtil::Trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(StringUtil::Trim("   "), "");
  EXPECT_TRUE(StringUtil::Contains({"a", "bc"}, "bc"));
  EXPECT_FALSE(StringUtil::Contains({"a", "bc"}, "b"));
  EXPECT_FALSE(StringUtil::Contains({}, ""));
}

TEST(StringUtilTest, SplitAsGetline) {
  using V = std::vector<std::string>;
  // A trailing separator ends the last field without opening another, and empty text has no field
  // at all.
  EXPECT_EQ(StringUtil::Split("a,b,,c,", ','), (V{"a", "b", "", "c"}));
  EXPECT_EQ(StringUtil::Split("", ','), V{});
  EXPECT_EQ(StringUtil::Split(",", ','), (V{""}));
  EXPECT_EQ(StringUtil::Split(",a", ','), (V{"", "a"}));
  EXPECT_EQ(StringUtil::Split("abc", ','), (V{"abc"}));
}

TEST(StringUtilTest, SplitEveryKeepsTheEmptyEnds) {
  using V = std::vector<std::string>;
  // One field more than there are separators: four commas give five entries, the last one empty.
  EXPECT_EQ(StringUtil::SplitEvery("a,b,,c,", ','), (V{"a", "b", "", "c", ""}));
  EXPECT_EQ(StringUtil::SplitEvery("", ','), (V{""}));
  EXPECT_EQ(StringUtil::SplitEvery(",", ','), (V{"", ""}));
  EXPECT_EQ(StringUtil::SplitEvery("abc", ','), (V{"abc"}));
}

TEST(StringUtilTest, GetBaseName) {
  EXPECT_EQ(StringUtil::GetBaseName("/usr/local/etc/velk/DeviceXML/pcs01.xml"), "pcs01");
  EXPECT_EQ(StringUtil::GetBaseName("pcs01.xml"), "pcs01");
  // A dot in a directory name is not taken for the start of an extension.
  EXPECT_EQ(StringUtil::GetBaseName("/a/b.d/file"), "file");
  EXPECT_EQ(StringUtil::GetBaseName("/a/b/archive.tar.gz"), "archive.tar");
  EXPECT_EQ(StringUtil::GetBaseName("plain"), "plain");
  EXPECT_EQ(StringUtil::GetBaseName("/a/b/"), "");
}

TEST(StringUtilTest, ReadFileIsByteExactUnderTheRoot) {
  test::TempRoot root;
  // The count of 13 takes in the NUL in the middle and the literal's closing NUL, so a reader that
  // stops at a NUL or drops one fails the comparison.
  const std::string content("line1\r\n\0tail", 13);
  root.WriteFile("/var/velk/data.bin", content);
  root.WriteFile("/var/velk/empty.txt", "");
  constexpr std::size_t kCap = 1 << 16;
  EXPECT_EQ(StringUtil::ReadFile("/var/velk/data.bin", kCap), content);
  // With the root already in front the same file is read, so the prefix must not be added twice.
  EXPECT_EQ(StringUtil::ReadFile(root / "/var/velk/data.bin", kCap), content);
  EXPECT_EQ(StringUtil::ReadFile("/var/velk/empty.txt", kCap), "");
  EXPECT_EQ(StringUtil::ReadFile("/var/velk/missing.txt", kCap), "");
}

TEST(StringUtilTest, ReadFileRefusesAFileOverItsCap) {
  test::TempRoot root;
  const std::string big(20000, 'x');
  root.WriteFile("/var/velk/big.csv", big);
  bool tooLarge = false;
  // The cap is inclusive: a file of exactly that size is read. One byte less refuses it whole
  // instead of returning a shortened text.
  EXPECT_EQ(StringUtil::ReadFile("/var/velk/big.csv", big.size(), &tooLarge), big);
  EXPECT_FALSE(tooLarge);
  EXPECT_EQ(StringUtil::ReadFile("/var/velk/big.csv", big.size() - 1, &tooLarge), "");
  EXPECT_TRUE(tooLarge);
  EXPECT_EQ(StringUtil::ReadFile("/var/velk/missing.csv", 10, &tooLarge), "");
  // The call before left the flag true, so this shows that ReadFile clears it, unlike the number
  // parsers.
  EXPECT_FALSE(tooLarge);
}

}  // namespace
}  // namespace velk
