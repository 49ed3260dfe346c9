// The reader: parse rules and error codes, encodings of files, hostile input.
#include "XmlDump.h"
#include "text/Text.h"
#include "xml/XmlNode.h"
#include "xml/XmlNodeData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

using fv::XmlError;
using fv::XmlNode;

namespace {

// One row of the table: a text to parse, the code it must give and the dump of the resulting tree.
// Rows with UnclosedElement or NoElement still expect a tree, because what was read up to there is
// kept; the rows with another error expect the empty handle. A # in a dump is a node without a
// name, here the document node above the top-level items.
struct ParseCase {
  const char* name;
  const char16_t* input;
  XmlError error;
  const char* tree;  // xmlDump of the result
};

// Numeric references are reduced modulo 65536: 65601 is 65536 + 65 and gives A, while 0x10000
// gives 0, which ends the text. Two texts with nothing but a comment between them merge and the
// comment is dropped, so x, a comment and y become xy. After a child element the comment has no
// text before it and stays. A lone top-level element is returned itself; two elements, or an
// element beside text, come back under the document node.
const ParseCase parseCases[] = {
    {"root without declaration is returned itself", u"<a>x</a>", XmlError::None, "a{\"x\"}"},
    {"header line holds the root", u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<r version=\"1.0\">\n\t<u/>\n</r>\n",
     XmlError::None, "?xml(version=1.0,encoding=utf-16){r(version=1.0){u}}"},
    {"text trimmed, reference decoded", u"<a>  a &amp; b  </a>", XmlError::None, "a{\"a & b\"}"},
    {"named references ignore case", u"<a>&AMP;&Lt;&gT;&QUOT;&apos;</a>", XmlError::None, "a{\"&<>\"'\"}"},
    {"decimal and hexadecimal references", u"<a>&#65;&#x41;&#X61;</a>", XmlError::None, "a{\"AAa\"}"},
    {"numeric value kept to 16 bits", u"<a>&#65601;</a>", XmlError::None, "a{\"A\"}"},
    {"reference without digits ends the text", u"<a>x&#;y</a>", XmlError::None, "a{\"x\"}"},
    {"reference to 0 modulo 65536 ends it too", u"<a>x&#x10000;y&amp;</a>", XmlError::None, "a{\"x\"}"},
    {"after the end the rest is still checked", u"<a>x&#;y&bad;</a>", XmlError::BadEntity, "<empty>"},
    {"white space between elements leaves no text", u"<a>\n\t<b/> \r\n <c/>\n</a>", XmlError::None, "a{b c}"},
    {"text, comment, text merge", u"<a> x <!-- c --> y </a>", XmlError::None, "a{\"xy\"}"},
    {"merge between children", u"<a><b/>x<!---->y<c/>z<!-- -->w</a>", XmlError::None, "a{b \"xy\" c \"zw\"}"},
    {"a lone comment stays", u"<a><!-- c --></a>", XmlError::None, "a{[<!--| c |-->]}"},
    {"comment after a child does not merge", u"<a>x<b/><!--c-->y</a>", XmlError::None, "a{\"x\" b [<!--|c|-->] \"y\"}"},
    {"CDATA kept verbatim", u"<a><![CDATA[a<b]]></a>", XmlError::None, "a{[<![CDATA[|a<b|]]>]}"},
    {"CDATA does not decode", u"<a><![CDATA[ &amp; ]]></a>", XmlError::None, "a{[<![CDATA[| &amp; |]]>]}"},
    {"DOCTYPE up to >", u"<!DOCTYPE html><a/>", XmlError::None, "#{[<!DOCTYPE| html|>] a}"},
    {"DOCTYPE with subset up to ]>", u"<!DOCTYPE x [<!ENTITY e \"v\">]><a/>", XmlError::None,
     "#{[<!DOCTYPE| x [<!ENTITY e \"v\">|]>] a}"},
    {"PRE is a raw section", u"<a><PRE> <b>&</b> </PRE></a>", XmlError::None, "a{[<PRE>| <b>&</b> |</PRE>]}"},
    {"pre in small letters is an element", u"<a><pre>x</pre></a>", XmlError::None, "a{pre{\"x\"}}"},
    {"attribute quoting", u"<a d=\"1\" s='2' u=3 bare/>", XmlError::None, "a(d=1,s=2,u=3,bare)"},
    {"attribute value references", u"<a v=\"x&lt;y&#33;\"/>", XmlError::None, "a(v=x<y!)"},
    {"quote inside text", u"<a>it's</a>", XmlError::None, "a{\"it's\"}"},
    {"end tag ignores case", u"<Name>v</NAME>", XmlError::None, "Name{\"v\"}"},
    {"end tag of outer element closes inner", u"<a><b>x</a>", XmlError::UnclosedElement, "a{b{\"x\"}}"},
    {"input ends inside elements", u"<a><b>text", XmlError::UnclosedElement, "a{b{\"text\"}}"},
    {"top-level end tag stops reading", u"<a/></b><c/>", XmlError::UnclosedElement, "a"},
    {"declaration under the document holds the rest", u"<?xml version=1.0?><r/><s/>", XmlError::None,
     "?xml(version=1.0){r s}"},
    {"deeper declaration closes itself", u"<a><?pi x?><b/></a>", XmlError::None, "a{?pi(x) b}"},
    {"no element keeps the text", u"  hello  ", XmlError::NoElement, "#{\"hello\"}"},
    {"empty text", u"", XmlError::NoElement, "#"},
    {"two roots give the document node", u"<a/><b/>", XmlError::None, "#{a b}"},
    {"root and text give the document node", u"<a/>tail", XmlError::None, "#{a \"tail\"}"},
    {"stray end tag under the header", u"<?xml version=\"1.0\"?><a></b></a>", XmlError::StrayEndTag, "<empty>"},
    {"tag name missing", u"<?xml version=\"1.0\"?><a><></a>", XmlError::TagNameMissing, "<empty>"},
    {"< inside a start tag", u"<?xml version=\"1.0\"?><a b <c></a>", XmlError::BadToken, "<empty>"},
    {"= where a name belongs", u"<a =b/>", XmlError::BadToken, "<empty>"},
    {"value missing after =", u"<a b=></a>", XmlError::BadToken, "<empty>"},
    {"lone ampersand", u"<?xml version=\"1.0\"?><a>a & b</a>", XmlError::BadEntity, "<empty>"},
    {"unknown named reference", u"<a>&nbsp;</a>", XmlError::BadEntity, "<empty>"},
    {"numeric reference without ;", u"<a>&#65</a>", XmlError::BadEntity, "<empty>"},
    {"bad hexadecimal digit", u"<a>&#x4G;</a>", XmlError::BadEntity, "<empty>"},
    {"bad reference in attribute", u"<a v=\"&bogus;\"/>", XmlError::BadEntity, "<empty>"},
    {"end tag without name", u"<a></></a>", XmlError::EndTagNameMissing, "<empty>"},
    {"end tag without >", u"<a></a", XmlError::EndTagNameMissing, "<empty>"},
    {"unterminated comment", u"<a><!-- c</a>", XmlError::UnterminatedSection, "<empty>"},
    {"unterminated CDATA", u"<a><![CDATA[x</a>", XmlError::UnterminatedSection, "<empty>"},
    {"unterminated DOCTYPE", u"<a><!DOCTYPE x [ <</a>", XmlError::UnterminatedSection, "<empty>"},
    {"no element replaces any other error", u"<!-- x", XmlError::NoElement, "#"},
};

// Runs each row through parseText and compares both the code and the dump, so a new rule needs a
// new row and no new code.
TEST(XmlReader, ParseRulesAndErrors) {
  for (const ParseCase& c : parseCases) {
    SCOPED_TRACE(c.name);
    // No row expects DecodeFailed, so a parse that forgets to write its result code fails the row
    // instead of passing by luck.
    XmlError error = XmlError::DecodeFailed;
    XmlNode n = XmlNode::parseText(c.input, &error);
    // Compared as integers so that a failure message shows two readable numbers; a scoped enum has
    // no printed form of its own.
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error));
    EXPECT_EQ(xmlDump(n), c.tree);
    // The root that is returned itself must be detached from the document node it was read under,
    // or a caller walking upwards would meet a node it was never given.
    EXPECT_TRUE(n.parent().isEmpty());
  }
  // A null input has its own code and gives the empty handle. It differs from the empty text in
  // the table, which gives NoElement together with a document node.
  XmlError error = XmlError::None;
  EXPECT_TRUE(XmlNode::parseText(nullptr, &error).isEmpty());
  EXPECT_EQ(error, XmlError::NoInput);
  EXPECT_FALSE(XmlNode::parseText(u"<a/>").isEmpty());  // the error output is optional
}

