/*
 * Keeps the state of the ATC dialog and fills three GUI dialogs from templates in their property
 * trees: the transmission choices, the nearby airports and the frequencies of one airport. One
 * instance, made on first use, registers three commands that lead back to it. update() rebuilds
 * the choices only when the options or the hidden flag differ from what was last shown. It also
 * looks up the GUI, and until it has found one the search and the frequency list do nothing. Which
 * airports have stations is remembered outside the instance and forgotten at init() and
 * shutdown().
 */
#include "src/ATC/controllers/atc_dialog.hpp"

#include "src/GUI/new_gui.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/notices.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

constexpr const char* kDialogCommand = "ATC-dialog";
constexpr const char* kSearchCommand = "ATC-freq-search";
constexpr const char* kDisplayCommand = "ATC-freq-display";
constexpr double kSearchRangeNm = 50;
// With more airports in range than this, only the nearest get a button.
constexpr size_t kMaxQuickButtons = 6;

std::unique_ptr<AVATCDialog>& theDialog()
{
    static std::unique_ptr<AVATCDialog> dialog;
    return dialog;
}

bool dialogCommand(const KSPropertyNode*, KSPropertyNode*)
{
    AVATCDialog::instance()->toggleHidden();
    return true;
}

bool searchCommand(const KSPropertyNode*, KSPropertyNode*)
{
    AVATCDialog::instance()->frequencySearch();
    return true;
}

bool displayCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    // The command may come without an argument node. The airport then comes from the property, and
    // if that is empty too the display reports an airport not found.
    std::string icao = arg ? arg->getStringValue("icao", "") : "";
    if (icao.empty())
        icao = avGetString("/sim/atc/freq-airport");
    AVATCDialog::instance()->frequencyDisplay(icao);
    return true;
}

/// The node's children of `name` go; a fresh child `name`[index] takes a copy of `templ`
/// without its "enabled" children.
KSPropertyNode* childFromTemplate(KSPropertyNode* parent, const char* name, int index, const char* templ)
{
    // The callers remove the old children first. Otherwise values of an earlier fill that the
    // template lacks would stay on the node.
    KSPropertyNode* node = parent->getChild(name, index, true);
    copyProperties(parent->getChild(templ, 0, true), node);
    // The template's own "enabled" condition must not decide about the copies.
    node->removeChildren("enabled");
    return node;
}

/// The named node of a dialog, or null (logged) when the dialog's file lacks it.
KSPropertyNode* namedNodeOf(KSPropertyNode* dlg, const char* dialog, const char* name)
{
    KSPropertyNode* node = AVATCDialog::findNamedNode(dlg, name);
    if (!node)
        KS_LOG(KS_ATC, KS_WARN, "dialog " << dialog << " has no node named " << name << "; not filled");
    return node;
}

// Whether an airport has stations is asked again at every search of the same area: the
// answers are kept for the dialog state's life and the same cache (its rows change only when
// it is built anew, which a reset follows).
NavDataCache*& stationsAnswered()
{
    static NavDataCache* cache = nullptr;
    return cache;
}
std::unordered_map<PositionedID, bool>& airportHasStations()
{
    static std::unordered_map<PositionedID, bool> answers;
    return answers;
}
void forgetStations()
{
    stationsAnswered() = nullptr;
    airportHasStations().clear();
}

} // namespace

AVATCDialog* AVATCDialog::instance()
{
    std::unique_ptr<AVATCDialog>& d = theDialog();
    if (!d) {
        d.reset(new AVATCDialog);
        d->init();
    }
    return d.get();
}

// Unlike instance(), this doesn't create the dialog.
bool AVATCDialog::exists() { return theDialog() != nullptr; }

void AVATCDialog::init()
{
    forgetStations();
    KSCommandMgr* commands = KSCommandMgr::instance();
    // A name a script took first stays the script's.
    for (auto [name, fn] : {std::pair{kDialogCommand, &dialogCommand}, std::pair{kSearchCommand, &searchCommand},
                            std::pair{kDisplayCommand, &displayCommand}}) {
        // Caught for each name separately, so that one name already taken doesn't keep the other
        // commands from being added.
        try {
            commands->addCommand(name, fn);
        } catch (const std::exception& e) {
            KS_LOG(KS_ATC, KS_ALERT, e.what());
        }
    }
    avSetInt("/sim/atc/transmission-num", -1);
}

