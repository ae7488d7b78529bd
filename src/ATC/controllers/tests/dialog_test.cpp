// The ATC dialogs over the GUI manager with the simulator's own dialog files: the reply
// buttons, the nearby airports and an airport's frequencies, and the commands that drive them.

#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include "src/Airports/apt_loader.hpp"
#include "src/GUI/new_gui.hpp"
#include "src/Main/scene_services.hpp"

#include "keelson/platform/process.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace {

using namespace atctest;

// Exercises the ATC dialogs through a real NewGUI that has loaded three dialog files from the
// source data, and checks the property trees the dialog code fills in. A test puts airports into
// the cache or entries into the AVATCDialog singleton, then drives it by named commands and by
// update(). The results are read back as button legends, bindings and labels, from the set of open
// dialogs, and from popup messages caught by a GUI hook. The frequency tests call update() once
// before their first command, because that is when the dialog object finds the GUI.
std::string text(const KSPropertyNode* node, const char* path) { return node->getStringValue(path); }

// Records popup messages so that a test can compare their wording and order. The other calls
// answer nullopt, which leaves them to the GUI itself, so dialogs still open and close for real
// while the hook is installed.
class Popups : public AVGuiHook
{
public:
    std::vector<std::string> texts;
    std::optional<bool> newDialog(const KSPropertyNode*) override { return std::nullopt; }
    std::optional<bool> showDialog(const std::string&) override { return std::nullopt; }
    std::optional<bool> closeDialog(const std::string&) override { return std::nullopt; }
    std::optional<bool> updateDialog(const std::string&, const std::string&, bool) override { return std::nullopt; }
    std::optional<bool> redrawGui() override { return std::nullopt; }
    std::optional<bool> syncPauseMessage() override { return std::nullopt; }
    std::optional<bool> popupMessage(const std::string& text) override
    {
        texts.push_back(text);
        // A value instead of nullopt marks the message as dealt with here.
        return true;
    }
};

class Dialogs : public ATCTest
{
protected:
    // The order matters: the base fixture provides the globals, the dialog singleton is reset, and
    // only then is the GUI registered and given its dialogs. The hook goes in last, so loading the
    // dialogs does not pass through it.
    void SetUp() override
    {
        ATCTest::SetUp();
        // The dialog object is a singleton that outlives a test, so entries or a shown state from
        // an earlier test would otherwise leak into this one.
        AVATCDialog::shutdown();
        gui = new NewGUI;
        globals->getSubsystemMgr()->add("gui", gui.get(), KSSubsystemMgr::INIT, 0.0);
        for (const char* name : {"atc-dialog", "atc-freq-search", "atc-freq-display"}) {
            KSPropertyNode_ptr d(new KSPropertyNode);
            readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/dialogs" / (std::string(name) + ".xml"), d.get());
            gui->newDialog(d.get());
        }
        // The GUI side keeps only the address of this member, so TearDown must clear it before the
        // fixture is destroyed.
        avSetGuiHook(&popups);
    }
    // Undoes SetUp in reverse: the hook first, then the dialog singleton while its GUI still
    // exists, then the GUI, and the base fixture last.
    void TearDown() override
    {
        avSetGuiHook(nullptr);
        AVATCDialog::shutdown();
        globals->getSubsystemMgr()->remove("gui");
        gui.reset();
        ATCTest::TearDown();
    }
    // Returns a bare pointer into the dialog's property tree. It stays usable only while the GUI
    // holds that tree, so a test that registers a new dialog under the same name must look its
    // nodes up again.
    KSPropertyNode* named(const char* dialog, const char* name)
    {
        return AVATCDialog::findNamedNode(gui->getDialogProperties(dialog).get(), name);
    }
    bool isOpen(const char* dialog) const { return gui->openDialogs().count(dialog) > 0; }
    // Executes a command the way a menu or button binding would and returns whether it succeeded.
    // An empty icao is not written at all, so the command sees an argument node without that child
    // and falls back on its own default.
    static bool run(const std::string& command, const std::string& icao = "")
    {
        KSPropertyNode_ptr arg(new KSPropertyNode);
        if (!icao.empty())
            arg->setStringValue("icao", icao);
        return KSCommandMgr::instance()->execute(command, arg.get(), nullptr);
    }
    /// An airport with stations of the frequencies (kHz; the first ground, the others
    /// tower) at `lon`, `lat`, in the cache's spatial index.
    void airportWith(const std::string& ident, double lon, double lat, const std::vector<int>& khz)
    {
        const KSGeod pos = KSGeod::fromDeg(lon, lat);
        const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, ident, ident + " Field", pos);
        // The index also ends up in the station name: for EHAA with {121700, 118025} this gives
        // ground "EHAA 0" on 121.700 MHz and tower "EHAA 1" on 118.025 MHz. An empty list leaves
        // an airport without stations, which the search and the display must both cope with.
        for (size_t i = 0; i < khz.size(); ++i)
            cache->insertCommStation(i ? AVPositioned::TOWER : AVPositioned::GROUND, ident + " " + std::to_string(i),
                                     pos, khz[i], 25, apt);
    }

    KSSharedPtr<NewGUI> gui;
    Popups popups;
};

