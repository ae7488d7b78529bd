#pragma once
// The user's side of ATC in the GUI: one process-wide dialog state and three dialogs.
// "atc-dialog" lists the replies the user can give to the controller in charge of the own
// aircraft (the controllers offer one message at a time with addEntry and withdraw it with
// removeEntry once the user picked it); "atc-freq-search" lists the nearest airports with
// radio frequencies and "atc-freq-display" the frequencies of one airport. The dialogs'
// layouts are data files (gui/dialogs); this class fills their named nodes and opens and
// closes them through the GUI manager. "atc-dialog" is rebuilt only when its offers or its
// hidden flag change, so an open dialog keeps its place and focus between ATC updates.
//
// Commands: "ATC-dialog" (toggles whether the reply dialog is shown), "ATC-freq-search",
// "ATC-freq-display" (argument "icao"; else /sim/atc/freq-airport).
//
// Threads: main thread only. Without a GUI, or with a GUI lacking a dialog or one of its
// named nodes, the fill is skipped (logged once per dialog) and nothing else happens.

#include "src/Airports/airport.hpp"

#include "keelson/props/props.hpp"

#include <string>
#include <vector>

class NewGUI;

class AVATCDialog
{
public:
    /// The dialog state, made (and its commands registered) on first use.
    static AVATCDialog* instance();
    /// Removes the commands and forgets the state; the next use makes a fresh one.
    static void shutdown();
    /// Whether a state exists (the commands are registered).
    static bool exists();

    /// Offers `text` as the reply for the station; the offers become the text and the entry
    /// that toggles the ground network's drawing.
    void addEntry(const std::string& station, const std::string& text);
    /// Withdraws the offers of the station (of any station for an empty one).
    void removeEntry(const std::string& station);

    /// Rebuilds "atc-dialog" when its offers or the hidden flag changed, then shows it or
    /// closes it.
    void update(double dt);
    /// Fills and opens "atc-freq-search" for the user's position.
    void frequencySearch();
    /// Fills and opens "atc-freq-display" for the airport; pop-ups for an unknown airport
    /// or one without frequencies.
    void frequencyDisplay(const std::string& icao);

    bool hidden() const { return _hidden; }
    void toggleHidden() { _hidden = !_hidden; }

    const std::vector<std::string>& entries() const { return _options; }
    const std::string& station() const { return _station; }
    /// How often each was called, for those who watch the exchange.
    int addCount() const { return _adds; }
    int removeCount() const { return _removes; }
    void reset();

    /// The first node named `name` (its child "name") in a depth-first walk that looks into
    /// each child's subtree before the node itself; null when none.
    static KSPropertyNode* findNamedNode(KSPropertyNode* node, const std::string& name);
    /// A frequency as the frequency dialog shows it: "%.2f", a 25-kHz channel's third
    /// decimal dropped (126.125 reads 126.12, 118.025 reads 118.02).
    static std::string frequencyText(double mhz);

    /// Airports, heliports and seaports with at least one radio frequency.
    class AirportsWithATC : public AVAirport::AirportFilter
    {
    public:
        AVPositioned::Type maxType() const override { return AVPositioned::SEAPORT; }
        bool passAirport(AVAirport* airport) const override;
    };
    /// The airports "ATC-freq-search" offers at `pos`: within 50 nm, nearest first, at most six.
    static std::vector<KSSharedPtr<AVAirport>> airportsNear(const KSGeod& pos);

private:
    AVATCDialog() = default;
    void init();
    NewGUI* lookUpGui();

    NewGUI* _gui = nullptr;
    bool _hidden = true;
    std::vector<std::string> _options;
    std::string _station;
    int _adds = 0, _removes = 0;

    // What "atc-dialog" was last built with; a rebuild only when either changes.
    bool _built = false;
    bool _shownHidden = true;
    std::vector<std::string> _shownOptions;
};
