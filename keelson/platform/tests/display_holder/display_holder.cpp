// A process that holds a private X display and never lets go of it by itself: it starts
// one, prints its name and waits to be killed, as a test that crashes or is killed mid-way
// leaves its display.

#include "keelson/platform/virtual_display.hpp"

#include <future>
#include <iostream>

int main()
{
    const std::unique_ptr<keelson::platform::VirtualDisplay> display = keelson::platform::VirtualDisplay::start();
    if (!display) {
        std::cout << "no display" << std::endl;
        return 1;
    }
    std::cout << display->name() << std::endl;
    std::promise<void> never;
    never.get_future().wait();
}