TEST_F(Dialogs, TwoRepliesMakeTwoButtonsAndTheDialogOpensOnlyWhenAsked)
{
    AVATCDialog* d = AVATCDialog::instance();
    // -1 stands for no reply chosen; an index from 0 upward would pick one.
    EXPECT_EQ(avGetInt("/sim/atc/transmission-num"), -1);
    d->addEntry("EHXX Field-Ground", "Request taxi");
    // Both flags are raised beforehand so that the loop below can show that building the buttons
    // lowers them again. A flag left true would look like a reply already picked.
    avSetBool("/sim/atc/opt[0]", true);
    avSetBool("/sim/atc/opt[1]", true);
    d->update(0.1);
    EXPECT_FALSE(isOpen("atc-dialog")) << "hidden until ATC-dialog runs";
    KSPropertyNode* group = named("atc-dialog", "transmission-choice");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getChildren("button").size(), 2u);
    struct Button {
        const char* legend;
        int keynum;
        bool isDefault;
    } const want[] = {{"1Request taxi", 49, true}, {"2Toggle ground network visibility", 50, false}};
    // Each button has to agree with its index in several places: index 0 has a legend starting
    // with 1, key code 49 (the character '1'), binding value 0 and property opt[0]. A mismatch
    // would make the key or the click choose a different reply from the one shown.
    for (int i = 0; i < 2; ++i) {
        const KSPropertyNode* b = group->getChild("button", i);
        EXPECT_EQ(text(b, "legend"), want[i].legend);
        EXPECT_EQ(b->getIntValue("keynum"), want[i].keynum);
        EXPECT_EQ(b->getBoolValue("default"), want[i].isDefault);
        EXPECT_EQ(b->getIntValue("binding/value"), i);
        EXPECT_EQ(text(b, "binding/command"), "property-assign");
        EXPECT_EQ(text(b, "property"), "/sim/atc/opt[" + std::to_string(i) + "]");
        EXPECT_EQ(b->getChild("enabled"), nullptr);
        EXPECT_FALSE(avGetBool("/sim/atc/opt[" + std::to_string(i) + "]"));
    }

    // The command flips between shown and hidden, and the change takes effect at the next
    // update(), hence the pair of calls here and again at the end.
    ASSERT_TRUE(run("ATC-dialog"));
    d->update(0.1);
    EXPECT_TRUE(isOpen("atc-dialog"));
    // An unchanged offer is not rebuilt: the open dialog stays the same object.
    AVDialog* open = gui->getDialog("atc-dialog");
    d->update(0.1);
    EXPECT_EQ(gui->getDialog("atc-dialog"), open);

    d->removeEntry("EHXX Field-Ground");
    d->update(0.1);
    // The group pointer from before is still good because replies are replaced inside the same
    // node. Removing the only entry also takes away the ground network button, which is offered
    // only beside an entry.
    EXPECT_TRUE(group->getChildren("button").empty());
    EXPECT_TRUE(isOpen("atc-dialog")) << "still shown, now without replies";
    ASSERT_TRUE(run("ATC-dialog"));
    d->update(0.1);
    EXPECT_FALSE(isOpen("atc-dialog"));
}

