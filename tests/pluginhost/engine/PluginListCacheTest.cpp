#include "pluginhost/engine/PluginListCache.h"
#include "pluginhost/engine/PluginListCacheCheck.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <sys/stat.h>

using namespace kovani;
using namespace kovani::pluginhost;

namespace
{
juce::PluginDescription cachedPlugin(const juce::String& name, int uid)
{
    juce::PluginDescription description;
    description.name = name;
    description.descriptiveName = name + " (stereo)";
    description.pluginFormatName = "VST3";
    description.manufacturerName = "Maker";
    description.version = "1.0";
    description.fileOrIdentifier = "/p/" + juce::String(uid) + ".vst3";
    description.uniqueId = description.deprecatedUid = uid;
    description.isInstrument = true;
    return description;
}

// Names a plug-in may report: markup, non-ASCII, control characters, line ends.
juce::Array<juce::PluginDescription> awkwardPlugins()
{
    return {cachedPlugin("Gamma & <Co> \"quoted\" 'single'", 1),
            cachedPlugin(juce::String::fromUTF8("Caf\xc3\xa9 \xe9\xbc\x93 \xf0\x9f\xa5\x81"), 2),
            cachedPlugin(juce::String::fromUTF8("tab\there\nline\rreturn \x01\x1f end"), 3)};
}

// The cache as the framework's properties file writes it.
std::string frameworkCacheText(const juce::Array<juce::PluginDescription>& plugins,
                               const juce::StringArray& blacklist = {})
{
    kovani::test::TempFolder temp;
    const juce::File file((temp / "scan-paths.settings").string());
    {
        juce::PropertiesFile cache(file, pluginListCacheOptions());
        saveKnownPluginList(cache, KnownPluginEntries{plugins, blacklist});
        cache.setValue("lastPluginScanPath_VST3", "/usr/lib/vst3;/home/someone/.vst3");
        cache.saveIfNeeded();
    }
    return kovani::test::readFile(temp / "scan-paths.settings");
}

// The binary forms the properties file can also write (this system never does).
std::string frameworkBinaryCache(juce::PropertiesFile::StorageFormat format)
{
    kovani::test::TempFolder temp;
    auto options = pluginListCacheOptions();
    options.storageFormat = format;
    {
        juce::PropertiesFile cache(juce::File((temp / "cache").string()), options);
        saveKnownPluginList(cache, KnownPluginEntries{awkwardPlugins(), {}});
    }
    return kovani::test::readFile(temp / "cache");
}

juce::StringArray namesOf(const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray names;
    for (const auto& description : types)
        names.add(description.name);
    return names;
}

// The framework's list puts each plug-in it reads first: a file read back gives its order reversed.
juce::StringArray namesReadBack(const juce::Array<juce::PluginDescription>& written)
{
    auto names = namesOf(written);
    std::reverse(names.begin(), names.end());
    return names;
}

juce::File cacheFileIn(const kovani::test::TempFolder& temp)
{
    return juce::File((temp / "scan-paths.settings").string());
}

const std::string pluginElement = R"(<PLUGIN name="A" format="VST3" file="/p/a.vst3" uniqueId="1"/>)";

std::string valueHolding(const std::string& content)
{
    return "<PROPERTIES><VALUE name=\"knownPluginList\">" + content + "</VALUE></PROPERTIES>";
}
} // namespace

// What the framework writes passes, whatever the plug-ins are called, and so do
// the forms the browser has always read (the list as text, a repeated key).
TEST(PluginListCacheCheck, PassesCachesAsTheFrameworkWritesThem)
{
    const auto listText = knownPluginEntriesToXml({awkwardPlugins(), {}})
                              ->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    juce::XmlElement asText("VALUE");
    asText.setAttribute("name", "knownPluginList");
    asText.setAttribute("val", listText);
    const std::vector<std::pair<const char*, std::string>> cases{
        {"plug-ins with awkward names", frameworkCacheText(awkwardPlugins(), {"/p/bad.vst3"})},
        {"an empty list", frameworkCacheText({})},
        {"no header, single quotes, CR LF, space in tags",
         "<PROPERTIES >\r\n  <VALUE name='knownPluginList' >\r\n<KNOWNPLUGINS>" + pluginElement +
             "</KNOWNPLUGINS >\r\n</VALUE>\r\n</PROPERTIES>\r\n"},
        {"the list as a text value",
         "<PROPERTIES>" + asText.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString() +
             "</PROPERTIES>"},
        {"a repeated key", "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"a\" val=\"2\"/></PROPERTIES>"},
        {"references to every plane", valueHolding("<KNOWNPLUGINS><PLUGIN name=\"&#65;&#x1F941;&#x10FFFF;&#9;\"/>"
                                                   "</KNOWNPLUGINS>")},
        {"no values", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>"},
    };
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(pluginListCacheProblem(text), "");
        const auto parsed = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(parsed->hasTagName("PROPERTIES"));
    }
}

