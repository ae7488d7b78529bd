/*
 * Prints the usage text, the version, a JSON report of the installation and the aircraft list to
 * standard output. printUsage reads options.xml into a property tree, filters its options, takes
 * their texts from the locale and has formatUsageOption lay them out; a missing file, element or
 * language resource ends in AVExitRequest(-1). The aircraft list comes from a folder walk that
 * collects lines, which are sorted and printed once the walk is over. The usage, version and JSON
 * reports read theGlobalState, so its paths, and for the usage text its locale, must be set up
 * first.
 */
#include "src/Main/help.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/options.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/props_io.hpp"

#include <cJSON.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

namespace {

// Tied to the two widths below and to the 27 in formatUsageOption: the 5 characters of "   --", a
// label of up to 25 and at least 2 blanks make 32. Change them together.
constexpr size_t kLabelWidth = 25;
constexpr size_t kDescriptionColumn = 32;
// 32 + 47 = 79, so a wrapped line stays within 80 columns.
constexpr size_t kDescriptionWidth = 47;

// Sets the threshold both in the property and in the running log, so that lesser messages do not
// mix with the usage text. printUsage therefore calls it before it reads anything.
void quietLogForReport()
{
    avSetString("/sim/logging/priority", "alert");
    avApplyLogPriority("alert");
    ksRequestConsole();
}

// cJSON_Delete frees a whole tree, so only a root may be held with this deleter, never an item
// already attached to a parent.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

// With --verbose every option is listed: those the usage file does not describe follow under
// one heading, by name, with "=value" when they take one.
void printOptionsNotDescribed(const KSPropertyNode& options, const AVLocale& locale)
{
    std::set<std::string> described;
    for (const KSPropertyNode_ptr& section : options.getChildren("section"))
        for (const KSPropertyNode_ptr& option : section->getChildren("option"))
            described.insert(option->getStringValue("name", ""));
    std::string block;
    // The table ends at the row whose name is null, and the output keeps the table's order.
    for (const OptionEntry* row = kOptionTable; row->name; ++row)
        if (!described.count(row->name))
            block += std::string("   --") + row->name + (row->hasValue ? "=value" : "") + "\n";
    if (block.empty())
        return;
    std::string heading = locale.getLocalizedString("other-options", "options", "");
    // Falls back to English, unlike the section headings in printUsage, where an empty heading
    // drops the section.
    if (heading.empty())
        heading = "Other options";
    std::cout << "\n" << heading << ":\n" << block;
}

} // namespace

// A console window on this platform stays open after the program ends, so the help and the
// aircraft list never wait for a key.
void avWaitForKeyIfInteractive() {}

int aircraftStatusLevel(const std::string& status)
{
    if (status == "beta")
        return 1;
    if (status == "early-production")
        return 2;
    if (status == "production")
        return 3;
    // Unknown text ranks lowest: a misspelt minimum hides nothing, while an aircraft with a
    // misspelt status disappears once the minimum is 1 or more.
    return 0;
}

// ---- Usage text ----------------------------------------------------------------------------------

std::string formatUsageOption(const std::string& label, const std::vector<std::string>& lines)
{
    std::string block;
    // For "airport=ID" (10 characters) this gives 5 + 10 + 17 = 32, so the description starts on
    // the same line. A label of 26 or more gets its own line after an empty one, and the
    // description starts below it.
    if (label.size() <= kLabelWidth)
        block += "   --" + label + std::string(27 - label.size(), ' ');
    else
        block += "\n   --" + label + "\n" + std::string(kDescriptionColumn, ' ');

    const std::string indent(kDescriptionColumn, ' ');
    bool first = true;
    // Taken by value because the wrapping below eats the line from the front.
    for (std::string line : lines) {
        if (!first)
            block += indent;
        first = false;
        // A line of 60 characters with blanks at 40 and 50 is cut at 40; the remaining 19 fit and
        // end the loop.
        while (line.size() > kDescriptionWidth) {
            // Cut at the last blank at position 47 or before; a run with no blank there is
            // cut at the first blank after it, or not at all.
            size_t cut = line.rfind(' ', kDescriptionWidth);
            if (cut == std::string::npos || cut == 0)
                cut = line.find(' ', kDescriptionWidth);
            if (cut == std::string::npos)
                break;
            block += line.substr(0, cut) + "\n" + indent;
            // The blank at the cut is dropped with the printed part, so each pass shortens the
            // line and the loop ends.
            line = line.substr(cut + 1);
        }
        block += line + "\n";
    }
    return block;
}

