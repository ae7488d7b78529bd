#pragma once
// The machine's HID interfaces as the HID input sees them: listing them, opening one by
// its path, reading input reports without blocking and writing output and feature
// reports. The program's backend is hidapi (its hidraw flavour); tests install a backend
// of scripted devices that replays report bytes and records what is written.
//
// Threads: main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One HID interface of the machine.
struct AVHIDDeviceInfo {
    std::string path;
    std::wstring manufacturer;  // empty when the device reports none
    std::wstring product;
    std::wstring serialNumber;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    int interfaceNumber = -1;
};

/// An open interface. Results as hidapi gives them: the byte count, 0 when nothing is
/// waiting, -1 on an error.
class AVHIDHandle
{
public:
    virtual ~AVHIDHandle() = default;
    /// One input report into `data`; waits at most `timeoutMs` (0: not at all).
    virtual int read(uint8_t* data, size_t length, int timeoutMs) = 0;
    /// An output report; data[0] is the report number (0 for unnumbered reports).
    virtual int write(const uint8_t* data, size_t length) = 0;
    /// A feature report; data[0] is the report number.
    virtual int sendFeatureReport(const uint8_t* data, size_t length) = 0;
    /// The last error as text.
    virtual std::string error() const { return {}; }
};

class AVHIDBackend
{
public:
    virtual ~AVHIDBackend() = default;
    virtual bool init() = 0;
    virtual void exit() = 0;
    /// Every HID interface of the machine.
    virtual std::vector<AVHIDDeviceInfo> enumerate() = 0;
    /// The interface at the path, or null when it cannot be opened.
    virtual std::unique_ptr<AVHIDHandle> open(const std::string& path) = 0;
};

/// The backend in use: hidapi unless a test installed its own.
AVHIDBackend& avHIDBackend();
/// Installs a backend (not owned; null: hidapi again).
void avSetHIDBackend(AVHIDBackend* backend);