// A reference to the character 0 ends the text (the format's rule) and
// marks the element, so a reader of the element can tell the text was cut.
TEST(XmlReader, TextCutAtCharacterZeroIsMarked) {
  // The text that must remain in front of the cut, and whether the element must carry the mark.
  // The text alone cannot tell the two apart, since a short text may also be complete.
  struct Case {
    const char16_t* input;
    const char16_t* text;
    bool cut;
  };
  // A reference without digits counts as the value 0 and therefore cuts like the explicit zeros.
  // An ordinary reference such as 65 is decoded in place and leaves the mark unset.
  const Case cases[] = {
      {u"<a>pub&#0;lic</a>", u"pub", true},   {u"<a>pub&#x0;lic</a>", u"pub", true},
      {u"<a>pub&#;lic</a>", u"pub", true},    {u"<a>&#0;</a>", u"", true},
      {u"<a>pub&#65;lic</a>", u"pubAlic", false}, {u"<a>public</a>", u"public", false},
      {u"<a>&#65536;x</a>", u"", true},  // kept to 16 bits: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fv::toUtf8(c.input));
    const XmlNode n = XmlNode::parseText(c.input);
    // A fatal assertion leaves the whole test, so the rows after a failing one are not run.
    ASSERT_FALSE(n.isEmpty());
    // An element whose text was cut at its very start may have no text item at all. The null
    // pointer is turned into an empty string first, because building a string from null is
    // undefined.
    EXPECT_EQ(std::u16string(n.textAt(0) ? n.textAt(0) : u""), c.text);
    EXPECT_EQ(n.textCutAtNul(), c.cut);
  }
  // Only the element whose text was cut.
  const XmlNode tree = XmlNode::parseText(u"<r><a>x&#0;y</a><b>z</b></r>");
  // The mark belongs to the element that directly holds the cut text. Neither the sibling b nor
  // the parent r takes it over, and the shared empty handle answers false.
  EXPECT_TRUE(tree.findChild(u"a").textCutAtNul());
  EXPECT_FALSE(tree.findChild(u"b").textCutAtNul());
  EXPECT_FALSE(tree.textCutAtNul());
  EXPECT_FALSE(XmlNode::none.textCutAtNul());
}

