#include "keelson/canvas/system_adapter.hpp"

#include <mutex>
#include <utility>

namespace keelson::canvas {

namespace {

std::mutex& adapterMutex()
{
    static std::mutex m;
    return m;
}

SystemAdapterPtr& adapterSlot()
{
    static SystemAdapterPtr adapter;
    return adapter;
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