// 118.03 lies nearest to the 25 kHz channel 118.025, and without its third decimal that reads
// 118.02; 121.78 goes to 121.775 and reads 121.77 in the same way. 23.66 is no multiple of 25 kHz,
// yet stays 23.66 instead of moving to 23.65. The last two cases check that large and negative
// values still get two decimals.
TEST_F(Dialogs, FrequencyTextsDropTheThirdDecimalOfA25KilohertzChannel)
{
    const struct {
        double mhz;
        const char* text;
    } cases[] = {{118.1, "118.10"}, {126.125, "126.12"}, {118.03, "118.02"}, {121.78, "121.77"},
                 {121.90, "121.90"}, {23.66, "23.66"}, {1000.0, "1000.00"}, {-121.9, "-121.90"}};
    for (const auto& c : cases)
        EXPECT_EQ(AVATCDialog::frequencyText(c.mhz), c.text) << c.mhz;
}

TEST_F(Dialogs, TheFrequencyListOfAnAirportAndItsPopups)
{
    airportWith("EHAA", 4.75, 52.3, {121700, 118025});
    airportWith("EHBB", 5.0, 52.3, {});
    AVATCDialog::instance()->update(0);  // finds the GUI

    // The ident is given in lower case on purpose: the lookup must still find EHAA, and the title
    // must show the ident in capitals.
    ASSERT_TRUE(run("ATC-freq-display", "ehaa"));
    EXPECT_TRUE(isOpen("atc-freq-display"));
    KSPropertyNode_ptr dlg = gui->getDialogProperties("atc-freq-display");
        EXPECT_EQ(text(dlg.get(), "text/label"), "EHAA Frequencies");
    KSPropertyNode* list = named("atc-freq-display", "frequency-list");
    ASSERT_EQ(list->getChildren("group").size(), 2u);
        EXPECT_EQ(text(list->getChild("group", 0), "text[0]/label"), "EHAA 0");
        EXPECT_EQ(text(list->getChild("group", 0), "text[1]/label"), "121.70");
        // Both buttons of a row carry the same two-decimal text as the label, so 118025 kHz is
        // passed on as 118.02.
        EXPECT_EQ(text(list->getChild("group", 1), "button[0]/binding/value"), "118.02");
        EXPECT_EQ(text(list->getChild("group", 1), "button[1]/binding/value"), "118.02");
    EXPECT_TRUE(popups.texts.empty());

    // From the menu: the airport of /sim/atc/freq-airport.
    gui->closeDialog("atc-freq-display");
    avSetString("/sim/atc/freq-airport", "EHAA");
    ASSERT_TRUE(run("ATC-freq-display"));
    EXPECT_TRUE(isOpen("atc-freq-display"));

    gui->closeDialog("atc-freq-display");
    // With the property emptied, the last round of the loop has neither an argument nor a default
    // ident. That is why its message has two spaces after "Airport".
    avSetString("/sim/atc/freq-airport", "");
    for (const char* icao : {"xxxx", "EHBB", ""})
        ASSERT_TRUE(run("ATC-freq-display", icao));
    // All three commands report success although no dialog opens; the user learns of the failure
    // from the popup alone. The ident in the first message appears as typed, not in capitals.
    EXPECT_FALSE(isOpen("atc-freq-display"));
    EXPECT_EQ(popups.texts, (std::vector<std::string>{"Airport xxxx not found in database.",
                                                      "No frequencies found for airport EHBB",
                                                      "Airport  not found in database."}));
}