void Options::printUsage() const
{
    quietLogForReport();
    std::cout << "\n";

    KSPropertyNode_ptr root = new KSPropertyNode();
    const KSPath file = theGlobalState->getDataRoot() / "options.xml";
    bool read = true;
    try {
        readProperties(file, root.get());
    } catch (const ks_exception& e) {
        guiErrorMessage("Error reading properties: ", e);
        read = false;
    }
    // The exit request is thrown here, after the handler has ended, and not from inside the catch
    // block.
    if (!read) {
        std::cout << "Unable to read the help file.\n"
                     "Make sure the file options.xml is located in the Aerovane base directory,\n"
                     "and the location of the base directory is specified by setting $AV_ROOT or\n"
                     "by adding --av-root=path as a program argument.\n";
        std::cout.flush();
        throw AVExitRequest(-1);
    }
    KSPropertyNode* options = root->getNode("options");
    if (!options) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error reading options.xml: <options> element not found.");
        throw AVExitRequest(-1);
    }
    AVLocale* locale = theGlobalState->getLocale();
    // Must come before the lookups below, which take their texts from this "options" resource.
    if (!locale->loadStringResource("options")) {
        std::cout << "Unable to read the language resource.\n";
        std::cout.flush();
        throw AVExitRequest(-1);
    }

    const std::string usage = locale->getLocalizedString(options->getStringValue("usage", ""), "options", "");
    if (!usage.empty())
        std::cout << usage << "\n";

    const bool verbose = verboseHelp();
    for (const KSPropertyNode_ptr& section : options->getChildren("section")) {
        std::string block;
        for (const KSPropertyNode_ptr& option : section->getChildren("option")) {
            // Without a name there is nothing to print, even with --verbose; an option without
            // "brief" shows up only with --verbose.
            if (!(option->getChild("brief") || verbose) || !option->getChild("name"))
                continue;
            std::string label = option->getStringValue("name", "");
            // The order is fixed: name "prop", key "x", arg "value" and short "p" would give
            // "prop:x=value, -p".
            if (option->getChild("key"))
                label += std::string(":") + option->getStringValue("key", "");
            if (option->getChild("arg"))
                label += std::string("=") + option->getStringValue("arg", "");
            if (option->getChild("short"))
                label += std::string(", -") + option->getStringValue("short", "");

            // One description can resolve to several localized strings; each starts a new line in
            // the description column.
            std::vector<std::string> lines;
            for (const KSPropertyNode_ptr& description : option->getChildren("description"))
                for (const KSPropertyNode_ptr& text :
                     locale->getLocalizedStringNodes(description->getStringValue(), "options"))
                    lines.emplace_back(text->getStringValue());
            block += formatUsageOption(label, lines);
        }
        const std::string heading =
            locale->getLocalizedString(section->getStringValue("name", ""), "options", "");
        // A section prints its heading only if some option passed the filter, and its options only
        // if the heading has a text.
        if (!block.empty() && !heading.empty())
            std::cout << "\n" << heading << ":\n" << block;
    }

    if (verbose)
        printOptionsNotDescribed(*options, *locale);
    if (!verbose) {
        const std::string hint =
            locale->getLocalizedString(options->getStringValue("verbose-help", ""), "options", "");
        if (!hint.empty())
            std::cout << "\n" << hint << "\n";
    }
    avWaitForKeyIfInteractive();
}

// ---- Version and JSON report -----------------------------------------------------------------------

void Options::printVersion() const
{
    std::cout << "Aerovane version: " << avReleaseVersion() << "\n"
              << "Revision: " << avBuildRevision() << "\n"
              << "Build-Id: " << avBuildNumber() << "\n"
              << "Build-Type: " << avBuildType() << "\n"
              << "AV_ROOT=" << theGlobalState->getDataRoot().utf8Str() << "\n"
              << "AV_HOME=" << theGlobalState->getHomeDir().utf8Str() << "\n"
              << "AV_SCENERY=" << KSPath::join(theGlobalState->getSceneryPaths(), ";") << "\n"
              << "Keelson version: " << avReleaseVersion() << "\n"
              << "OSG version: " << avSceneGraphVersion() << "\n"
              << "PLIB version: " << avPlibVersion() << "\n";
    std::cout.flush();
}

// The caller owns the array until it attaches it to a tree. cJSON_CreateString copies its text, so
// the temporary strings may die at once; an empty list gives an empty array, not null.
cJSON* pathsToJsonArray(const PathList& paths)
{
    cJSON* array = cJSON_CreateArray();
    for (const KSPath& path : paths)
        cJSON_AddItemToArray(array, cJSON_CreateString(path.utf8Str().c_str()));
    return array;
}