// Checks the limit from both sides: exactly maxDepth levels are read, one more is refused with
// TooDeep, and input far beyond the limit ends the same way instead of exhausting the stack.
TEST(XmlReader, NestingDepthIsLimited) {
  // Builds that many start tags followed by as many end tags, so the text is well formed and depth
  // is the one thing that can be wrong with it.
  auto nested = [](int depth) {
    std::u16string s;
    for (int i = 0; i < depth; ++i) s += u"<d>";
    for (int i = 0; i < depth; ++i) s += u"</d>";
    return s;
  };
  XmlError error;
  XmlNode ok = XmlNode::parseText(nested(XmlNode::maxDepth).c_str(), &error);
  EXPECT_EQ(error, XmlError::None);
  int depth = 0;
  // Each level has a single child, so following the first child visits one element per level. The
  // returned root counts as level 1, which makes the total equal to maxDepth.
  for (XmlNode n = ok; !n.isEmpty(); n = n.childAt(0)) ++depth;
  EXPECT_EQ(depth, XmlNode::maxDepth);
  // The first value is the smallest that must fail; the second shows that the refusal does not
  // depend on being close to the limit.
  for (int d : {XmlNode::maxDepth + 1, 100000}) {
    XmlNode deep = XmlNode::parseText(nested(d).c_str(), &error);
    EXPECT_TRUE(deep.isEmpty());
    EXPECT_EQ(error, XmlError::TooDeep);
  }
  // Unclosed nesting is refused the same way.
  std::u16string open(300000, u'<');
  // Starts at index 1 and steps by 3, writing a and the closing bracket behind each opening one:
  // 100000 start tags in 300000 units. The length must stay a multiple of 3. The last step writes
  // 299998 and 299999; with a remainder of 2 the second write would fall one past the end.
  for (std::size_t i = 1; i < open.size(); i += 3) open[i] = u'a', open[i + 1] = u'>';
  EXPECT_TRUE(XmlNode::parseText(open.c_str(), &error).isEmpty());
  // The depth limit is hit long before the input ends, so the code is TooDeep and not
  // UnclosedElement.
  EXPECT_EQ(error, XmlError::TooDeep);
}

