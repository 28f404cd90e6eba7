/*
 * Holds the plug-in list code to one standard: its own entries must behave as
 * juce::KnownPluginList does. Reading, writing and sorting are done once by the framework and once
 * by the code under test, and the two results are compared as lines of XML. The catalogue test
 * follows entries from the light list into the framework's own list, which takes over once it is
 * filled. The last tests go through cache files on disk, written in several XML forms, damaged or
 * absent, and read both directly and through the properties file.
 */
#include "pluginhost/engine/KnownPluginEntries.h"
#include "pluginhost/engine/PluginCatalog.h"
#include "pluginhost/engine/PluginListCache.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace kovani;
using namespace kovani::pluginhost;

namespace
{
// Identity here is the file together with the uid: descriptions that share both are the same
// plug-in, whatever their name or version. Both id fields get the same value because the framework
// compares them both.
juce::PluginDescription knownPlugin(const juce::String& name, const juce::String& file, int uid,
                                    const juce::String& manufacturer = "Maker", const juce::String& format = "VST3")
{
    juce::PluginDescription description;
    description.name = name;
    description.descriptiveName = name;
    description.pluginFormatName = format;
    description.manufacturerName = manufacturer;
    description.version = "1.0";
    description.fileOrIdentifier = file;
    description.uniqueId = description.deprecatedUid = uid;
    description.isInstrument = true;
    return description;
}

// Each description as the one line of XML the cache holds, so lists compare field by field.
juce::StringArray linesOf(const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray lines;
    for (const auto& description : types)
        lines.add(description.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    return lines;
}

// Builds the stored form by hand and not through a KnownPluginList, so that it can hold what such
// a list would already have resolved, such as a repeated identity.
std::unique_ptr<juce::XmlElement> knownPluginsXml(const std::vector<juce::PluginDescription>& plugins,
                                                  const juce::StringArray& blacklist, const juce::String& root)
{
    auto xml = std::make_unique<juce::XmlElement>(root);
    // addChildElement takes ownership of the raw pointer, hence the release.
    for (const auto& description : plugins)
        xml->addChildElement(description.createXml().release());
    for (const auto& id : blacklist)
        xml->createNewChildElement("BLACKLISTED")->setAttribute("id", id);
    // An element of an unknown kind, which must end up neither among the plug-ins nor in the
    // blacklist although it has an id.
    xml->createNewChildElement("SOMETHINGELSE")->setAttribute("id", "skipped");
    return xml;
}
} // namespace

// Reading a cached list gives what the framework's own rebuild gives: the same
// descriptions in the same order, repeated identities resolved the same way.
TEST(KnownPluginEntries, ReadingACachedListMatchesTheFrameworksRebuild)
{
    const auto alpha = knownPlugin("Alpha", "/p/alpha.vst3", 1);
    const auto beta = knownPlugin("Beta", "/p/beta.vst3", 2);
    const auto gamma = knownPlugin("Gamma", "/p/gamma.vst3", 3);
    auto betaUpdated = beta;
    // Same file and uid as beta, so this is a newer description of the same plug-in and has to
    // replace it.
    betaUpdated.version = "2.0";
    auto betaOtherUid = beta; // same file, another plug-in inside it
    betaOtherUid.uniqueId = betaOtherUid.deprecatedUid = 22;
    betaOtherUid.name = "Beta Two";

    struct Case
    {
        const char* what;
        std::vector<juce::PluginDescription> plugins;
        juce::StringArray blacklist;
        juce::String root;
    };
    // The repeated identity comes last in its list, after gamma, so a reader that appended it or
    // moved it would give another order than the framework. With the wrong root, both the plug-ins
    // and the blacklist must stay empty.
    const std::vector<Case> cases{
        {"distinct plug-ins", {alpha, beta, gamma}, {}, "KNOWNPLUGINS"},
        {"a repeated identity replaces the first in place", {alpha, beta, gamma, betaUpdated}, {}, "KNOWNPLUGINS"},
        {"one file holding two plug-ins", {beta, alpha, betaOtherUid}, {}, "KNOWNPLUGINS"},
        {"repeated blacklist ids are kept", {alpha}, {"/p/bad.vst3", "/p/bad.vst3", "/p/worse.vst3"}, "KNOWNPLUGINS"},
        {"another root gives nothing", {alpha, beta}, {"/p/bad.vst3"}, "SOMETHING"},
        {"an empty list", {}, {}, "KNOWNPLUGINS"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto xml = knownPluginsXml(c.plugins, c.blacklist, c.root);
        juce::KnownPluginList framework;
        framework.recreateFromXml(*xml);
        const auto entries = knownPluginEntriesFromXml(*xml);
        // The lines are compared in sequence, so a difference in order fails as well as a
        // difference in content.
        EXPECT_EQ(linesOf(entries.types), linesOf(framework.getTypes()));
        EXPECT_EQ(entries.blacklist, framework.getBlacklistedFiles());
        // Written back, the entries give the text the framework's list would write.
        EXPECT_EQ(knownPluginEntriesToXml(entries)->toString(), framework.createXml()->toString());
    }
}

// Sorting the entries orders them as the framework's list orders itself: ties
// by name in natural order, equal keys keeping their order, both directions.
TEST(KnownPluginEntries, SortingMatchesTheFrameworksSort)
{
    // The names and makers mix upper and lower case, "Kit 10" and "kit 2" come out differently in
    // natural and in plain text order, and the two "Drums" tie on name. Formats and folders repeat
    // as well, so most keys leave ties to settle.
    const std::vector<juce::PluginDescription> plugins{
        knownPlugin("Kit 10", "/p/a/kit10.vst3", 1, "Beta", "VST3"),
        knownPlugin("kit 2", "/p/b/kit2.vst3", 2, "alpha", "AudioUnit"),
        knownPlugin("Drums", "/p/a/drums.vst3", 3, "Beta", "VST3"),
        knownPlugin("Drums", "/p/c/drums.vst3", 4, "Gamma", "AudioUnit"),
        knownPlugin("Bass", "/p/b/bass.vst3", 5, "alpha", "VST3"),
    };
    // knownPlugin sets neither a category nor an update time, so sorting by those two meets equal
    // keys throughout and tests nothing but how ties are handled.
    const std::vector<juce::KnownPluginList::SortMethod> methods{
        juce::KnownPluginList::sortAlphabetically,       juce::KnownPluginList::sortByCategory,
        juce::KnownPluginList::sortByManufacturer,       juce::KnownPluginList::sortByFormat,
        juce::KnownPluginList::sortByFileSystemLocation, juce::KnownPluginList::sortByInfoUpdateTime};
    for (const auto method : methods)
        for (const bool forwards : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "method " << method << (forwards ? " forwards" : " backwards"));
            juce::KnownPluginList framework;
            juce::Array<juce::PluginDescription> own;
            for (const auto& description : plugins)
            {
                framework.addType(description);
                addKnownPlugin(own, description);
            }
            // Both lists must start out in the same order. Equal keys keep their order, so
            // different starting points would give different results even with a correct sort.
            ASSERT_EQ(linesOf(own), linesOf(framework.getTypes()));
            const auto before = linesOf(own);
            framework.sort(method, forwards);
            // The return value says whether the order changed, and some of the methods may leave
            // the list as it was. The expected value is therefore taken from what the framework's
            // sort did to the same starting list.
            EXPECT_EQ(sortKnownPlugins(own, method, forwards), before != linesOf(framework.getTypes()));
            EXPECT_EQ(linesOf(own), linesOf(framework.getTypes()));
            EXPECT_FALSE(sortKnownPlugins(own, method, forwards)) << "a sorted list does not change";
        }
}

// The catalogue keeps its own entries until a scan needs the framework's list;
// what the list component adds before then (a blacklisted id, a dropped
// plug-in) joins the entries, and filling the list keeps order and blacklist.
TEST(KnownPluginEntries, TheCatalogueFillsTheFrameworksListOnlyWhenAsked)
{
    // No plug-in formats are given, as the test only moves descriptions about and loads nothing.
    PluginCatalog catalog(std::vector<std::unique_ptr<juce::AudioPluginFormat>>{});
    const auto alpha = knownPlugin("Alpha", "/p/alpha.vst3", 1);
    const auto beta = knownPlugin("Beta", "/p/beta.vst3", 2);
    auto effect = knownPlugin("Echo", "/p/echo.vst3", 3);
    effect.isInstrument = false;
    catalog.setEntries({{alpha, effect, beta}, {"/p/bad.vst3", "/p/bad.vst3"}});
    EXPECT_FALSE(catalog.isFrameworkListFilled());
    // Asking for the framework's list does not fill it; only getKnownPlugins further down does.
    // Before that it holds just what has been added to it directly.
    EXPECT_EQ(catalog.getFrameworkList().getNumTypes(), 0);
    // The effect is left out here although it stays among the entries.
    EXPECT_EQ(linesOf(catalog.instrumentPlugins()), linesOf({alpha, beta}));

    auto betaUpdated = beta;
    betaUpdated.version = "2.0";
    const auto dropped = knownPlugin("Dropped", "/p/dropped.vst3", 4);
    catalog.getFrameworkList().addToBlacklist("/p/crashed.vst3");
    // Beta already has an entry with this file and uid, so taking it over updates that entry where
    // it stands.
    catalog.getFrameworkList().addType(betaUpdated);
    catalog.getFrameworkList().addType(dropped);
    // Merges what was put into the framework's list into the catalogue's entries. The repeated
    // call shows that it can be run again without doubling the crashed file in the blacklist or
    // the dropped plug-in.
    catalog.takeFrameworkListAdditions();
    catalog.takeFrameworkListAdditions(); // the same additions again change nothing
    // A new plug-in goes to the front, as it does when the framework adds one, while the updated
    // beta keeps its last place. The blacklist keeps its old double entry and gains the new id at
    // the end.
    const juce::Array<juce::PluginDescription> expected{dropped, alpha, effect, betaUpdated};
    const juce::StringArray expectedBlacklist{"/p/bad.vst3", "/p/bad.vst3", "/p/crashed.vst3"};
    EXPECT_EQ(linesOf(catalog.entries().types), linesOf(expected));
    EXPECT_EQ(catalog.entries().blacklist, expectedBlacklist);

    // The first call copies the entries into the framework's list. The order and the doubled
    // blacklist id have to survive, because the entries are read from that list afterwards.
    auto& filled = catalog.getKnownPlugins();
    EXPECT_TRUE(catalog.isFrameworkListFilled());
    EXPECT_EQ(linesOf(filled.getTypes()), linesOf(expected));
    EXPECT_EQ(filled.getBlacklistedFiles(), expectedBlacklist);
    EXPECT_EQ(linesOf(catalog.entries().types), linesOf(expected));
    EXPECT_EQ(linesOf(catalog.instrumentPlugins()), linesOf({dropped, alpha, betaUpdated}));

    // From now on the framework's list is the one list.
    filled.removeType(alpha);
    // The plug-in was removed from the framework's list alone, yet it is gone from the entries
    // too, so there is no second copy that could fall out of step.
    EXPECT_EQ(linesOf(catalog.entries().types), linesOf({dropped, effect, betaUpdated}));
}

// A cache file written by the framework's list reads back, through the
// properties file, as the same entries; a value that is no XML gives none.
TEST(KnownPluginEntries, TheCacheFileReadsBackAsTheFrameworkWroteIt)
{
    test::TempFolder temp;
    const auto files = preparePluginListCacheFiles(juce::File(temp.path().string()).getChildFile("host"));
    juce::KnownPluginList written;
    // "Alpha again" shares its file and uid with "Alpha", so it replaces the first one and the
    // stored list holds two plug-ins, not three.
    for (const auto& description : {knownPlugin("Alpha", "/p/alpha.vst3", 1), knownPlugin("Beta", "/p/beta.vst3", 2),
                                    knownPlugin("Alpha again", "/p/alpha.vst3", 1)})
        written.addType(description);
    written.addToBlacklist("/p/bad.vst3");
    {
        // The cache is saved and closed in this scope, so the one opened below has to get its
        // values from the file.
        auto cache = openPluginListCache(files.settingsFile);
        saveKnownPluginList(*cache, written);
        // An unrelated key beside the list, which must not disturb reading it.
        cache->setValue("lastPluginScanPath_VST3", "/p");
        cache->saveIfNeeded();
    }
    auto cache = openPluginListCache(files.settingsFile);
    const auto entries = loadKnownPluginList(*cache);
    juce::KnownPluginList framework;
    framework.recreateFromXml(*cache->getXmlValue("knownPluginList"));
    EXPECT_EQ(linesOf(entries.types), linesOf(framework.getTypes()));
    EXPECT_EQ(entries.blacklist, juce::StringArray{"/p/bad.vst3"});

    // The key is present but its text cannot be parsed. The loader must answer with no plug-ins
    // and must not fail.
    cache->setValue("knownPluginList", "not xml");
    EXPECT_TRUE(loadKnownPluginList(*cache).types.isEmpty());
}

namespace
{
// Takes the options the cache really uses and changes only the storage format, so the files
// written here match the real ones in all other respects.
juce::PropertiesFile::Options optionsStoring(juce::PropertiesFile::StorageFormat format)
{
    auto options = pluginListCacheOptions();
    options.storageFormat = format;
    return options;
}

juce::String oneLine(const juce::XmlElement& xml)
{
    return xml.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

// The browser reads the cache file itself; whatever XML form the framework wrote
// (the list as an element or as text, a repeated key), it reads the same entries
// the properties file gives. The binary forms are refused (PluginListCacheTest).
TEST(KnownPluginEntries, TheCacheFileReadsLikeThePropertiesFileInEveryXmlFormTheFrameworkWrites)
{
    juce::KnownPluginList written;
    // The name with an ampersand and angle brackets has to be escaped in the file. When the whole
    // list is stored as an attribute it is escaped twice, and the reader must undo both layers.
    for (const auto& description : {knownPlugin("Alpha", "/p/alpha.vst3", 1), knownPlugin("Beta", "/p/beta.vst3", 2),
                                    knownPlugin("Gamma & <Co>", "/p/gamma.vst3", 3)})
        written.addType(description);
    written.addToBlacklist("/p/bad.vst3");
    const auto listXml = written.createXml();
    const auto listText = oneLine(*listXml);
    juce::KnownPluginList readByFramework;
    // The expected entries come from rebuilding a list out of the XML and not from the one that
    // was written, since reading is what is being compared.
    readByFramework.recreateFromXml(*listXml);
    // A list with one other plug-in, used as the outdated value of a repeated key. If "Old" turned
    // up in the result, the wrong value would have been read.
    juce::KnownPluginList older;
    older.addType(knownPlugin("Old", "/p/old.vst3", 9));
    const auto olderText = oneLine(*older.createXml());

    const auto writeThroughFramework = [&](juce::PropertiesFile::StorageFormat format)
    {
        // The format is captured by value because the returned writer runs later, when the
        // parameter of the outer lambda is gone. The list XML is captured by reference and lives
        // until the end of the test.
        return [&, format](const juce::File& file)
        {
            juce::PropertiesFile cache(file, optionsStoring(format));
            cache.setValue("lastPluginScanPath_VST3", "/p");
            cache.setValue("knownPluginList", listXml.get());
            cache.saveIfNeeded();
        };
    };
    const auto writeText = [](const juce::String& text)
    { return [text](const juce::File& file) { file.replaceWithText(text); }; };
    // Going through XmlElement escapes the value properly; the list text is full of quotes and
    // angle brackets that would break a hand-written attribute.
    const auto valueAttribute = [](const juce::String& name, const juce::String& value)
    {
        juce::XmlElement element("VALUE");
        element.setAttribute("name", name);
        element.setAttribute("val", value);
        return oneLine(element);
    };

    struct Case
    {
        const char* form;
        std::function<void(const juce::File&)> write;
    };
    // In the last case both earlier values hold the outdated list, one as an element and one as an
    // attribute under a lower-case name. Only the third holds the current list, so the last value
    // must win.
    const std::vector<Case> cases{
        {"the list as an element", writeThroughFramework(juce::PropertiesFile::storeAsXML)},
        {"the list as a text attribute",
         writeText("<PROPERTIES>" + valueAttribute("knownPluginList", listText) + "</PROPERTIES>")},
        {"a later value of the same name",
         writeText("<PROPERTIES><VALUE name=\"knownPluginList\">" + olderText + "</VALUE>" +
                   valueAttribute("knownpluginlist", olderText) + "<VALUE name=\"knownPluginList\">" + listText +
                   "</VALUE></PROPERTIES>")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.form);
        test::TempFolder temp;
        const auto file = juce::File(temp.path().string()).getChildFile("scan-paths.settings");
        c.write(file);
        const auto read = readPluginListCache(file);
        // The flag reports that the file already holds the list, which is more than the entries
        // alone can say.
        EXPECT_TRUE(read.stored);
        EXPECT_EQ(linesOf(read.entries.types), linesOf(readByFramework.getTypes()));
        EXPECT_EQ(read.entries.blacklist, juce::StringArray{"/p/bad.vst3"});
        // The same file is read once more through the properties file, so the two ways of reading
        // are compared directly and not just through the expected list.
        EXPECT_EQ(linesOf(read.entries.types), linesOf(loadKnownPluginList(*openPluginListCache(file)).types));
    }
}

// A cache the framework cannot read either gives no entries, and is not taken
// for one that already holds the list.
TEST(KnownPluginEntries, AMissingOrMalformedCacheFileGivesNoEntries)
{
    // The same plug-in element sits inside three of the broken files, so an empty result there
    // must come from what surrounds it: the missing end, the wrong root or the wrong list name.
    const juce::String plugin = "<PLUGIN name=\"A\" format=\"VST3\" file=\"/p/a.vst3\" uniqueId=\"1\"/>";
    const std::vector<std::pair<const char*, juce::String>> cases{
        {"empty file", ""},
        {"not XML", "garbage \x01\x02"},
        {"cut off", "<PROPERTIES><VALUE name=\"knownPluginList\"><KNOWNPLUGINS>" + plugin},
        {"another root",
         "<SETTINGS><VALUE name=\"knownPluginList\"><KNOWNPLUGINS>" + plugin + "</KNOWNPLUGINS></VALUE></SETTINGS>"},
        {"no list key", "<PROPERTIES><VALUE name=\"lastPluginScanPath_VST3\" val=\"/p\"/></PROPERTIES>"},
        {"a value that is no XML", "<PROPERTIES><VALUE name=\"knownPluginList\" val=\"not xml\"/></PROPERTIES>"},
        {"a list of another name",
         "<PROPERTIES><VALUE name=\"knownPluginList\"><PLUGINS>" + plugin + "</PLUGINS></VALUE></PROPERTIES>"},
    };
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE(what);
        test::TempFolder temp;
        const auto file = juce::File(temp.path().string()).getChildFile("scan-paths.settings");
        file.replaceWithText(text);
        const auto read = readPluginListCache(file);
        // Not stored is the important half: a damaged file must not pass for one that holds a list
        // which happens to be empty.
        EXPECT_FALSE(read.stored);
        EXPECT_TRUE(read.entries.types.isEmpty());
        // The properties file has to give nothing for the same text, so both ways of reading agree
        // on what counts as unreadable.
        EXPECT_TRUE(loadKnownPluginList(*openPluginListCache(file)).types.isEmpty());
    }
    test::TempFolder temp;
    // The folder is new and the file is never created. Absence must look the same to the caller as
    // a file that cannot be read.
    const auto missing = readPluginListCache(juce::File(temp.path().string()).getChildFile("scan-paths.settings"));
    EXPECT_FALSE(missing.stored);
    EXPECT_TRUE(missing.entries.types.isEmpty());
}
