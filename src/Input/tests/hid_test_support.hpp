// What the HID tests share: descriptors as hexadecimal text and a reader of such text, and a
// backend of scripted devices that replays report bytes and records what is written.
#pragma once

#include "src/Input/hid_backend.hpp"

#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace avhidtest {

// The text may have spaces between the byte pairs, as the descriptors below do.
inline std::vector<uint8_t> bytes(const std::string& hex) { return keelson::strutils::decodeHex(hex); }

// The layout tests spell out the fields expected from this text, and the random test uses it as a
// seed, so a changed byte alters both.
inline const char* const kBootMouse =
    "05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02"
    " 95 01 75 05 81 01 05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 06 C0 C0";

// Has both an input and an output report, which the layout tests expect to be 8 bytes and 1 byte
// long.
inline const char* const kBootKeyboard =
    "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08"
    " 81 01 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00"
    " 25 65 05 07 19 00 29 65 81 00 C0";

/// What one scripted device reads and what was written to it.
struct ScriptedDevice {
    AVHIDDeviceInfo info;
    // When false, open() returns null and `opened` stays as it is; the device is still enumerated.
    bool opens = true;
    // A failing write returns -1 but is recorded all the same, so a test can see what was
    // attempted.
    bool writesFail = false;
    std::deque<std::vector<uint8_t>> reports;      // read one per call, in order
    std::vector<std::vector<uint8_t>> written;     // output reports
    std::vector<std::vector<uint8_t>> features;    // feature reports
    // Counts successful opens. Closing a handle doesn't lower it.
    int opened = 0;
};

// Installs itself as the HID backend for as long as it lives. Handles point into `devices`, so the
// backend has to outlive every handle it gave out. Destroying it clears the installed backend,
// whichever that is, so tests should keep one at a time.
class ScriptedBackend : public AVHIDBackend
{
public:
    ScriptedBackend() { avSetHIDBackend(this); }
    ~ScriptedBackend() override { avSetHIDBackend(nullptr); }
    // The installed pointer refers to this very object, so a copy would not be the backend in use
    // and its destructor would still clear it.
    ScriptedBackend(const ScriptedBackend&) = delete;
    ScriptedBackend& operator=(const ScriptedBackend&) = delete;

    // The returned reference stays valid while more devices are added, since std::map doesn't move
    // its elements. Adding a path twice reuses the entry but lists it twice in `order`.
    ScriptedDevice& add(const std::string& path, const std::wstring& manufacturer, const std::wstring& product,
                        const std::wstring& serial = L"")
    {
        ScriptedDevice& d = devices[path];
        d.info.path = path;
        d.info.manufacturer = manufacturer;
        d.info.product = product;
        d.info.serialNumber = serial;
        order.push_back(path);
        return d;
    }

    bool init() override
    {
        ++inits;
        return true;
    }
    void exit() override { ++exits; }
    // Follows the order of the add() calls; iterating the map would sort by path instead.
    std::vector<AVHIDDeviceInfo> enumerate() override
    {
        std::vector<AVHIDDeviceInfo> out;
        for (const std::string& path : order)
            out.push_back(devices[path].info);
        return out;
    }
    std::unique_ptr<AVHIDHandle> open(const std::string& path) override
    {
        auto it = devices.find(path);
        if (it == devices.end() || !it->second.opens)
            return nullptr;
        ++it->second.opened;
        // Handles opened on the same path share one device, so they take reports from the same
        // queue and write to the same lists.
        return std::make_unique<Handle>(&it->second);
    }

    std::map<std::string, ScriptedDevice> devices;
    std::vector<std::string> order;
    int inits = 0, exits = 0;

private:
    class Handle : public AVHIDHandle
    {
    public:
        explicit Handle(ScriptedDevice* d) : _d(d) {}
        int read(uint8_t* data, size_t length, int) override
        {
            // An exhausted script reads as 0 bytes, not as an error, and returns at once because
            // the timeout is ignored.
            if (_d->reports.empty())
                return 0;
            std::vector<uint8_t> r = std::move(_d->reports.front());
            _d->reports.pop_front();
            // A report longer than the buffer is cut and its rest is lost: 10 bytes read with a
            // length of 8 return 8, and the next call starts with the next report.
            const size_t n = std::min(length, r.size());
            std::copy_n(r.begin(), n, data);
            return int(n);
        }
        int write(const uint8_t* data, size_t length) override { return keep(_d->written, data, length); }
        int sendFeatureReport(const uint8_t* data, size_t length) override { return keep(_d->features, data, length); }
        std::string error() const override { return "scripted failure"; }

    private:
        int keep(std::vector<std::vector<uint8_t>>& list, const uint8_t* data, size_t length)
        {
            list.emplace_back(data, data + length);
            return _d->writesFail ? -1 : int(length);
        }
        // Not owned; points to the backend's map entry.
        ScriptedDevice* _d;
    };
};

} // namespace avhidtest
