#pragma once
// AVAV400Sim: the AV400 records of a GPS simulator input (see av400.hpp for the frame).
// Each update, whatever the direction, sends the frame of a b c d e f h i j k l r w records
// (position, altitude, velocity components, vertical speed, selected radial, fuel, UTC date
// and time, pressure altitude) and then reads the records the unit sends back: "i" the
// course deviation, "k" the TO/FROM flags. At most kMaxLinesPerUpdate lines are read in
// one update, so a channel that never runs dry (a file read over and over) cannot hold the
// main loop; unknown records are ignored (debug line).
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/av400.hpp"

class AVAV400Sim : public AVAV400Records
{
public:
    /// Sends the frame, then applies the records waiting; false when the write fails.
    bool process() override;
    /// The frame of the output records; always true.
    bool build_message() override;
    /// The record in the received text; always true.
    bool parse_message() override;
};