void AVATCDialog::shutdown()
{
    if (!theDialog())
        return;
    KSCommandMgr* commands = KSCommandMgr::instance();
    // The commands go before the object: each calls instance(), which would make a new dialog
    // after the shutdown.
    for (const char* name : {kDialogCommand, kSearchCommand, kDisplayCommand})
        commands->removeCommand(name);
    theDialog().reset();
    forgetStations();
}

void AVATCDialog::addEntry(const std::string& station, const std::string& text)
{
    ++_adds;
    _station = station;
    // A new entry replaces the one before, so there are at most two options: the given text and
    // the ground network switch.
    _options = {text, "Toggle ground network visibility"};
}

void AVATCDialog::removeEntry(const std::string& station)
{
    ++_removes;
    // An entry is cleared only by its own station or by an empty name. The removal is counted
    // either way.
    if (station == _station || station.empty())
        _options.clear();
}

void AVATCDialog::reset()
{
    // What was last shown is left alone, so the next update() sees the difference and rebuilds the
    // dialog.
    _station.clear();
    _options.clear();
    _adds = _removes = 0;
}

NewGUI* AVATCDialog::lookUpGui()
{
    // The factory's "gui" is always the GUI manager.
    _gui = theGlobalState ? static_cast<NewGUI*>(theGlobalState->getSubsystem("gui")) : nullptr;
    return _gui;
}

KSPropertyNode* AVATCDialog::findNamedNode(KSPropertyNode* node, const std::string& name)
{
    if (!node)
        return nullptr;
    // Children are searched before the node itself, so if a group and a node inside it share a
    // name, the inner one is found.
    for (int i = 0; i < node->nChildren(); ++i)
        if (KSPropertyNode* found = findNamedNode(node->getChild(i), name))
            return found;
    return node->getStringValue("name", "") == name ? node : nullptr;
}

void AVATCDialog::update(double)
{
    NewGUI* gui = lookUpGui();
    if (!gui)
        return;
    if (_built && _shownHidden == _hidden && _shownOptions == _options)
        return;
    KSPropertyNode_ptr dlg = gui->getDialogProperties("atc-dialog");
    // Nothing is marked as shown yet, so a dialog that isn't there is tried again at the next
    // update.
    if (!dlg)
        return;
    gui->closeDialog("atc-dialog");
    // Recorded before the group is looked for. If the group is missing, the warning comes once per
    // change and not at each update.
    _built = true;
    _shownHidden = _hidden;
    _shownOptions = _options;
    KSPropertyNode* group = namedNodeOf(dlg.get(), "atc-dialog", "transmission-choice");
    if (group) {
        group->removeChildren("button");
        for (size_t i = 0; i < _options.size(); ++i) {
            const std::string path = "/sim/atc/opt[" + std::to_string(i) + "]";
            avSetBool(path, false);
            KSPropertyNode* node = childFromTemplate(group, "button", int(i), "button-template");
            node->setStringValue("property", path);
            // 49 is the character code of "1", so option 0 answers to key 1, the number its legend
            // also starts with.
            node->setIntValue("keynum", int(i) + 49);
            if (i == 0)
                node->setBoolValue("default", true);
            node->setStringValue("legend", std::to_string(i + 1) + _options[i]);
            node->setIntValue("binding/value", int(i));
        }
    }
    if (!_hidden)
        gui->showDialog("atc-dialog");
}

bool AVATCDialog::AirportsWithATC::passAirport(AVAirport* airport) const
{
    NavDataCache*& answered = stationsAnswered();
    std::unordered_map<PositionedID, bool>& hasStations = airportHasStations();
    NavDataCache* cache = NavDataCache::instance();
    // Without a cache the answer is no, but it isn't stored, so the airport is asked about again
    // later.
    if (!cache)
        return false;
    // Answers belong to one cache, and another one in its place makes them all void.
    if (cache != answered) {
        hasStations.clear();
        answered = cache;
    }
    // Inserts and looks up in one step. Only an airport not seen before costs a query of the
    // cache.
    const auto [it, added] = hasStations.try_emplace(airport->guid(), false);
    if (added)
        it->second = !cache->airportItemsOfType(airport->guid(), AVPositioned::GROUND, AVPositioned::UNICOM).empty();
    return it->second;
}

