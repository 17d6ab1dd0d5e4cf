/*
 * Checks the guard that stands in front of the XML parser, at three levels. checkXmlText judges a
 * text and names the reason for refusing it; parseXmlFile adds the checks on the file itself;
 * parseUntrustedXml first drops a plain document type and then judges the rest. The table tests
 * run one text per row and trace its name, so a failure shows which row it belongs to. A null
 * result has to be read together with the reason, because a text can pass the check and still be
 * refused by the parser.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <shared/support/XmlFileGuard.h>

using support::XmlFileCheck;

namespace {

// 65536 bytes. The oversized samples put that many characters between "<A>" and "</A>", which
// makes 65543.
constexpr size_t kLimit = 1 << 16;

// Owns a folder of its own for the sample files and deletes it with everything inside, including
// the pipe made by the last check.
struct TempFolder {
    TempFolder() : dir(juce::File::createTempFile("xmlguard")) { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File write(const char* name, const std::string& bytes) const {
        const juce::File f = dir.getChildFile(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when it is returned. Binary mode and std::string keep the bytes as
        // given.
        std::ofstream(f.getFullPathName().toStdString(), std::ios::binary) << bytes;
        return f;
    }
    juce::File dir;
};

}  // namespace

TEST(XmlFileGuard, ChecksTheTextBeforeTheParserSeesIt) {
    struct Case {
        const char* name;
        std::string text;
        XmlFileCheck expected;
    };
    // The UTF-8 rows each break one rule: C0 AF and E0 80 AF spell "/" (U+002F) in more bytes than
    // it needs, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one
    // past the last code point. The row with a NUL passes its length, 10, because the string would
    // otherwise end at the zero.
    const Case cases[] = {
        {"plain", "<?xml version=\"1.0\"?>\n<A b=\"c\"><B>text</B></A>", XmlFileCheck::ok},
        {"instruction and comment before the root", "<?xml version=\"1.0\"?><?x y?><!-- c --><A/>", XmlFileCheck::ok},
        {"byte-order mark", "\xEF\xBB\xBF<A>\xE6\x97\xA5\xF0\x9F\x8E\xB5</A>", XmlFileCheck::ok},
        {"hangs JUCE 7.0.5", "<A><?x?>b", XmlFileCheck::instructionInContent},
        {"instruction after a child", "<A><B/> <?x?> t</A>", XmlFileCheck::instructionInContent},
        {"comment and CDATA inside", "<A><!-- c --><![CDATA[x<y]]>t</A>", XmlFileCheck::ok},
        {"declaration inside", "<A><!DOCTYPE x>b</A>", XmlFileCheck::declarationInContent},
        {"entity inside", "<A><!ENTITY x \"y\"></A>", XmlFileCheck::declarationInContent},
        {"document type reaching the parser", "<!DOCTYPE A><A/>", XmlFileCheck::declarationInProlog},
        {"lone continuation byte", "<A>\x80</A>", XmlFileCheck::invalidUtf8},
        {"truncated sequence at the end", "<A/>\xE6\x97", XmlFileCheck::invalidUtf8},
        {"lead byte without continuation", "<A>\xC3(</A>", XmlFileCheck::invalidUtf8},
        {"overlong slash", "<A>\xC0\xAF</A>", XmlFileCheck::invalidUtf8},
        {"overlong three bytes", "<A>\xE0\x80\xAF</A>", XmlFileCheck::invalidUtf8},
        {"surrogate", "<A>\xED\xA0\x80</A>", XmlFileCheck::invalidUtf8},
        {"above U+10FFFF", "<A>\xF4\x90\x80\x80</A>", XmlFileCheck::invalidUtf8},
        {"0xFF", "<A b=\"\xFF\"/>", XmlFileCheck::invalidUtf8},
        {"NUL inside", std::string("<A>a\0b</A>", 10), XmlFileCheck::nulCharacter},
        {"character references", "<A b=\"&#x41;&#66;\">&#x10FFFF;&#1114111;&amp;&lt;</A>", XmlFileCheck::ok},
        {"hex reference cut at the end", "< a>&#x", XmlFileCheck::badReference},
        {"decimal reference cut at the end", "<a>&#12", XmlFileCheck::badReference},
        {"reference without digits", "<a>&#;</a>", XmlFileCheck::badReference},
        {"reference to NUL", "<a>&#0;</a>", XmlFileCheck::badReference},
        {"reference to a surrogate", "<a>&#xD800;</a>", XmlFileCheck::badReference},
        {"reference above U+10FFFF", "<a>&#x110000;</a>", XmlFileCheck::badReference},
        {"too many digits", "<a b=\"&#x00000041;\"/>", XmlFileCheck::badReference},
        {"unknown entity parsed as markup", "<a>&<x>&a;<></a>", XmlFileCheck::badReference},
        {"ampersand alone", "<a>fish & chips</a>", XmlFileCheck::badReference},
        {"too large", "<A>" + std::string(kLimit, 'x') + "</A>", XmlFileCheck::tooLarge},
    };
    // Among the reference rows, &#x10FFFF; and &#1114111; are the same highest code point and
    // pass. &#x00000041; is refused for its eight digits although it stands for a plain "A", so
    // the number of digits is limited as well as the value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A document type is reported here even when it is harmless, because this function only
        // judges; dropping it is left to parseUntrustedXml.
        EXPECT_EQ(support::checkXmlText(c.text, kLimit), c.expected);
    }
}

TEST(XmlFileGuard, ParsesGoodFilesAndRefusesWhatWouldHangOrOverreadTheParser) {
    TempFolder folder;
    XmlFileCheck why{};
    // Starts with a byte-order mark and has a three-byte character in an attribute, so both must
    // survive the way from the file to the parsed element.
    auto good = support::parseXmlFile(folder.write("good.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?><A n=\"\xE9\x9F\xB3\"><B/></A>"),
                                      kLimit, &why);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(why, XmlFileCheck::ok);
    EXPECT_TRUE(good->hasTagName("A"));
    EXPECT_EQ(good->getStringAttribute("n"), juce::String::fromUTF8("\xE9\x9F\xB3"));

    EXPECT_EQ(support::parseXmlFile(folder.write("hang.xml", "<A><?x?>b"), kLimit, &why), nullptr);
    EXPECT_EQ(why, XmlFileCheck::instructionInContent);
    EXPECT_EQ(support::parseXmlFile(folder.write("bad.xml", "<A b=\"\xF0\x9F\"/>"), kLimit, &why), nullptr);
    EXPECT_EQ(why, XmlFileCheck::invalidUtf8);
    EXPECT_EQ(support::parseXmlFile(folder.write("broken.xml", "<A><B></A>"), kLimit, &why), nullptr);
    // The end tag does not match the open B. A caller therefore has to test the returned pointer;
    // ok alone does not mean that there is a document.
    EXPECT_EQ(why, XmlFileCheck::ok);  // checked, then refused by the parser
    EXPECT_EQ(support::parseXmlFile(folder.write("big.xml", "<A>" + std::string(kLimit, ' ') + "</A>"), kLimit, &why),
              nullptr);
    EXPECT_EQ(why, XmlFileCheck::tooLarge);

    // Neither a missing file, a folder nor a pipe without a writer blocks or parses.
    EXPECT_EQ(support::parseXmlFile(folder.dir.getChildFile("none.xml"), kLimit, &why), nullptr);
    EXPECT_EQ(why, XmlFileCheck::notARegularFile);
    EXPECT_EQ(support::parseXmlFile(folder.dir, kLimit, &why), nullptr);
    EXPECT_EQ(why, XmlFileCheck::notARegularFile);
    const juce::File fifo = folder.dir.getChildFile("pipe.xml");
    // Opening a pipe for reading normally blocks until a writer appears, so the file's kind has to
    // be found out before such an open; otherwise this test would hang.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(support::parseXmlFile(fifo, kLimit, &why), nullptr);
    EXPECT_EQ(why, XmlFileCheck::notARegularFile);
}

// The guard judges the bytes the parser is given: a rewrite of its own (the
// dropped document type) can never put back together what the check refuses.
TEST(XmlFileGuard, ChecksWhatRemainsAfterTheDocumentTypeIsDropped) {
    struct Case {
        const char* name;
        std::string text;
        XmlFileCheck expected;
        const char* rootTag;  // when it parses
    };
    // In the first row, cutting out "<!DOCTYPE x>" would leave "<A><?x?>b", the very instruction
    // that is refused, so a type inside the content is reported and not dropped. Before the root
    // one plain type may go: a second one, an internal subset or a separate entity is still
    // reported. In the second row the type is dropped and the instruction behind it is found.
    const Case cases[] = {
        {"would join into an instruction", "<A><<!DOCTYPE x>?x?>b", XmlFileCheck::declarationInContent, nullptr},
        {"instruction behind a dropped type", "<!DOCTYPE a><A><?x?>b", XmlFileCheck::instructionInContent, nullptr},
        {"joins into a declaration", "<A><<!DOCTYPE x>!DOCTYPE y>b</A>", XmlFileCheck::declarationInContent, nullptr},
        {"a second document type", "<!DOCTYPE a><!DOCTYPE b><a/>", XmlFileCheck::declarationInProlog, nullptr},
        {"internal subset", "<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>", XmlFileCheck::declarationInProlog,
         nullptr},
        {"entity after a dropped type", "<!DOCTYPE a><!ENTITY e \"x\"><a/>", XmlFileCheck::declarationInProlog, nullptr},
        {"property list", "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist><dict/></plist>",
         XmlFileCheck::ok, "plist"},
        {"property list without its type", "<plist><dict><<!DOCTYPE x>?x?>b</dict></plist>",
         XmlFileCheck::declarationInContent, nullptr},
        {"lower-case type", "<!doctype a><a/>", XmlFileCheck::ok, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlFileCheck why{};
        const auto root = support::parseUntrustedXml(c.text, kLimit, &why);
        EXPECT_EQ(why, c.expected);
        // A row without a root tag must give no document, and one with a tag must give one. The
        // assertion ends the test on a mismatch, so hasTagName is not reached with a null tag.
        ASSERT_EQ(root != nullptr, c.rootTag != nullptr);
        if (root) {
            EXPECT_TRUE(root->hasTagName(c.rootTag));
        }
    }
}
