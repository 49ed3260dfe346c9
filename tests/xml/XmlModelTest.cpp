// The document model: reference counting, erase, document order, lookups.
#include "xml/XmlNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fv::XmlNode;

namespace {

// Turns a null pointer into visible text, so a missing name or value fails a comparison instead of
// crashing it, and stays distinct from an empty string.
std::u16string str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"<none>"); }

// The order list as "c0 t0 s0 ..." for compact comparisons.
std::string orderOf(const XmlNode& n) {
  std::string out;
  for (int i = 0; i < n.orderCount(); ++i) {
    int e = n.orderAt(i);
    if (!out.empty()) out += ' ';
    // Written with plain numbers, so the test also pins the encoding: 0 is a child, 2 a text, 3 a
    // section. Entry 6 comes out as "t1".
    out += (e & 3) == 0 ? 'c' : (e & 3) == 2 ? 't' : (e & 3) == 3 ? 's' : '?';
    out += std::to_string(e >> 2);
  }
  return out;
}

TEST(XmlModel, CopyAssignAndReleaseCountReferences) {
  XmlNode a = XmlNode::makeElement(u"root");
  EXPECT_EQ(a.useCount(), 1);
  {
    XmlNode b = a;
    EXPECT_EQ(a.useCount(), 2);
    XmlNode c;
    c = b;
    EXPECT_EQ(a.useCount(), 3);
    XmlNode& alias = c;
    // The reference makes this a real self-assignment. Dropping the old node before taking the new
    // one could free it here.
    c = alias;  // self-assignment changes nothing
    EXPECT_EQ(a.useCount(), 3);
    c.release();
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(a.useCount(), 2);
  }
  EXPECT_EQ(a.useCount(), 1);
  XmlNode child = a.insertChild(u"child");
  EXPECT_EQ(child.useCount(), 2);  // the slot plus this handle
  XmlNode again = a.childAt(0);
  EXPECT_EQ(again, child);
  EXPECT_EQ(child.useCount(), 3);
  again = XmlNode::none;
  EXPECT_EQ(child.useCount(), 2);
  // Assigning a child over the handle of its only owner keeps the child.
  XmlNode top = XmlNode::makeElement(u"top");
  XmlNode inner = top.insertChild(u"inner");
  inner.appendText(u"kept");
  // The old top element goes with this assignment, along with its slot for inner. The node must
  // survive that, leaving two handles, and one after the release below.
  top = inner;
  inner.release();
  EXPECT_EQ(str(top.name()), u"inner");
  EXPECT_EQ(str(top.textAt(0)), u"kept");
  EXPECT_EQ(top.useCount(), 1);
  EXPECT_TRUE(top.parent().isEmpty());
}

// A child's link to its parent is not counted, so a held child does not keep the tree above it
// alive. When the top goes, the child loses its parent but keeps its own subtree.
TEST(XmlModel, ReleasingTopKeepsHeldChildAsParentlessTree) {
  XmlNode top = XmlNode::makeElement(u"top");
  top.appendText(u"t");
  XmlNode held = top.insertChild(u"held");
  held.appendText(u"x");
  held.insertChild(u"grand").appendText(u"g");
  top.insertChild(u"other");
  EXPECT_EQ(held.parent(), top);
  top.release();
  EXPECT_EQ(str(held.name()), u"held");
  EXPECT_TRUE(held.parent().isEmpty());
  EXPECT_EQ(held.useCount(), 1);
  EXPECT_EQ(str(held.textAt(0)), u"x");
  ASSERT_EQ(held.childCount(), 1);
  EXPECT_EQ(str(held.childAt(0).textAt(0)), u"g");
}

