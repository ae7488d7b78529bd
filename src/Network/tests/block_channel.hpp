#pragma once
// A byte channel in memory for the protocols' tests: records every write (or refuses them),
// hands out one queued block per read, counts the opens and the reads.

#include "keelson/io/iochannel.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace avtest {

class BlockChannel : public KSIOChannel
{
public:
    explicit BlockChannel(Type type = ksSocketType) : KSIOChannel(type) {}
    bool open(int d) override
    {
        ++opens;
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
    int read(char* b, int n) override
    {
        ++reads;
        if (blocks.empty())
            return 0;
        const std::string block = blocks.front();
        blocks.pop_front();
        const int copy = std::min(int(block.size()), n);
        std::memcpy(b, block.data(), size_t(copy));
        return copy;
    }
    std::vector<std::string> writes;
    std::deque<std::string> blocks;
    int opens = 0;
    int reads = 0;
    bool failWrites = false;
};

} // namespace avtest