// Whatever could make the framework's reader loop, recurse deeply, read past its
// buffer, or give the properties file a value it cannot parse again, is refused.
TEST(PluginListCacheCheck, RefusesWhatTheFrameworksReaderCannotBeTrustedWith)
{
    const auto nested = [](int depth)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    std::string manyValues = "<PROPERTIES>";
    for (std::size_t i = 0; i <= maxPluginListCacheValues; ++i)
        manyValues += "<VALUE name=\"k" + std::to_string(i) + "\" val=\"\"/>";
    manyValues += "</PROPERTIES>";
    std::string manyAttributes = "<KNOWNPLUGINS><PLUGIN";
    for (std::size_t i = 0; i <= maxPluginListCacheAttributes; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"\"";
    manyAttributes += "/></KNOWNPLUGINS>";

    struct Case
    {
        const char* what;
        std::string text;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a processing instruction the reader loops on", "<PROPERTIES><??>\"", "processing instruction"},
        {"an element after text the properties file crashes on", "<PROPERTIES><VALUE name=\"a\"><x>t<y><z></",
         "an element follows text"},
        {"an element that is not closed", valueHolding("<x><y></"), "the \"y\" element is not closed"},
        {"a byte that is no UTF-8", "<PROPERTIES>a\xff", "not valid UTF-8"},
        {"an empty file", "", "no PROPERTIES element"},
        {"the binary form", std::string("PROP\0\0\0\0", 8), "NUL byte"},
        {"a byte order mark", "\xef\xbb\xbf<PROPERTIES/>", "text where an element should be"},
        {"a control character", "<PROPERTIES>\x01</PROPERTIES>", "control character 0x01"},
        {"a comment", "<PROPERTIES><!-- x --></PROPERTIES>", "comment"},
        {"a DOCTYPE", "<!DOCTYPE x [<!ENTITY e \"<a/>\">]><PROPERTIES/>", "DOCTYPE"},
        {"a CDATA section", valueHolding("<x><![CDATA[y]]></x>"), "CDATA"},
        {"an entity of its own", valueHolding("<x>&e;</x>"), "entity"},
        {"a character reference to nothing", valueHolding("<x a=\"&#0;\"/>"), "names no Unicode character"},
        {"a reference to a surrogate", valueHolding("<x>&#xD800;</x>"), "names no Unicode character"},
        {"a reference past Unicode", valueHolding("<x>&#x110000;</x>"), "names no Unicode character"},
        {"a reference without its end", valueHolding("<x>&#65</x>"), "malformed"},
        {"nesting past the limit", valueHolding(nested(maxPluginListCacheDepth - 1)), "nested deeper than 32"},
        {"a closing tag of another name", valueHolding("<x></y>"), "closed by another name"},
        {"an element after text, which the framework cannot write on one line", valueHolding("<x>t<y><z/></y></x>"),
         "an element follows text inside \"x\""},
        {"another root", "<SETTINGS/>", "not PROPERTIES"},
        {"another element among the values", "<PROPERTIES><NAME/></PROPERTIES>", "holds a \"NAME\" element"},
        {"text among the values", "<PROPERTIES>x<VALUE name=\"a\" val=\"\"/></PROPERTIES>", "PROPERTIES holds text"},
        {"text beside a value's element", valueHolding("x<KNOWNPLUGINS/>"), "VALUE holds text"},
        {"a value without a name", "<PROPERTIES><VALUE val=\"1\"/></PROPERTIES>", "no name"},
        {"a value with a val and an element", "<PROPERTIES><VALUE name=\"a\" val=\"1\"><x/></VALUE></PROPERTIES>",
         "both"},
        {"a value with two elements", valueHolding("<x/><y/>"), "neither"},
        {"a value of another attribute", "<PROPERTIES><VALUE name=\"a\" other=\"1\"/></PROPERTIES>", "\"other\""},
        {"a value parsed again when saved",
         "<PROPERTIES><VALUE name=\"a\" val=\" &#x3000;&lt;PROPERTIES&gt;&lt;??&gt;&quot;\"/></PROPERTIES>",
         "the value \"a\" is XML in which"},
        {"an attribute twice", valueHolding("<x a=\"1\" a=\"2\"/>"), "two \"a\" attributes"},
        {"an attribute without quotes", valueHolding("<x a=1/>"), "no quotes"},
        {"a '<' in an attribute", valueHolding("<x a=\"<\"/>"), "holds a '<'"},
        {"more after the document", "<PROPERTIES/><PROPERTIES/>", "more after"},
        {"too many values", manyValues, "more than 256 values"},
        {"too many attributes", valueHolding(manyAttributes), "more than 64 attributes"},
        {"a malformed header", "<?xml <PROPERTIES/>?><PROPERTIES/>", "header"},
        {"a root past what the properties file looks at", std::string(5000, ' ') + "<PROPERTIES/>", "too far"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(pluginListCacheProblem(c.text).find(c.reason), std::string::npos) << pluginListCacheProblem(c.text);
    }
    // One level less than the limit passes.
    EXPECT_EQ(pluginListCacheProblem(valueHolding(nested(maxPluginListCacheDepth - 2))), "");
    EXPECT_EQ(pluginListCacheProblem("<PROPERTIES>\n\n<NAME/></PROPERTIES>").substr(0, 7), "line 3:");
}

// The three reproducers of the freezing and crashing cache, and files that are
// no cache at all: each reads at once as an empty list, the file is kept aside
// unchanged and the log says where; the next save writes a sound cache.
TEST(PluginListCache, ABadCacheIsKeptAsideAndReadsAsAnEmptyList)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"plugin-cache-hang-17-bytes", "<PROPERTIES><??>\"", "processing instruction"},
        {"plugin-cache-properties-strlen-null", "<PROPERTIES><VALUE name=\"a\"><x>t<y><z></",
         "an element follows text"},
        {"plugin-cache-invalid-utf8-overread", "<PROPERTIES>a\xff", "not valid UTF-8"},
        {"the binary form", frameworkBinaryCache(juce::PropertiesFile::storeAsBinary), "control character"},
        {"the compressed binary form", frameworkBinaryCache(juce::PropertiesFile::storeAsCompressedBinary),
         "control character"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempFolder temp;
        const auto file = cacheFileIn(temp);
        test::writeFile(temp / "scan-paths.settings", c.bytes);

        const auto read = readPluginListCache(file);
        EXPECT_TRUE(read.entries.types.isEmpty());
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(test::readFile(temp / "scan-paths.settings.kept"), c.bytes);
        EXPECT_TRUE(
            test::logContains("The plug-in list cache " + file.getFullPathName().toStdString() + " cannot be used ("));
        EXPECT_TRUE(test::logContains(c.reason));
        EXPECT_TRUE(test::logContains("It was kept aside as scan-paths.settings.kept; the plug-in list starts empty"));

        // A scan and a save afterwards write a complete cache, with the bad one still aside.
        test::writeFile(temp / "scan-paths.settings", c.bytes);
        {
            auto opened = openPluginListCacheWithList(file);
            EXPECT_TRUE(opened.properties->getAllProperties().getAllKeys().isEmpty());
            EXPECT_TRUE(opened.list.entries.types.isEmpty());
            opened.properties->setValue("lastPluginScanPath_VST3", "/p");
            EXPECT_TRUE(savePluginListCache(opened.file, *opened.properties, KnownPluginEntries{awkwardPlugins(), {}}));
        }
        EXPECT_EQ(test::readFile(temp / "scan-paths.settings.kept-2"), c.bytes);
        EXPECT_EQ(pluginListCacheProblem(test::readFile(temp / "scan-paths.settings")), "");
        const auto again = readPluginListCache(file);
        EXPECT_TRUE(again.stored);
        EXPECT_EQ(namesOf(again.entries.types), namesReadBack(awkwardPlugins()));
        EXPECT_EQ(openPluginListCache(file)->getValue("lastPluginScanPath_VST3"), "/p");
    }
}

