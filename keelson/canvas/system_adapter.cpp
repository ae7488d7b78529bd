#include "keelson/canvas/system_adapter.hpp"

#include <mutex>
#include <utility>

namespace keelson::canvas {

namespace {

// Both outlive the function statics: a program that ends through exit() with its canvases
// still standing (its exit handler shuts the subsystems down) asks for the handle after the
// statics made since that handler was registered are gone. A static slot would by then have
// released the adapter and still point at it.
std::mutex& adapterMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

SystemAdapterPtr& adapterSlot()
{
    static auto* adapter = new SystemAdapterPtr;
    return *adapter;
}

} // namespace

SystemAdapterPtr systemAdapter()
{
    std::lock_guard<std::mutex> lock(adapterMutex());
    return adapterSlot();
}

void setSystemAdapter(SystemAdapterPtr adapter)
{
    SystemAdapterPtr old;
    {
        std::lock_guard<std::mutex> lock(adapterMutex());
        old = std::exchange(adapterSlot(), std::move(adapter));
    }
    // The old adapter goes outside the lock: its destructor may ask for the handle.
}

} // namespace keelson::canvas