TEST_F(Dialogs, NearbySearchOffersTheSixNearestAirportsWithFrequencies)
{
    // Eight airports with frequencies east of the user, 5 nm apart, and one nearer without.
    for (int i = 0; i < 8; ++i)
        airportWith("EHA" + std::to_string(i), 4.75 + 0.0763 * (8 - i), 52.3, {121700});
    // At 0.01 degrees from the user this is the closest airport, so it would take the first button
    // if airports without stations were not left out.
    airportWith("EHNO", 4.76, 52.3, {});
    airportWith("EHFAR", 6.5, 52.3, {121700});  // beyond 50 nm
    avSetDouble("/position/latitude-deg", 52.3);
    avSetDouble("/position/longitude-deg", 4.75);
    AVATCDialog::instance()->update(0);

    ASSERT_TRUE(run("ATC-freq-search"));
    EXPECT_TRUE(isOpen("atc-freq-search"));
    KSPropertyNode* buttons = named("atc-freq-search", "quick-buttons");
    ASSERT_EQ(buttons->getChildren("button").size(), 6u);
    // EHA7 is one step of 0.0763 degrees away and EHA0 eight steps, so the buttons must run EHA7,
    // EHA6 and on to EHA2, with EHA1 and EHA0 cut off by the limit of six. The airports were
    // inserted farthest first, so insertion order cannot pass for distance order.
    for (int i = 0; i < 6; ++i) {
        const std::string ident = "EHA" + std::to_string(7 - i);
        EXPECT_EQ(text(buttons->getChild("button", i), "legend"), ident);
        EXPECT_EQ(text(buttons->getChild("button", i), "binding[0]/icao"), ident);
        EXPECT_EQ(text(buttons->getChild("button", i), "binding[0]/command"), "ATC-freq-display");
    }
    EXPECT_FALSE(named("atc-freq-search", "no-atc-in-range")->getBoolValue("visible"));

    // Far from all the airports, a second search must clear the six old buttons and show the
    // notice instead. The same group pointer is read again, so leftovers would be seen.
    avSetDouble("/position/latitude-deg", -40);
    ASSERT_TRUE(run("ATC-freq-search"));
    EXPECT_TRUE(buttons->getChildren("button").empty());
    EXPECT_TRUE(named("atc-freq-search", "no-atc-in-range")->getBoolValue("visible"));
}

