/*
 * Looks up the default aircraft and start airport in the data folder's defaults.xml, and searches
 * the Aircraft folder for that aircraft's set file. Both lookups go through defaultsValue(), which
 * reads the file afresh on each call and falls back to empty text when it cannot be read. The
 * locator does all its work in its constructor.
 */
#include "src/Launcher/catalogue.hpp"

#include "src/Launcher/launch_config.hpp"

#include "src/Main/aircraft.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/debug/exception.hpp"

#include <QFileInfo>
#include <QSettings>

namespace {

// One value of defaults.xml, read on its own: the launcher runs before the options change
// the tree's copy.
std::string defaultsValue(const char* path, const char* fallback)
{
    if (!theGlobalState)
        return fallback;
    KSPropertyNode_ptr root = new KSPropertyNode;
    // Failures may arrive as either of two exception types; both are logged and end in the
    // fallback.
    try {
        readProperties(theGlobalState->getDataRoot() / "defaults.xml", root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: defaults.xml: " << e.getFormattedMessage());
        return fallback;
    } catch (const std::string& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: defaults.xml: " << e);
        return fallback;
    }
    return root->getStringValue(path, fallback);
}

class SetFileFinder : public AircraftDirVistorBase
{
public:
    explicit SetFileFinder(std::string wanted) : AircraftDirVistorBase(2), _wanted(std::move(wanted) + "-set.xml") {}
    int visit(const KSPath& file) override
    {
        // The whole file name must match: "petrel" finds only "petrel-set.xml".
        if (file.file() != _wanted)
            return 0;
        found = file;
        return 1;
    }
    KSPath found;

private:
    std::string _wanted;
};

} // namespace

namespace aerovane {

DefaultAircraftLocator::DefaultAircraftLocator()
{
    const std::string name = defaultsValue("sim/aircraft", "");
    _name = QString::fromStdString(name);
    // The name stays set even when no set file is found; _found is then left empty.
    if (name.empty() || !theGlobalState)
        return;
    SetFileFinder finder(name);
    if (finder.visitDir(theGlobalState->getDataRoot() / "Aircraft", 0) == 1)
        _found = QString::fromStdString(finder.found.utf8Str());
}

QString defaultStartAirportIdent() { return QString::fromStdString(defaultsValue("sim/presets/airport-id", "")); }

} // namespace aerovane
