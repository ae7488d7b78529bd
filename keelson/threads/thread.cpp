/*
 * Wraps one std::thread whose joinable state is the only record of a start, so start() is refused
 * until join() has reset it.
 */
#include "keelson/threads/thread.hpp"

#include <system_error>

KSThread::~KSThread()
{
    if (_thread.joinable())
        _thread.detach();
}

bool KSThread::start()
{
    if (_thread.joinable())
        return false;
    try {
        _thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void KSThread::join()
{
    if (_thread.joinable())
        _thread.join();
}

KSThreadId ksCurrentThreadId() noexcept
{
    return std::this_thread::get_id();
}
