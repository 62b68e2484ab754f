/*
 * Checks that a tree packed into a PackedXmlTree comes back equal from Unpack. Each test parses or
 * builds an XmlNode tree and packs and unpacks it; all but the last then pass both trees to
 * Differences, where the recursive Compare gathers mismatches into one string, empty when the
 * trees are equal. The inputs are a parsed file, shapes that only code can build, a heavily
 * repeated string and a bare element.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "settings/PackedXmlTree.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

// Every difference between two trees, as "path: what", so a failure shows where it is.
void Compare(const XmlNode* a, const XmlNode* b, const std::string& path, std::string& out) {
  // A child pointer may be null. Two nulls are equal, one is a difference, and both cases return
  // before anything is dereferenced.
  if (a == nullptr || b == nullptr) {
    if ((a == nullptr) != (b == nullptr)) out += path + ": one child absent\n";
    return;
  }
  const std::string here = path + "/" + a->name;
  if (a->name != b->name) out += here + ": name " + b->name + "\n";
  if (a->text != b->text) out += here + ": text [" + b->text + "]\n";
  if (a->attributes != b->attributes) out += here + ": attributes\n";
  // Stops here on unequal counts, because the loop below uses the same index for both lists.
  if (a->children.size() != b->children.size()) {
    out += here + ": " + std::to_string(b->children.size()) + " children\n";
    return;
  }
  for (std::size_t i = 0; i < a->children.size(); ++i) {
    Compare(a->children[i].get(), b->children[i].get(), here, out);
  }
}

std::string Differences(const XmlNode& a, const XmlNode& b) {
  std::string out;
  Compare(&a, &b, "", out);
  return out;
}

TEST(PackedXmlTreeTest, UnpacksAnEqualTreeOfAParsedFile) {
  // Indentation between elements is the text of the elements that hold children; it is kept.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<logger timestamp=\"20250101000000\" serial=\"SN\" empty=\"\">\n"
      "\t<general a=\"1\" b=\"&amp;&lt;\"><loggerIp>10.0.0.2</loggerIp><x/><y> </y></general>\n"
      "\t<channelList maxDeviceId=\"2\">\n"
      "\t\t<channel no=\"1\"><addressList>"
      "<address no=\"1\"><deviceName>PCS-1</deviceName><type>PCS</type></address>"
      "<address no=\"2\"><deviceName>\xE5\xA4\xAA\xE9\x99\xBD</deviceName><type>PCS</type>"
      "</address></addressList></channel>\n"
      "\t</channelList>\n"
      "</logger>\n";
  const auto tree = test::Tree(text);
  const PackedXmlTree packed(*tree);
  const auto back = packed.Unpack();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Differences(*tree, *back), "");
  EXPECT_EQ(back->SerialiseTree(), tree->SerialiseTree());
  // Unpacking twice gives two independent, equal trees.
  auto again = packed.Unpack();
  // The edit goes to one unpacked tree, and the next line unpacks afresh to show that the packed
  // data did not change.
  again->Find("general/loggerIp")->SetText("changed");
  EXPECT_EQ(packed.Unpack()->Find("general/loggerIp")->text, "10.0.0.2");
}

TEST(PackedXmlTreeTest, KeepsWhatOnlyABuiltTreeHolds) {
  // Long strings need several bytes for their lengths; an absent child stays absent; empty
  // names and many attributes and children come back as they were.
  XmlNode root("root");
  root.SetAttribute("long", std::string(200, 'a'));
  root.SetText(std::string(70000, 'z'));
  for (int i = 0; i < 300; ++i) {
    auto child = std::make_unique<XmlNode>("c" + std::to_string(i % 7));
    child->SetAttribute("i", std::to_string(i));
    // Even children have empty text. Odd ones hold one character from 1 to 127, including control
    // characters that an XML file could not contain.
    child->SetText(i % 2 == 0 ? std::string() : std::string(1, static_cast<char>(i % 128)));
    root.children.push_back(std::move(child));
  }
  // The loop filled indexes 0 to 299, so the absent child is number 300.
  root.children.push_back(nullptr);
  root.children.push_back(std::make_unique<XmlNode>(""));
  // Points at the node itself, which its unique_ptr owns, so it stays valid when a children vector
  // grows.
  XmlNode* deep = root.children.back().get();
  for (int i = 0; i < 100; ++i) {
    deep->children.push_back(std::make_unique<XmlNode>("d"));
    deep = deep->children.back().get();
  }

  const PackedXmlTree packed(root);
  const auto back = packed.Unpack();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Differences(root, *back), "");
  EXPECT_EQ(back->children[300], nullptr);
}

TEST(PackedXmlTreeTest, StoresARepeatedStringOnce) {
  XmlNode root("list");
  const std::string value(1000, 'x');
  for (int i = 0; i < 1000; ++i) {
    auto child = std::make_unique<XmlNode>("item");
    child->SetAttribute("kind", value);
    child->SetText(value);
    root.children.push_back(std::move(child));
  }
  const PackedXmlTree packed(root);
  // Stored each time, the value would take 2 x 1000 x 1000 bytes, or 2,000,000. One copy of 1000
  // bytes leaves about 9 bytes for each of the 1000 items.
  EXPECT_LT(packed.ByteSize(), 10000u);
  EXPECT_EQ(Differences(root, *packed.Unpack()), "");
}

TEST(PackedXmlTreeTest, AnEmptyElement) {
  const XmlNode root("logger");
  // The packed tree is a temporary that is gone after this statement, so the result must own all
  // its data.
  const auto back = PackedXmlTree(root).Unpack();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "logger");
  EXPECT_TRUE(back->attributes.empty());
  EXPECT_TRUE(back->text.empty());
  EXPECT_TRUE(back->children.empty());
}

}  // namespace
}  // namespace velk