TEST(XmlModel, EraseSecondOfThreeKeepsOrderOfTextsAndSections) {
  XmlNode e = XmlNode::makeElement(u"e");
  e.insertChild(u"a");
  e.appendText(u"t0");
  XmlNode b = e.insertChild(u"b");
  b.insertChild(u"bb");
  e.appendRawSection(u"s0");
  e.insertChild(u"c");
  e.appendText(u"t1");
  EXPECT_EQ(orderOf(e), "c0 t0 c1 s0 c2 t1");
  // A handle into the subtree that is about to be erased, to show that erase clears nodes below b
  // as well.
  XmlNode bb = b.childAt(0);
  b.erase();
  EXPECT_EQ(e.childCount(), 2);
  EXPECT_EQ(str(e.childAt(1).name()), u"c");
  // c moves from index 2 to 1 and its order entry is renumbered with it; texts and sections keep
  // their indexes, since each kind is counted separately.
  EXPECT_EQ(orderOf(e), "c0 t0 s0 c1 t1");
  // The erased handle and a handle into its subtree see cleared nodes.
  EXPECT_FALSE(b.isEmpty());
  EXPECT_EQ(b.name(), nullptr);
  EXPECT_EQ(b.itemCount(), 0);
  EXPECT_TRUE(b.parent().isEmpty());
  EXPECT_EQ(b.useCount(), 1);
  EXPECT_FALSE(bb.isEmpty());
  EXPECT_EQ(bb.name(), nullptr);
  EXPECT_EQ(bb.useCount(), 1);
}