// The shipped airports round CYVR, staged by staged_frequencies.py beside this test: CYVR's
// stations are the rows of the OurAirports frequency file the converter keeps (the 23.66 MHz
// tower row among them), and the nearby search offers the airports GeodSolve ranks nearest.
TEST_F(Dialogs, TheShippedDataAtCYVRMatchesItsSourcesAndGeodSolve)
{
    const double lat = 49.1939, lon = -123.1844;
    const KSPath staged = tmp->path() / "staged-apt.dat";
    std::string said;
    // The script writes the staged airport file and prints the expected values, which arrive in
    // said. That output is also attached to the failure message, since a script error could not be
    // understood without it.
    ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", KS_TEST_DIR "/staged_frequencies.py",
                                             VANESIM_SOURCE_DATA_DIR, KS_TEST_DIR "/../../../../tools/sources/ourairports",
                                             staged.utf8Str(), std::to_string(lat), std::to_string(lon), "CYVR"},
                                            &said),
              0)
        << said;
    std::vector<std::pair<int, int>> sourceStations;
    std::vector<std::string> ranked;
    std::istringstream lines(said);
    // The output is read word by word: "station" is followed by a code and a frequency in kHz,
    // "near" by an ident and a distance. Other words are passed over. The distance is read only to
    // move past it, as the order of the lines is the ranking.
    for (std::string word; lines >> word;) {
        if (word == "station") {
            int code = 0, khz = 0;
            lines >> code >> khz;
            sourceStations.emplace_back(code, khz);
        } else if (word == "near") {
            std::string ident;
            double metres = 0;
            lines >> ident >> metres;
            ranked.push_back(ident);
        }
    }
    ASSERT_EQ(ranked.size(), 6u) << said;
    {
        // Reading only collects the airports; storeAirports() puts them into the cache, so it must
        // come before the lookups below.
        aerovane::APTLoader loader;
        loader.readDataFile(staged, 0, 1);
        loader.storeAirports();
    }

    // The airport file's row codes as the cache's station types.
    const auto typeOfCode = [](int code) {
        switch (code) {
        case 1050: return AVPositioned::ATIS;
        case 1051: return AVPositioned::UNICOM;
        case 1052: return AVPositioned::CLEARANCE;
        case 1053: return AVPositioned::GROUND;
        case 1054: return AVPositioned::TOWER;
        default: return AVPositioned::APPROACH_DEPARTURE;
        }
    };
    std::vector<std::pair<int, int>> want, have;
    for (const auto& [code, khz] : sourceStations)
        want.emplace_back(int(typeOfCode(code)), khz);
    KSSharedPtr<AVAirport> cyvr = AVAirport::findByIdent("CYVR");
    ASSERT_TRUE(cyvr);
    const auto stations = cyvr->commStations();
    for (const auto& s : stations)
        have.emplace_back(int(s->type()), s->freqKHz());
    // Neither side promises an order of stations, so both are sorted and compared as whole lists.
    // Duplicates count too, which a comparison of sets would miss.
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have, want);
    EXPECT_EQ(want.size(), 7u) << "the RCO row has no station kind; the rest are kept";

    avSetDouble("/position/latitude-deg", lat);
    avSetDouble("/position/longitude-deg", lon);
    AVATCDialog::instance()->update(0);
    ASSERT_TRUE(run("ATC-freq-search"));
    KSPropertyNode* buttons = named("atc-freq-search", "quick-buttons");
    std::vector<std::string> offered;
    for (const KSPropertyNode_ptr& b : buttons->getChildren("button"))
        offered.push_back(b->getStringValue("legend"));
    // Not sorted, unlike the stations: here the order is what is being tested, nearest first.
    EXPECT_EQ(offered, ranked);

    // Its frequency list: one group per station, 126.125 read as 126.12.
    ASSERT_TRUE(run("ATC-freq-display", "cyvr"));
    KSPropertyNode_ptr dlg = gui->getDialogProperties("atc-freq-display");
    EXPECT_EQ(text(dlg.get(), "text/label"), "CYVR Frequencies");
    KSPropertyNode* list = named("atc-freq-display", "frequency-list");
    ASSERT_EQ(list->getChildren("group").size(), stations.size());
    std::vector<std::string> shown;
    for (const KSPropertyNode_ptr& g : list->getChildren("group"))
        shown.push_back(g->getStringValue("text[1]/label"));
    std::sort(shown.begin(), shown.end());
    // The labels are sorted as text, which puts 23.66 after 128.60 because '2' follows '1'.
    EXPECT_EQ(shown, (std::vector<std::string>{"118.70", "121.40", "121.70", "124.60", "126.12", "128.60", "23.66"}));
    EXPECT_TRUE(popups.texts.empty());
}

TEST_F(Dialogs, ADialogWithoutItsNamedNodesIsLeftUnfilled)
{
    KSPropertyNode_ptr bare(new KSPropertyNode);
    bare->setStringValue("name", "atc-dialog");
    // The bare definition takes the place of the loaded one of the same name, so the dialog has no
    // group for the replies.
    gui->newDialog(bare.get());
    AVATCDialog::instance()->addEntry("X", "Hello");
    AVATCDialog::instance()->toggleHidden();
    AVATCDialog::instance()->update(0);
    // The missing group must not stop the dialog from opening, nor may the replies end up directly
    // under its root.
    EXPECT_TRUE(isOpen("atc-dialog"));
    EXPECT_EQ(gui->getDialogProperties("atc-dialog")->getChild("button"), nullptr);
}

// The deepest match in an earlier child wins over later children and the node itself.
TEST(FindNamedNode, LooksIntoEarlierChildrenFirst)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    root->setStringValue("name", "x");
    root->setStringValue("a/b/name", "x");
    root->setStringValue("c/name", "x");
    EXPECT_EQ(AVATCDialog::findNamedNode(root.get(), "x"), root->getNode("a/b"));
    // A name that occurs nowhere gives a null pointer, so callers have to check before they use
    // the result.
    EXPECT_EQ(AVATCDialog::findNamedNode(root.get(), "y"), nullptr);
}

} // namespace