// Inputs with very many small items. The counts are checked exactly, and work that grows with the
// square of the count would show as a test that takes far too long.
TEST(XmlReader, HugeCounts) {
  std::u16string s = u"<a";
  for (int i = 0; i < 200000; ++i) s += u" b";
  s += u"/>";
  XmlError error;
  XmlNode n = XmlNode::parseText(s.c_str(), &error);
  EXPECT_EQ(error, XmlError::None);
  EXPECT_EQ(n.attrCount(), 200000);
  // A million references to the character 0 in one text.
  std::u16string zeros = u"<a>x";
  // The first of these already ends the text after x, yet the remaining references are still
  // checked for validity, so the reader has to walk through all of them.
  for (int i = 0; i < 1000000; ++i) zeros += u"&#;";
  zeros += u"</a>";
  n = XmlNode::parseText(zeros.c_str(), &error);
  EXPECT_EQ(error, XmlError::None);
  EXPECT_EQ(std::u16string(n.textAt(0)), u"x");
  // Many merges in a long content list (each one must not rescan the list).
  std::u16string m = u"<a>";
  // Each round adds one child, then x and y with a comment between them. The two merge and the
  // comment goes, which leaves 100000 children, 100000 texts and no section.
  for (int i = 0; i < 100000; ++i) m += u"<b/>x<!-- -->y";
  m += u"</a>";
  n = XmlNode::parseText(m.c_str(), &error);
  EXPECT_EQ(error, XmlError::None);
  EXPECT_EQ(n.childCount(), 100000);
  EXPECT_EQ(n.textCount(), 100000);
  EXPECT_EQ(n.sectionCount(), 0);
  // The last text is the one that would be wrong if merges went to an earlier item of the list.
  EXPECT_EQ(std::u16string(n.textAt(99999)), u"xy");
}

// The reader's memory blocks: a request whose alignment padding runs past the
// end of a block gets a new block (found by the fuzzer; ASan checks the
// writes).
TEST(XmlReader, ArenaAlignmentAtBlockEnds) {
  // Block sizes follow the input's length, so a block's end need not be
  // aligned for what is asked of it.
  for (std::size_t block : {16384u, 16386u, 16388u, 16390u}) {
    // Fills the block to 24 bytes before its end, then two bytes further each time until it is
    // full. Take a block of 16386 bytes that starts on an 8-byte boundary, with 16378 used: 8
    // bytes remain, but 6 bytes of padding are needed first, so the request would end at 16392.
    for (std::size_t used = block - 24; used <= block; used += 2) {
      fv::XmlArena arena(block);
      std::size_t left = used;
      while (left > 0) {
        // Takes the space in pieces of at most 2000 bytes. All sizes here are even, so with an
        // alignment of 2 the pieces follow each other without padding and the fill level is known
        // exactly.
        const std::size_t n = left < 2000 ? left : 2000;
        std::memset(arena.allocate(n, 2), 1, n);
        left -= n;
      }
      void* p = arena.allocate(8, 8);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
      std::memset(p, 2, 8);
    }
  }
}

