/*
 * Implements the HID backend interface on top of hidapi and chooses which backend the program
 * talks to. Enumeration copies hidapi's list into AVHIDDeviceInfo records, and open turns the path
 * of such a record into a handle that closes its device when destroyed. Init must come first, and
 * handles must be gone before exit is called.
 */
#include "src/Input/hid_backend.hpp"

#include <hidapi/hidapi.h>

namespace {

std::wstring wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

class HidapiHandle : public AVHIDHandle
{
public:
    explicit HidapiHandle(hid_device* device) : _device(device) {}
    ~HidapiHandle() override { hid_close(_device); }
    // A copy would close the same hid_device twice.
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    int read(uint8_t* data, size_t length, int timeoutMs) override
    {
        return hid_read_timeout(_device, data, length, timeoutMs);
    }
    int write(const uint8_t* data, size_t length) override { return hid_write(_device, data, length); }
    int sendFeatureReport(const uint8_t* data, size_t length) override
    {
        return hid_send_feature_report(_device, data, length);
    }
    std::string error() const override
    {
        const wchar_t* text = hid_error(_device);
        std::string out;
        // Characters outside ASCII become '?', and a null text gives an empty string.
        for (const wchar_t* c = text; c && *c; ++c)
            out += *c < 128 ? char(*c) : '?';
        return out;
    }

private:
    hid_device* _device;
};

class HidapiBackend : public AVHIDBackend
{
public:
    bool init() override { return hid_init() == 0; }
    void exit() override { hid_exit(); }

    std::vector<AVHIDDeviceInfo> enumerate() override
    {
        std::vector<AVHIDDeviceInfo> out;
        // Zero for both ids matches every vendor and product. The strings belong to the list, so
        // they are copied before it is freed.
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            AVHIDDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.manufacturer = wide(d->manufacturer_string);
            info.product = wide(d->product_string);
            info.serialNumber = wide(d->serial_number);
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.usagePage = d->usage_page;
            info.usage = d->usage;
            info.interfaceNumber = d->interface_number;
            out.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return out;
    }

    std::unique_ptr<AVHIDHandle> open(const std::string& path) override
    {
        hid_device* device = hid_open_path(path.c_str());
        if (!device)
            return nullptr;
        return std::make_unique<HidapiHandle>(device);
    }
};

AVHIDBackend* installed = nullptr;

} // namespace

AVHIDBackend& avHIDBackend()
{
    static HidapiBackend hidapi;
    // Chosen anew on each call, so a backend must be installed before init for init and exit to
    // reach the same one.
    return installed ? *installed : hidapi;
}

void avSetHIDBackend(AVHIDBackend* backend) { installed = backend; }