// What is not a regular file, or is too large for a cache, is neither waited
// for nor read: it is kept aside like a malformed one.
TEST(PluginListCache, AFifoOrAHugeFileIsKeptAsideUnread)
{
    test::TempFolder temp;
    const auto file = cacheFileIn(temp);
    ASSERT_EQ(::mkfifo((temp / "scan-paths.settings").c_str(), 0600), 0);
    EXPECT_TRUE(readPluginListCache(file).entries.types.isEmpty());
    EXPECT_TRUE(test::logContains("cannot be used (the file is not a regular file)"));
    EXPECT_EQ(std::filesystem::status(temp / "scan-paths.settings.kept").type(), std::filesystem::file_type::fifo);

    {
        std::ofstream huge(temp / "scan-paths.settings");
    }
    std::filesystem::resize_file(temp / "scan-paths.settings", maxPluginListCacheBytes + 1);
    EXPECT_TRUE(openPluginListCache(file)->getAllProperties().getAllKeys().isEmpty());
    EXPECT_TRUE(test::logContains("cannot be used (the file is larger than 16 MB)"));
    EXPECT_EQ(std::filesystem::file_size(temp / "scan-paths.settings.kept-2"), maxPluginListCacheBytes + 1);
}

// A bad cache that cannot be moved aside stays as it is: never read, never overwritten.
TEST(PluginListCache, ABadCacheThatCannotBeKeptAsideIsLeftAlone)
{
    test::TempFolder temp;
    const auto file = cacheFileIn(temp);
    test::writeFile(temp / "scan-paths.settings", "<PROPERTIES><??>\"");
    test::writeFile(temp / "scan-paths.settings.kept", "");
    for (int number = 2; number < 1000; ++number)
        test::writeFile(temp / ("scan-paths.settings.kept-" + std::to_string(number)), "");

    {
        auto opened = openPluginListCacheWithList(file);
        EXPECT_TRUE(opened.list.entries.types.isEmpty());
        EXPECT_FALSE(savePluginListCache(opened.file, *opened.properties, KnownPluginEntries{awkwardPlugins(), {}}));
    }
    EXPECT_EQ(test::readFile(temp / "scan-paths.settings"), "<PROPERTIES><??>\"");
    EXPECT_TRUE(test::logContains(", nor kept aside (File exists). It is left as it is; the plug-in list starts empty "
                                  "and is not saved until the file is moved or removed."));
}