// A tree from the reader behaves like one built by hand: it can be changed,
// parts of it outlive the rest, and nothing leaks (checked under ASan).
TEST(XmlReader, ParsedTreesAreOrdinaryTrees) {
  // The declaration is the top node here and r is its child. Besides doc, the test holds handles
  // to r, to the second n and to h, and then changes and releases the tree around them.
  XmlNode doc = XmlNode::parseText(
      u"<?xml version=\"1.0\"?><r><u><n>one</n><n>two</n></u><h k=\"v\">t<!--c--></h></r>");
  XmlNode r = doc.findChild(u"r");
  // The path leads to the first n. Going up to its parent u and down to child 1 reaches the second
  // one.
  XmlNode two = r.findPath(u"u/n", false, u'/').parent().childAt(1);
  // The name is given in the other case on purpose: the lookup of children ignores case.
  XmlNode h = r.findChild(u"H");
  // Inserting at position 0 moves the others along, so from here on u is child 1 of r and h is
  // child 2. The calls on childAt(1) below depend on that.
  r.insertChild(u"first", false, 0).appendText(u"new text long enough for the heap");
  two.replaceText(0, u"deux, which is longer than before");
  h.appendAttr(u"k2", u"v2");
  h.removeText(0);
  h.appendRawSection(u"x");
  // Makes u grow well beyond its parsed size, so that memory from the reader and memory taken
  // later live in the same element.
  for (int i = 0; i < 100; ++i) r.childAt(1).insertChild(u"many").appendText(u"more and more text");
  EXPECT_EQ(xmlDump(r.childAt(0)), "first{\"new text long enough for the heap\"}");
  EXPECT_EQ(xmlDump(h), "h(k=v,k2=v2){[<!--|c|-->] [<![CDATA[|x|]]>]}");
  // Erases u with all its children, among them the element that the handle two still refers to.
  // The handle must stay usable and shows a node without name or content.
  r.childAt(1).erase();
  EXPECT_EQ(xmlDump(two), "#");  // erased with its parent while held
  // With doc and r gone, h is the one handle left into this tree. Its element must keep its own
  // content, while its parent no longer exists for it.
  doc.release();
  r.release();
  EXPECT_EQ(xmlDump(h), "h(k=v,k2=v2){[<!--|c|-->] [<![CDATA[|x|]]>]}");  // lives on alone
  EXPECT_TRUE(h.parent().isEmpty());
  // Changed in place without new elements: the document still goes in one
  // step, with the heap memory its changed items took (LeakSanitizer checks).
  XmlNode changed = XmlNode::parseText(u"<r><a>x</a><b k=\"v\"/></r>");
  changed.childAt(0).replaceText(0, u"a text far too long for any short-string buffer");
  changed.childAt(1).appendAttr(u"another-long-attribute-name", u"and an equally long value");
  for (int i = 0; i < 300; ++i) changed.appendRawSection(u"a section value long enough to allocate");
  changed.childAt(0).removeText(0);
  EXPECT_EQ(changed.sectionCount(), 300);
  changed.release();
  // Untouched parsed trees release as well, with a held part surviving.
  XmlNode kept = XmlNode::parseText(u"<a><b><c>deep text of some length</c></b></a>").childAt(0);
  // The handle to the root was a temporary and is already gone, so b has to keep itself and its
  // child c alive.
  EXPECT_EQ(xmlDump(kept), "b{c{\"deep text of some length\"}}");
}

// ---- Files --------------------------------------------------------------------

class XmlFiles : public ::testing::Test {
 protected:
  // Gives each test a fresh folder of its own. mkdtemp writes the final name into its argument, so
  // the template has to be a writable array. If it fails, the fatal assertion makes the framework
  // skip the test body.
  void SetUp() override {
    char tmpl[] = "/tmp/fv-xml-read-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the bytes unchanged and returns the path in UTF-16, as loadFile takes it. The stream is
  // a temporary that closes at the end of its statement, so the file is complete before the path
  // is handed out. An existing file of that name is replaced.
  std::u16string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return fv::fromUtf8((dir_ / name).string());
  }
  std::filesystem::path dir_;
};

// Serialises UTF-16 units with the low byte first: U+041F becomes 1F 04. It works on units, so a
// surrogate pair would come out as two units in order.
std::string le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}
// The same with the high byte first: U+041F becomes 04 1F.
std::string be(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c >> 8), out += static_cast<char>(c & 0xFF);
  return out;
}