// The new element takes a child index and the later children move up by one. In the "between" case
// it stands directly after c0 and before the text, and the old second child becomes c2.
TEST(XmlModel, InsertChildPositions) {
  struct Case {
    const char* name;
    std::vector<char> before;  // 'c' child, 't' text
    int position;
    int newIndex;  // child index of the new element
    std::string order;
  };
  const Case cases[] = {
      {"front of text, child, child", {'t', 'c', 'c'}, 0, 0, "c0 t0 c1 c2"},
      {"only texts appends", {'t', 't'}, 0, 0, "t0 t1 c0"},
      {"-1 appends", {'c', 't'}, -1, 1, "c0 t0 c1"},
      {"count appends", {'c', 't'}, 2, 1, "c0 t0 c1"},
      {"beyond appends", {'c', 't'}, 9, 1, "c0 t0 c1"},
      {"between", {'c', 't', 'c'}, 1, 1, "c0 c1 t0 c2"},
      {"no child at or after appends", {'c', 't', 't'}, 1, 1, "c0 t0 t1 c1"},
      {"empty", {}, 0, 0, "c0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlNode e = XmlNode::makeElement(u"e");
    int k = 0;
    for (char item : c.before) {
      // Gives each old item its own name, old0, old1 and so on; one digit is enough for these
      // short lists.
      std::u16string n = u"old" + std::u16string(1, char16_t(u'0' + k++));
      if (item == 'c') e.insertChild(n.c_str());
      else e.appendText(n.c_str());
    }
    XmlNode added = e.insertChild(u"new", false, c.position);
    EXPECT_EQ(orderOf(e), c.order);
    EXPECT_EQ(e.childAt(c.newIndex), added);
    EXPECT_EQ(added.parent(), e);
  }
}

TEST(XmlModel, TextsReplaceRemoveAndOrder) {
  XmlNode e = XmlNode::makeElement(u"e");
  e.appendText(u"one");
  e.replaceText(3, u"two");  // out of range appends
  EXPECT_EQ(e.textCount(), 2);
  EXPECT_EQ(str(e.textAt(1)), u"two");
  e.replaceText(0, u"ONE");
  EXPECT_EQ(str(e.textAt(0)), u"ONE");
  EXPECT_EQ(orderOf(e), "t0 t1");

  XmlNode f = XmlNode::makeElement(u"f");
  f.appendText(u"old");
  f.insertChild(u"c");
  // The order entry goes along with the text. The next text gets index 0 again but stands after
  // the child, not in the old place.
  f.removeText(0);
  f.appendText(u"new");
  EXPECT_EQ(f.textCount(), 1);
  EXPECT_EQ(str(f.textAt(0)), u"new");
  EXPECT_EQ(orderOf(f), "c0 t0");
  // Indexes out of range are ignored, unlike in replaceText, which appends.
  f.removeText(5);
  f.removeText(-1);
  EXPECT_EQ(orderOf(f), "c0 t0");
  f.appendText(nullptr);
  EXPECT_EQ(f.textCount(), 1);
}

TEST(XmlModel, SectionsAndAttributes) {
  XmlNode e = XmlNode::makeElement(u"e");
  e.appendRawSection(u"a<b");
  e.appendRawSection(u" c ", u"<!--", u"-->");
  // A null value adds nothing, so the count below is 2.
  e.appendRawSection(nullptr);
  ASSERT_EQ(e.sectionCount(), 2);
  EXPECT_EQ(str(e.sectionOpeningAt(0)), u"<![CDATA[");
  EXPECT_EQ(str(e.sectionClosingAt(0)), u"]]>");
  EXPECT_EQ(str(e.sectionValueAt(1)), u" c ");
  e.appendText(u"t");
  e.removeRawSection(0);
  EXPECT_EQ(orderOf(e), "s0 t0");
  // The second section has moved down to index 0 and kept its own delimiters.
  EXPECT_EQ(str(e.sectionOpeningAt(0)), u"<!--");
  e.removeRawSection(7);
  EXPECT_EQ(e.sectionCount(), 1);

  e.appendAttr(u"version", u"1.0");
  // A null value is stored as a bare attribute, while a null name drops the attribute altogether.
  e.appendAttr(u"bare", nullptr);
  e.appendAttr(nullptr, u"dropped");
  EXPECT_EQ(e.attrCount(), 2);
  EXPECT_EQ(str(e.attrValueAt(0)), u"1.0");
  EXPECT_EQ(e.attrValueAt(1), nullptr);
  EXPECT_EQ(e.findAttr(u"bare"), 1);
  EXPECT_EQ(e.findAttr(u"none"), -1);
  EXPECT_EQ(e.itemCount(), 1 + 1 + 2);  // section, text, two attributes
}

TEST(XmlModel, FindChildIgnoresCaseAndTakesTheFirst) {
  XmlNode e = XmlNode::makeElement(u"e");
  XmlNode first = e.insertChild(u"servername");
  e.insertChild(u"ServerName");
  XmlNode cyr = e.insertChild(u"Ёлка");
  EXPECT_EQ(e.findChild(u"SERVERNAME"), first);
  // Ё and ё lie 80 code points apart, other Cyrillic pairs such as Л and л 32, so folding by one
  // fixed offset would miss this name.
  EXPECT_EQ(e.findChild(u"ёЛКА"), cyr);
  EXPECT_TRUE(e.findChild(u"server").isEmpty());
  EXPECT_TRUE(e.findChild(nullptr).isEmpty());
  EXPECT_EQ(str(e.childAt(1).name()), u"ServerName");  // names keep their case
}

TEST(XmlModel, FindPath) {
  XmlNode e = XmlNode::makeElement(u"e");
  // Without the create flag a failed lookup returns an empty handle and leaves the tree as it was.
  EXPECT_TRUE(e.findPath(u"a/b", false, u'/').isEmpty());
  EXPECT_EQ(e.childCount(), 0);
  EXPECT_EQ(e.findPath(u"", false, u'/'), e);
  EXPECT_EQ(e.findPath(nullptr, true, u'/'), e);

  std::u16string path = u"a/b";
  XmlNode b = e.findPath(path.c_str(), true, u'/');
  // The caller's string must come back unchanged, so the path may not be split in place.
  EXPECT_EQ(path, u"a/b");
  ASSERT_EQ(e.childCount(), 1);
  EXPECT_EQ(str(e.childAt(0).name()), u"a");
  EXPECT_EQ(b.parent(), e.childAt(0));
  EXPECT_EQ(str(b.name()), u"b");
  EXPECT_EQ(e.findPath(u"A/B", false, u'/'), b);
  // Existing elements are found, missing last segments appended at the end.
  XmlNode up = XmlNode::makeElement(u"xml", true);
  XmlNode root = up.insertChild(u"ftpuploads");
  root.insertChild(u"uploads");
  XmlNode hist = up.findPath(u"ftpuploads.historys", true, u'.');
  EXPECT_EQ(root.childCount(), 2);
  EXPECT_EQ(root.childAt(1), hist);
  EXPECT_EQ(up.findPath(u"ftpuploads.historys", false, u'.'), hist);
  // With the create flag on, an element that exists is returned and not added a second time.
  EXPECT_EQ(up.findPath(u"ftpuploads", true, u'.'), root);
  EXPECT_EQ(up.childCount(), 1);
}

// Lookups can be chained without checks, because every call on an empty handle gives an empty
// result or does nothing. The handle is the shared XmlNode::none, so a call that filled it would
// affect its other users too.
TEST(XmlModel, EverythingOnTheEmptyHandleIsHarmless) {
  const XmlNode& n = XmlNode::none;
  EXPECT_TRUE(n.isEmpty());
  EXPECT_EQ(n.name(), nullptr);
  EXPECT_FALSE(n.isDeclaration());
  EXPECT_EQ(n.childCount() + n.textCount() + n.sectionCount() + n.attrCount() + n.itemCount(), 0);
  EXPECT_EQ(n.orderCount(), 0);
  // The low bits of -1 would read as a section, so loops over the order list have to stop at
  // orderCount().
  EXPECT_EQ(n.orderAt(0), -1);
  EXPECT_EQ(n.useCount(), 0);
  EXPECT_TRUE(n.childAt(0).isEmpty());
  EXPECT_EQ(n.textAt(0), nullptr);
  EXPECT_EQ(n.attrNameAt(0), nullptr);
  EXPECT_EQ(n.sectionValueAt(0), nullptr);
  EXPECT_TRUE(n.findChild(u"a").isEmpty());
  EXPECT_TRUE(n.findPath(u"a/b", true, u'/').isEmpty());
  EXPECT_TRUE(n.insertChild(u"a").isEmpty());
  EXPECT_TRUE(n.parent().isEmpty());
  n.appendText(u"x");
  n.replaceText(0, u"x");
  n.removeText(0);
  n.appendAttr(u"a", u"b");
  n.appendRawSection(u"v");
  n.removeRawSection(0);
  n.erase();
  EXPECT_TRUE(n.isEmpty());
  EXPECT_EQ(n.itemCount(), 0);
  EXPECT_EQ(n.toXmlText(true), nullptr);
  // Here the element is real and only the name is null; the result is an empty handle all the
  // same.
  EXPECT_TRUE(XmlNode::makeElement(u"e").insertChild(nullptr).isEmpty());
}

TEST(XmlModel, DeepTreesReleaseAndEraseWithoutRecursion) {
  // Far deeper than any stack would allow for a recursive clear.
  XmlNode top = XmlNode::makeElement(u"d");
  XmlNode cur = top;
  // Each step moves the only extra handle one level down, so in the end cur holds just the deepest
  // node.
  for (int i = 0; i < 300000; ++i) cur = cur.insertChild(u"d");
  XmlNode mid = top;
  for (int i = 0; i < 1000; ++i) mid = mid.childAt(0);
  // Released first, so that the bottom of the chain belongs to its parent alone.
  cur.release();
  top.release();
  EXPECT_EQ(str(mid.name()), u"d");  // held, so it survives as its own tree
  EXPECT_EQ(mid.childCount(), 1);
  // The release above freed the 1000 levels over mid; this clears the 299000 below it.
  mid.erase();
  EXPECT_EQ(mid.childCount(), 0);
}

}  // namespace
