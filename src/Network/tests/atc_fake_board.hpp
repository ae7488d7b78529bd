#pragma once
// Two scripted cockpit boards for the board protocol's tests: the test sets the input
// images and what each lock, read, write and close answers; every call is counted and the
// written images are kept.

#include "src/Network/atc_driver.hpp"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace avtest {

class FakeBoards : public AVATCDevice
{
public:
    struct Board {
        uint8_t analogIn[kATCAnalogInBytes] = {};
        uint8_t radioSwitches[kATCRadioSwitchBytes] = {};
        uint8_t switches[kATCSwitchBytes] = {};
        bool deliverImages = true;  // false: every read comes back short
        int lockAnswer = 1;
        int locks = 0;
        int releases = 0;
        int reads = 0;
        std::map<AVATCImage, std::vector<uint8_t>> written;

        /// Sets analog sample `channel` as the driver delivers it (high byte first).
        void sample(int channel, int reading)
        {
            analogIn[2 * channel] = uint8_t(reading >> 8);
            analogIn[2 * channel + 1] = uint8_t(reading & 0xFF);
        }
    };

    bool open(std::string& error) override
    {
        ++opens;
        if (!openError.empty())
            error = openError;
        return openError.empty();
    }
    bool close(std::string& error) override
    {
        ++closes;
        if (!closeError.empty())
            error = closeError;
        return closeError.empty();
    }
    int lock(int board) override
    {
        ++boards[board].locks;
        return boards[board].lockAnswer;
    }
    int release(int board) override
    {
        ++boards[board].releases;
        return 1;
    }
    bool readImage(int board, AVATCImage image, uint8_t* bytes, int size) override
    {
        Board& b = boards[board];
        ++b.reads;
        if (!b.deliverImages)
            return false;
        const uint8_t* from = image == AVATCImage::analogIn ? b.analogIn
                              : image == AVATCImage::radioSwitches ? b.radioSwitches
                                                                   : b.switches;
        std::memcpy(bytes, from, size_t(size));
        return true;
    }
    bool writeImage(int board, AVATCImage image, const uint8_t* bytes, int size) override
    {
        boards[board].written[image].assign(bytes, bytes + size);
        return true;
    }

    Board boards[2];
    std::string openError;
    std::string closeError;
    int opens = 0;
    int closes = 0;
};

} // namespace avtest