void Options::writeJsonReport() const
{
    // Owns the whole report: items added below belong to the tree and are freed with it, so they
    // must not be deleted separately.
    std::unique_ptr<cJSON, JsonDeleter> report(cJSON_CreateObject());
    cJSON* root = report.get();

    cJSON* meta = cJSON_AddObjectToObject(root, "meta");
    cJSON_AddStringToObject(meta, "type", "Aerovane JSON report");
    cJSON_AddNumberToObject(meta, "format major version", 1);
    cJSON_AddNumberToObject(meta, "format minor version", 0);

    cJSON* general = cJSON_AddObjectToObject(root, "general");
    cJSON_AddStringToObject(general, "name", "Aerovane");
    cJSON_AddStringToObject(general, "version", avReleaseVersion());
    cJSON_AddStringToObject(general, "build ID", std::to_string(avBuildNumber()).c_str());
    cJSON_AddStringToObject(general, "build type", avBuildType());

    const AVGlobals& g = *theGlobalState;
    cJSON* config = cJSON_AddObjectToObject(root, "config");
    cJSON_AddStringToObject(config, "AV_ROOT", g.getDataRoot().utf8Str().c_str());
    cJSON_AddStringToObject(config, "AV_HOME", g.getHomeDir().utf8Str().c_str());
    cJSON_AddItemToObject(config, "scenery paths", pathsToJsonArray(g.getSceneryPaths()));
    cJSON_AddItemToObject(config, "aircraft paths", pathsToJsonArray(g.getAircraftPaths()));
    cJSON_AddStringToObject(config, "Tilepull directory", g.getTilepullDir().utf8Str().c_str());
    cJSON_AddStringToObject(config, "download directory", g.getDownloadDir().utf8Str().c_str());
    cJSON_AddStringToObject(config, "autosave file", g.autosaveFilePath(g.getHomeDir()).utf8Str().c_str());

    AVNavDataCache* cache = avEnsureNavDataCache();
    cJSON* navigation = cJSON_AddObjectToObject(root, "navigation data");
    // Without a cache the three keys are still written, with empty arrays, so a reader of the
    // report can rely on them.
    for (const char* kind : {"apt", "fix", "nav"})
        cJSON_AddItemToObject(navigation, (std::string(kind) + ".dat files").c_str(),
                              pathsToJsonArray(cache ? cache->dataFilePaths(kind) : PathList{}));

    // The printed text is a separate allocation that the tree does not own, hence its own
    // cJSON_free. It is null when printing fails, and then only the flush happens.
    char* text = cJSON_Print(root);
    if (text) {
        std::cout << text << "\n";
        cJSON_free(text);
    }
    std::cout.flush();
}

// ---- Aircraft list ------------------------------------------------------------------------------------

int ShowAircraft::visitDir(const KSPath& dir, int depth)
{
    if (!dir.exists()) {
        KS_LOG(KS_GENERAL, KS_WARN, "visitDir: no such path:" << dir);
        return 0;
    }
    // With _maxDepth 2 the given folder (depth 0) and its direct subfolders (depth 1) are
    // searched, nothing deeper.
    if (depth >= _maxDepth)
        return 0;
    const keelson::Dir folder(dir);
    const PathList files = folder.children(keelson::Dir::FilterFiles, "-set.xml");
    // A folder holding "-set.xml" files counts as an aircraft folder: its files are visited and
    // its subfolders are not entered.
    if (!files.empty()) {
        for (const KSPath& file : files)
            if (int result = visit(file))
                return result;
        return 0;
    }
    for (const KSPath& sub : folder.children(keelson::Dir::FilterDirs | keelson::Dir::FilterNoDots))
        if (int result = visitDir(sub, depth + 1))
            return result;
    return 0;
}

int ShowAircraft::visit(const KSPath& path)
{
    KSPropertyNode_ptr root = new KSPropertyNode();
    try {
        readProperties(path, root.get());
    } catch (const ks_exception&) {
        // An unreadable file is left out, and the 0 lets the walk go on to the next one.
        return 0;
    }
    std::string name = path.file();
    const std::string suffix = "-set.xml";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    std::string line = "   " + name;

    // A file without a "sim" node or a status keeps level 0, so it is listed only when the minimum
    // is 0.
    int level = 0;
    if (const KSPropertyNode* sim = root->getNode("sim")) {
        if (sim->hasValue("status"))
            level = aircraftStatusLevel(sim->getStringValue("status", ""));
        if (const KSPropertyNode* description = sim->getNode("description")) {
            // Names of up to 27 characters (30 with the indent) are padded to column 32; longer
            // ones put the description on the next line, in the same column.
            if (line.size() <= 30)
                line.resize(32, ' ');
            else
                line += "\n" + std::string(32, ' ');
            line += description->getStringValue();
        }
    }
    if (level >= _minStatus)
        _lines.push_back(line);
    return 0;
}

// Lines from several folders are gathered before sorting, so the list is ordered as a whole. They
// add up over calls, so each report needs a fresh object.
void ShowAircraft::show(const PathList& dirs)
{
    for (const KSPath& dir : dirs)
        visitDir(dir, 0);
    ksRequestConsole();
    std::sort(_lines.begin(), _lines.end());
    std::cout << "Available aircraft:\n";
    for (const std::string& line : _lines)
        std::cout << line << "\n";
    std::cout.flush();
}

void showAvailableAircraft(const PathList& dirs)
{
    // The default "all" maps to level 0, which lets every readable aircraft file through.
    ShowAircraft lister(aircraftStatusLevel(avGetString("/sim/aircraft-min-status", "all")));
    lister.show(dirs);
    avWaitForKeyIfInteractive();
}