// A sound cache is read where it lies and keeps its list.
TEST(PluginListCache, AGoodCacheStaysAndReadsBackItsList)
{
    test::TempFolder temp;
    const auto file = cacheFileIn(temp);
    const auto text = frameworkCacheText(awkwardPlugins(), {"/p/bad.vst3"});
    test::writeFile(temp / "scan-paths.settings", text);

    const auto opened = openPluginListCacheWithList(file);
    EXPECT_TRUE(opened.list.stored);
    const auto expected = namesReadBack(awkwardPlugins());
    EXPECT_EQ(namesOf(opened.list.entries.types), expected);
    EXPECT_EQ(opened.list.entries.blacklist, juce::StringArray{"/p/bad.vst3"});
    EXPECT_EQ(opened.properties->getValue("lastPluginScanPath_VST3"), "/usr/lib/vst3;/home/someone/.vst3");
    EXPECT_EQ(test::readFile(temp / "scan-paths.settings"), text);
    EXPECT_EQ(test::entryCount(temp.path()), 1u);
}

namespace
{
// Every field of the descriptions, in order, as the framework writes them.
juce::StringArray linesOf(const KnownPluginEntries& entries)
{
    juce::StringArray lines;
    for (const auto& description : entries.types)
        lines.add(description.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    lines.add("blacklist: " + entries.blacklist.joinIntoString("|"));
    return lines;
}
} // namespace

// The browser opens the cache from one read of the file: the properties hold
// every value but the list as the framework's properties file reads them, the
// list is the framework's, and a save writes what the framework reads back.
TEST(PluginListCache, TheOpenedCacheHoldsWhatTheFrameworkReadsAndSavesItBack)
{
    test::TempFolder temp;
    const auto file = cacheFileIn(temp);
    {
        juce::PropertiesFile cache(file, pluginListCacheOptions());
        cache.setValue("lastPluginScanPath_VST3", "/usr/lib/vst3;/home/some one/.vst3");
        cache.setValue("awkward", "a & b < \"c\" 'd'\ttab");
        juce::XmlElement element("LAYOUT");
        element.setAttribute("width", 760);
        element.createNewChildElement("ITEM")->addTextElement("text & more");
        cache.setValue("layout", &element);
        saveKnownPluginList(cache, KnownPluginEntries{awkwardPlugins(), {"/p/bad.vst3", "/p/worse.vst3"}});
    }
    const auto framework = openPluginListCache(file);
    const auto frameworkList = knownPluginEntriesFromXml(*framework->getXmlValue("knownPluginList"));

    auto opened = openPluginListCacheWithList(file);
    EXPECT_EQ(opened.properties->getFile(), juce::File()) << "the framework's properties file reads no file";
    EXPECT_EQ(opened.file, file);
    EXPECT_TRUE(opened.list.stored);
    EXPECT_EQ(linesOf(opened.list.entries), linesOf(frameworkList));
    EXPECT_FALSE(opened.properties->containsKey("knownPluginList")); // the list is the browser's
    for (const auto& key : {"lastPluginScanPath_VST3", "awkward", "layout"})
    {
        SCOPED_TRACE(key);
        ASSERT_TRUE(framework->containsKey(key));
        EXPECT_EQ(opened.properties->getValue(key), framework->getValue(key));
    }
    EXPECT_FALSE(opened.properties->needsToBeSaved());

    // A scan's folders and one more plug-in, saved and read back by the framework.
    opened.properties->setValue("lastPluginScanPath_VST3", "/fresh");
    auto entries = opened.list.entries;
    addKnownPlugin(entries.types, cachedPlugin("Delta", 4));
    ASSERT_TRUE(savePluginListCache(opened.file, *opened.properties, entries));
    EXPECT_FALSE(opened.properties->needsToBeSaved());
    EXPECT_EQ(pluginListCacheProblem(test::readFile(temp / "scan-paths.settings")), "");
    const auto reread = openPluginListCache(file);
    EXPECT_EQ(reread->getValue("lastPluginScanPath_VST3"), "/fresh");
    EXPECT_EQ(reread->getValue("awkward"), framework->getValue("awkward"));
    EXPECT_EQ(reread->getValue("layout"), framework->getValue("layout"));
    EXPECT_EQ(linesOf(knownPluginEntriesFromXml(*reread->getXmlValue("knownPluginList"))),
              linesOf(KnownPluginEntries{[&]
                                         {
                                             // The framework's list reads a file in reverse.
                                             juce::Array<juce::PluginDescription> reversed;
                                             for (const auto& description : entries.types)
                                                 reversed.insert(0, description);
                                             return reversed;
                                         }(),
                                         entries.blacklist}));
}

// The list read straight from the checked text is the list the framework's
// document gives, attribute by attribute, and so, but for space written as a
// reference, is whether the element holds nothing but entries.
TEST(PluginListCache, TheListReadFromTheTextIsTheFrameworksList)
{
    const std::vector<std::pair<const char*, std::string>> cases{
        {"written by the framework", R"x(<KNOWNPLUGINS>
  <PLUGIN name="A" descriptiveName="A (multi)" format="VST3" category="Instrument" manufacturer="M" version="1.2"
          file="/p/a.vst3" uniqueId="1f2e3d4c" isInstrument="1" fileTime="18c5a0e2b10" infoUpdateTime="18c5a0e2b11"
          numInputs="0" numOutputs="32" isShell="0" hasARAExtension="0" uid="abcdef01"/>
  <BLACKLISTED id="/p/bad.vst3"/>
</KNOWNPLUGINS>)x"},
        {"edited by hand",
         R"x(<KNOWNPLUGINS ><PLUGIN  name = 'B &amp; &#x43;&#68;' isInstrument=" true" numOutputs=" 7x" )x"
         R"x(uniqueId="0xFFFFFFFF" uid="-5" fileTime="zz" isShell="Yes" hasARAExtension="no" extra="1">)x"
         R"x(<NESTED a="&gt;"><DEEPER/></NESTED></PLUGIN ><BLACKLISTED/><OTHER id="x"/></KNOWNPLUGINS >)x"},
        {"missing attributes", R"(<KNOWNPLUGINS><PLUGIN/><PLUGIN name="only a name"/></KNOWNPLUGINS>)"},
        {"a repeated identity",
         R"(<KNOWNPLUGINS><PLUGIN name="old" file="/p/a.vst3" uniqueId="1"/>)"
         R"(<PLUGIN name="C" file="/p/c.vst3"/><PLUGIN name="new" file="/p/a.vst3" uniqueId="1"/>)"
         R"(</KNOWNPLUGINS>)"},
        {"text after the entries", R"(<KNOWNPLUGINS><PLUGIN name="A"/><PLUGIN name="B"/>words</KNOWNPLUGINS>)"},
        {"a reference among the entries", R"(<KNOWNPLUGINS><PLUGIN name="A"/>&#32;</KNOWNPLUGINS>)"},
        {"empty", "<KNOWNPLUGINS/>"},
        {"another root", R"(<PLUGINS><PLUGIN name="A"/></PLUGINS>)"},
    };
    for (const auto& [what, element] : cases)
    {
        SCOPED_TRACE(what);
        test::TempFolder temp;
        test::writeFile(temp / "scan-paths.settings", valueHolding(element));
        ASSERT_EQ(pluginListCacheProblem(valueHolding(element)), "");
        const auto parsed = juce::parseXML(juce::String::fromUTF8(element.data(), static_cast<int>(element.size())));
        const auto expected = cachedListOf(parsed.get());
        const auto read = readPluginListCache(cacheFileIn(temp));
        EXPECT_EQ(linesOf(read.entries), linesOf(expected.entries));
        // Text that is space only by reference counts as text: at worst the file is written once more.
        if (what != std::string_view("a reference among the entries"))
            EXPECT_EQ(read.stored, expected.stored);
        else
            EXPECT_FALSE(read.stored);
    }
}

// The framework's list component reads the scan crash marker whole and
// blacklists every line: a marker no scan could have left is kept aside first,
// and one that cannot be moved is not handed on at all.
TEST(PluginListCache, AScanMarkerNoScanCouldHaveLeftIsKeptAside)
{
    std::string manyLines;
    std::string manyUtf16Lines = "\xff\xfe";
    for (std::size_t i = 0; i < maxScanMarkerLines; ++i)
    {
        manyLines += "/p/" + std::to_string(i) + ".vst3\n";
        manyUtf16Lines += std::string("a\0\n\0", 4);
    }
    const std::vector<std::pair<const char*, std::string>> cases{
        {"past the size a marker has", std::string(maxScanMarkerBytes + 1, 'a')},
        {"more lines than scans test at once", manyLines},
        {"not UTF-8", "/p/\xff.vst3\n"},
        {"UTF-16 of too many lines", manyUtf16Lines},
        {"a NUL byte", std::string("/p/a\0.vst3\n", 11)},
    };
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        test::TempFolder temp;
        const juce::File marker((temp / "scan-dead-mans-pedal.txt").string());
        test::writeFile(temp / "scan-dead-mans-pedal.txt", bytes);
        EXPECT_EQ(checkedScanMarker(marker), marker);
        EXPECT_FALSE(marker.exists());
        EXPECT_EQ(test::readFile(temp / "scan-dead-mans-pedal.txt.kept"), bytes);
        EXPECT_TRUE(
            test::logContains("The scan crash marker " + marker.getFullPathName().toStdString() + " cannot be used ("));
    }