// Reads the same content in several encodings, with and without a mark. Each row goes through
// loadFile and through parseBytes, which must agree.
TEST_F(XmlFiles, Encodings) {
  const std::u16string doc = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<r>\n\t<n>Привет, мир</n>\n</r>\n";
  const char* const wantDecl = "?xml(version=1.0,encoding=utf-16){r{n{\"Привет, мир\"}}}";
  // These bytes still declare utf-16 in their first line. They must read as UTF-8 nevertheless, so
  // the declaration does not overrule what the bytes are.
  const std::string utf8 = fv::toUtf8(doc);
  // "Привет" in windows-1251.
  const std::string cp1251 = "<r>\xCF\xF0\xE8\xE2\xE5\xF2</r>";
  // The input is a std::string because some rows contain NUL bytes; those rows pass their length
  // explicitly, such as 10 for four characters, a NUL and five more.
  struct Case {
    const char* name;
    std::string bytes;
    XmlError error;
    std::string tree;
  };
  // Big-endian text without a mark starts with a zero byte, and like the row with a leading NUL it
  // expects DecodeFailed. In the row with the broken byte, D0 9C is one letter and the stray FF
  // becomes U+FFFD, bytes EF BF BD. A mark with nothing behind it is an empty text, hence
  // NoElement, and not an empty file.
  const Case cases[] = {
      {"UTF-16LE with byte order mark", "\xFF\xFE" + le(doc), XmlError::None, wantDecl},
      {"UTF-16LE without mark", le(doc), XmlError::None, wantDecl},
      {"UTF-16LE with EF FF mark", "\xEF\xFF" + le(doc), XmlError::None, wantDecl},
      {"UTF-16LE Cyrillic only, zero unit", le(u"<я>ж</я>"), XmlError::None, "я{\"ж\"}"},
      {"UTF-16BE with byte order mark", "\xFE\xFF" + be(doc), XmlError::None, wantDecl},
      {"UTF-16BE without mark is not recognised", be(u"<a/>"), XmlError::DecodeFailed, "<empty>"},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8, XmlError::None, wantDecl},
      // Without a mark: valid UTF-8 beyond ASCII, or a declaration that says
      // utf-8, reads as UTF-8; everything else as windows-1251.
      {"UTF-8 without mark", utf8, XmlError::None, wantDecl},
      {"UTF-8 without mark or declaration", fv::toUtf8(u"<r>Мой</r>"), XmlError::None, "r{\"Мой\"}"},
      {"declared utf-8, one broken byte", "<?xml version='1.0' encoding = 'UTF-8'?><r>\xD0\x9C\xFF</r>",
       XmlError::None, "?xml(version=1.0,encoding=UTF-8){r{\"М\xEF\xBF\xBD\"}}"},
      {"declared utf8, ASCII only", "<?xml encoding=\"utf8\"?><r>a</r>", XmlError::None, "?xml(encoding=utf8){r{\"a\"}}"},
      {"windows-1251", cp1251, XmlError::None, "r{\"Привет\"}"},
      {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xCF\xF0\xE8</r>",
       XmlError::None, "?xml(version=1.0,encoding=windows-1251){r{\"При\"}}"},
      // Valid UTF-8 and windows-1251 at once ("Рё" in windows-1251 is "и" in
      // UTF-8): without a declaration the bytes decide, as UTF-8.
      {"windows-1251 that is valid UTF-8", "<r>\xD0\xB8</r>", XmlError::None, "r{\"и\"}"},
      {"declared windows-1251, yet valid UTF-8", "<?xml encoding=\"windows-1251\"?><r>\xD0\xB8</r>", XmlError::None,
       "?xml(encoding=windows-1251){r{\"и\"}}"},
      {"odd length bytes", "<a/> ", XmlError::None, "a"},
      {"NUL byte ends single-byte text", std::string("<a/>\0<b/>x", 10), XmlError::None, "a"},
      {"leading NUL byte decodes to nothing", std::string("\0abc", 3), XmlError::DecodeFailed, "<empty>"},
      {"only a byte order mark", "\xFF\xFE", XmlError::NoElement, "#"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A code that no row expects, so an unwritten result is noticed.
    XmlError error = XmlError::BadToken;
    XmlNode n = XmlNode::loadFile(write("f" + std::to_string(k++), c.bytes), &error);
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error));
    EXPECT_EQ(xmlDump(n), c.tree);
    XmlError error2 = XmlError::BadToken;
    EXPECT_EQ(xmlDump(XmlNode::parseBytes(c.bytes, &error2)), c.tree);
    // Reading from memory must give the same code as reading from a file, not just the same tree.
    EXPECT_EQ(error2, error);
  }
}

