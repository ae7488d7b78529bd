#pragma once
// A line channel in memory for the sentence protocols' tests.

#include "keelson/io/iochannel.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace avtest {

// A channel in memory: records every write (or refuses them all), hands out one queued line per line read;
// a queued count below 0 is returned as a failed read that leaves the buffer untouched.
class LineChannel : public KSIOChannel
{
public:
    LineChannel() : KSIOChannel(ksSocketType) {}
    bool open(int d) override
    {
        set_dir(d);
        return true;
    }
    bool close() override { return true; }
    int write(const char* b, int n) override
    {
        if (failWrites)
            return 0;
        writes.emplace_back(b, size_t(n));
        return n;
    }
    int readline(char* b, int n) override
    {
        if (failures > 0) {
            --failures;
            return -1;
        }
        if (lines.empty())
            return 0;
        std::string line = lines.front();
        lines.pop_front();
        const int copy = std::min(int(line.size()), n - 1);
        std::memcpy(b, line.data(), size_t(copy));
        b[copy] = 0;
        return copy;
    }
    std::vector<std::string> writes;
    std::deque<std::string> lines;
    int failures = 0;
    bool failWrites = false;
};

} // namespace avtest
