#pragma once
// The ATC dialog as the controllers see it: the replies offered to the user for the own
// aircraft. The controllers offer one message at a time (addEntry) and withdraw the offers
// once the user picked one (removeEntry); the offers stay readable for whoever shows them.
//
// Threads: main thread only.

#include <string>
#include <vector>

class AVATCDialog
{
public:
    static AVATCDialog* instance();

    /// Offers `text` as the reply for the station; the offers become the text and the entry
    /// that toggles the ground network's drawing.
    void addEntry(const std::string& station, const std::string& text);
    /// Withdraws the offers of the station.
    void removeEntry(const std::string& station);

    const std::vector<std::string>& entries() const { return _entries; }
    const std::string& station() const { return _station; }
    /// How often each was called, for those who watch the exchange.
    int addCount() const { return _adds; }
    int removeCount() const { return _removes; }
    void reset();

private:
    std::string _station;
    std::vector<std::string> _entries;
    int _adds = 0, _removes = 0;
};