// Separates a path that cannot be read as a file, which gives FileMissing, from a file or buffer
// of zero bytes, which gives EmptyFile.
TEST_F(XmlFiles, MissingEmptyAndNonRegularFiles) {
  XmlError error = XmlError::None;
  EXPECT_TRUE(XmlNode::loadFile(fv::fromUtf8((dir_ / "missing.xml").string()), &error).isEmpty());
  EXPECT_EQ(error, XmlError::FileMissing);
  EXPECT_TRUE(XmlNode::loadFile(write("empty.xml", ""), &error).isEmpty());
  EXPECT_EQ(error, XmlError::EmptyFile);
  EXPECT_TRUE(XmlNode::parseBytes("", &error).isEmpty());
  EXPECT_EQ(error, XmlError::EmptyFile);
  // A folder or a FIFO is not read (a FIFO would block forever).
  EXPECT_TRUE(XmlNode::loadFile(fv::fromUtf8(dir_.string()), &error).isEmpty());
  EXPECT_EQ(error, XmlError::FileMissing);
  const std::string fifo = (dir_ / "fifo").string();
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(XmlNode::loadFile(fv::fromUtf8(fifo), &error).isEmpty());
  EXPECT_EQ(error, XmlError::FileMissing);
  // An ordinary file in the same folder still loads, which shows that the refusals above come from
  // the kind of file. It also loads without an error output.
  EXPECT_FALSE(XmlNode::loadFile(write("ok.xml", "<a/>")).isEmpty());
}

// Every prefix of a real data file reads without crashing: a tree (kept
// content) or the empty handle, never anything in between.
TEST_F(XmlFiles, TruncatedFilesAndGarbage) {
  // Builds a small tree with non-ASCII text, characters that need escaping and a comment, so that
  // the cuts below fall inside many kinds of token.
  XmlNode root = XmlNode::makeElement(u"ftpuploads");
  root.appendAttr(u"version", u"1.0");
  XmlNode up = root.insertChild(u"uploads").insertChild(u"upload");
  up.insertChild(u"SERVERNAME").appendText(u"default_1");
  up.insertChild(u"FILENAME").appendText(u"/home/u/фото & <1>.jpg");
  up.insertChild(u"PARTIAL").appendText(u"4096");
  root.insertChild(u"historys").appendRawSection(u" note ", u"<!--", u"-->");
  const std::u16string path = fv::fromUtf8((dir_ / "full.xml").string());
  ASSERT_EQ(root.saveFile(path, true), XmlError::None);
  std::ifstream in(dir_ / "full.xml", std::ios::binary);
  const std::string full((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Runs from 0 bytes, which counts as an empty file, up to the complete file. The file is UTF-16,
  // so every second prefix ends in the middle of a unit.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Left unset on purpose of the check: parseBytes has to write a code on each path, or the
    // comparison below works on a random value.
    XmlError error;
    XmlNode t = XmlNode::parseBytes(std::string_view(full.data(), n), &error);
    // The test below relies on the numeric order of the codes, with the ones that keep a tree at 0
    // to 2. Inserting a new code among them changes what is checked here.
    const int e = static_cast<int>(error);
    // Codes that keep the tree: none, unclosed, no element, and an odd
    // trailing byte of UTF-16 (dropped).
    if (e <= 2 || error == XmlError::OddLength) {
      EXPECT_FALSE(t.isEmpty()) << n;
    } else {
      EXPECT_TRUE(t.isEmpty()) << n;
    }
  }
  XmlError error;
  // The complete file must give the original text back. Its top node is the declaration, which is
  // why the path starts with the name of the root element.
  XmlNode whole = XmlNode::parseBytes(full, &error);
  EXPECT_EQ(error, XmlError::None);
  EXPECT_EQ(std::u16string(whole.findPath(u"ftpuploads.uploads.upload.FILENAME", false, u'.').textAt(0)),
            u"/home/u/фото & <1>.jpg");

  // A fixed seed gives the same 2000 inputs on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 300, '\0');
    // About one byte in eight is taken from the 11 markup characters, the rest are arbitrary.
    // Purely random bytes would rarely get past the first token.
    for (char& b : bytes) b = static_cast<char>(rng() % 8 == 0 ? "<>/=&;\"'?!["[rng() % 11] : rng());
    XmlNode t = XmlNode::parseBytes(bytes, &error);
    if (static_cast<int>(error) > 2) {
      EXPECT_TRUE(t.isEmpty());
    }
  }
}

}  // namespace