    test::TempFolder temp;
    const juce::File marker((temp / "scan-dead-mans-pedal.txt").string());
    ASSERT_EQ(::mkfifo((temp / "scan-dead-mans-pedal.txt").c_str(), 0600), 0);
    EXPECT_EQ(checkedScanMarker(marker), marker);
    EXPECT_EQ(std::filesystem::status(temp / "scan-dead-mans-pedal.txt.kept").type(), std::filesystem::file_type::fifo);

    // What a scan leaves (UTF-16, as the framework writes it) stays for the list
    // component; so does a marker in UTF-8, and no marker at all.
    const juce::StringArray crashed{"/p/crashed.vst3", juce::String::fromUTF8("/p/caf\xc3\xa9.vst3")};
    ASSERT_TRUE(marker.replaceWithText(crashed.joinIntoString("\n"), true, true));
    EXPECT_EQ(checkedScanMarker(marker), marker);
    juce::StringArray read;
    marker.readLines(read);
    EXPECT_EQ(read, crashed);
    test::writeFile(temp / "scan-dead-mans-pedal.txt", "/p/crashed.vst3\n/p/other.vst3\n");
    EXPECT_EQ(checkedScanMarker(marker), marker);
    EXPECT_EQ(test::readFile(temp / "scan-dead-mans-pedal.txt"), "/p/crashed.vst3\n/p/other.vst3\n");
    const juce::File missing((temp / "missing.txt").string());
    EXPECT_EQ(checkedScanMarker(missing), missing);

    // An unusable marker that cannot be moved is left, and not handed on.
    test::writeFile(temp / "scan-dead-mans-pedal.txt", "/p/\xff.vst3\n");
    for (int number = 2; number < 1000; ++number)
        test::writeFile(temp / ("scan-dead-mans-pedal.txt.kept-" + std::to_string(number)), "");
    EXPECT_EQ(checkedScanMarker(marker), juce::File());
    EXPECT_EQ(test::readFile(temp / "scan-dead-mans-pedal.txt"), "/p/\xff.vst3\n");
}