std::vector<KSSharedPtr<AVAirport>> AVATCDialog::airportsNear(const KSGeod& pos)
{
    AirportsWithATC filter;
    // The range search hands its finds over nearest first (by the straight-line distance
    // sortByRange also ranks by), so they are not sorted a second time here.
    const std::vector<KSSharedPtr<AVPositioned>> found = AVPositioned::findWithinRange(pos, kSearchRangeNm, &filter);
    const size_t n = std::min(found.size(), kMaxQuickButtons);
    std::vector<KSSharedPtr<AVAirport>> airports;
    airports.reserve(n);
    for (size_t i = 0; i < n; ++i)
        airports.emplace_back(static_cast<AVAirport*>(found[i].get()));
    return airports;
}

void AVATCDialog::frequencySearch()
{
    if (!_gui)
        return;
    KSPropertyNode_ptr dlg = _gui->getDialogProperties("atc-freq-search");
    if (!dlg)
        return;
    _gui->closeDialog("atc-freq-search");
    const std::vector<KSSharedPtr<AVAirport>> airports =
        airportsNear(theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod());
    if (KSPropertyNode* buttons = namedNodeOf(dlg.get(), "atc-freq-search", "quick-buttons")) {
        // Otherwise a search that finds fewer airports than the last would leave old buttons
        // behind.
        buttons->removeChildren("button");
        for (size_t i = 0; i < airports.size(); ++i) {
            KSPropertyNode* node = childFromTemplate(buttons, "button", int(i), "button-template");
            node->setStringValue("legend", airports[i]->ident());
            node->setStringValue("binding[0]/icao", airports[i]->ident());
        }
    }
    // The note that nothing is in range shows exactly when nothing was found.
    if (KSPropertyNode* none = namedNodeOf(dlg.get(), "atc-freq-search", "no-atc-in-range"))
        none->setBoolValue("visible", airports.empty());
    _gui->showDialog("atc-freq-search");
}

std::string AVATCDialog::frequencyText(double mhz)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", mhz);
    std::string text(buf);
    // In a frequency of three digits before the point, index 5 is the second decimal. Rounding can
    // turn a channel ending in 25 or 75 kHz into 3 or 8 there, so these go back to 2 and 7:
    // "121.98" becomes "121.97".
    if (text.size() > 5) {
        if (text[5] == '3')
            text[5] = '2';
        else if (text[5] == '8')
            text[5] = '7';
    }
    if (text.size() > 7)
        text.resize(7);
    return text;
}

void AVATCDialog::frequencyDisplay(const std::string& icao)
{
    if (!_gui)
        return;
    KSPropertyNode_ptr dlg = _gui->getDialogProperties("atc-freq-display");
    if (!dlg)
        return;
    _gui->closeDialog("atc-freq-display");
    std::string ident = icao;
    // The cast matters because toupper() is undefined for negative values, which a plain char can
    // hold.
    for (char& c : ident)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    KSSharedPtr<AVAirport> airport = ident.empty() ? KSSharedPtr<AVAirport>() : AVAirport::findByIdent(ident);
    if (!airport) {
        // The message repeats the ident as it was given, not in capitals. The frequency dialog,
        // closed above, stays closed.
        mkDialog("Airport " + icao + " not found in database.");
        return;
    }
    dlg->setStringValue("text/label", ident + " Frequencies");
    const std::vector<KSSharedPtr<CommStation>> stations = airport->commStations();
    if (stations.empty()) {
        mkDialog("No frequencies found for airport " + ident);
        return;
    }
    KSPropertyNode* list = namedNodeOf(dlg.get(), "atc-freq-display", "frequency-list");
    if (!list)
        return;
    list->removeChildren("group");
    for (size_t i = 0; i < stations.size(); ++i) {
        KSPropertyNode* node = childFromTemplate(list, "group", int(i), "group-template");
        node->setStringValue("text[0]/label", stations[i]->ident());
        const std::string freq = frequencyText(stations[i]->freqMHz());
        node->setStringValue("text[1]/label", freq);
        // Both buttons of a row get the same text as the label, so what is set is what is shown.
        node->setStringValue("button[0]/binding/value", freq);
        node->setStringValue("button[1]/binding/value", freq);
    }
    _gui->showDialog("atc-freq-display");
}