namespace {

// "name:closed" for every element of the tree in document order.
void closedness(const XmlNode& node, std::string& out) {
  // Starts with the children, so the node passed in is not reported itself. Declarations are left
  // out of the output but still descended into, and a parent is written before its children.
  for (int i = 0; i < node.childCount(); ++i) {
    const XmlNode child = node.childAt(i);
    if (!child.isDeclaration()) out += fv::toUtf8(child.name()) + (child.isClosed() ? ":1 " : ":0 ");
    closedness(child, out);
  }
}

}  // namespace

// With keepPartial the tree read up to any error comes back, and isClosed
// tells the elements read to their end from the ones the damage lies in.
TEST_F(XmlFiles, PartialTreesAndClosedElements) {
  // Put in front of each text, so the top node is the declaration and closedness reports the root
  // element as well.
  const std::u16string header = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";
  // The code and the list of closed flags expected with keepPartial. In the row where the end tag
  // of a arrives while c is open, a and r were read to their ends and get 1, and c, closed from
  // outside, gets 0.
  const struct {
    const char16_t* text;
    XmlError error;
    const char* closed;
  } cases[] = {
      {u"<r><a>x</a><b/></r>", XmlError::None, "r:1 a:1 b:1 "},
      {u"<r><a>x</a><b>y", XmlError::UnclosedElement, "r:0 a:1 b:0 "},
      {u"<r><a>x</a><b>y</b", XmlError::EndTagNameMissing, "r:0 a:1 b:0 "},
      {u"<r><a>x</a><b>y</", XmlError::EndTagNameMissing, "r:0 a:1 b:0 "},
      {u"<r><a><c>x</a></r>", XmlError::UnclosedElement, "r:1 a:1 c:0 "},
      {u"<r><a>x</a><b>&bogus;</b></r>", XmlError::BadEntity, "r:0 a:1 b:0 "},
      {u"<r><a>x</a><b attr=\"1\" <", XmlError::BadToken, "r:0 a:1 b:0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fv::toUtf8(c.text));
    std::string bytes = "\xff\xfe";
    // The joined string is a temporary, but the range-based loop keeps it alive until it ends.
    for (char16_t u : header + c.text) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    const std::u16string path = write("partial.xml", bytes);
    XmlError error = XmlError::None;
    fv::XmlLoadOptions keep;
    keep.keepPartial = true;
    const XmlNode tree = XmlNode::loadFile(path, &error, keep);
    EXPECT_EQ(error, c.error);
    std::string closed;
    closedness(tree, closed);
    EXPECT_EQ(closed, c.closed);
    // Without the option a fatal error still gives the empty handle.
    const XmlNode plain = XmlNode::loadFile(path, &error);
    // UnclosedElement is not fatal: it keeps its tree even without the option. The other codes in
    // the table give the empty handle then.
    const bool fatal = c.error != XmlError::None && c.error != XmlError::UnclosedElement;
    EXPECT_EQ(plain.isEmpty(), fatal);
    // One byte more: the same tree, and the damage is told when nothing
    // else was wrong.
    write("partial.xml", bytes + "\x3c");
    XmlNode odd = XmlNode::loadFile(path, &error, keep);
    // The extra byte is half a unit and is dropped. OddLength is reported just for the row that
    // was otherwise without error; an earlier code such as UnclosedElement is not replaced by it.
    EXPECT_EQ(error, c.error == XmlError::None ? XmlError::OddLength : c.error);
    std::string oddClosed;
    closedness(odd, oddClosed);
    EXPECT_EQ(oddClosed, c.closed);
  }
  // A file over the limit is not read.
  const std::u16string big = write("big.xml", std::string(4097, ' '));
  XmlError error = XmlError::None;
  fv::XmlLoadOptions limit;
  limit.maxBytes = 4096;
  EXPECT_TRUE(XmlNode::loadFile(big, &error, limit).isEmpty());
  EXPECT_EQ(error, XmlError::TooLarge);
  // The limit is inclusive: 4097 bytes are refused at 4096 and read at 4097. The file holds
  // nothing but spaces, so some other code may follow, and the check is merely that it is not
  // TooLarge.
  limit.maxBytes = 4097;
  XmlNode::loadFile(big, &error, limit);
  EXPECT_NE(error, XmlError::TooLarge);
}
