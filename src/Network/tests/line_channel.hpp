#pragma once
// A line channel in memory for the sentence protocols' tests.

#include "src/Network/tests/block_channel.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace avtest {

// The block channel that also hands out one queued line per line read; each failure queued
// is a failed read that leaves the buffer untouched.
class LineChannel : public BlockChannel
{
public:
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
    std::deque<std::string> lines;
    int failures = 0;
};

} // namespace avtest
