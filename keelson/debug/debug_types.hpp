#pragma once
// Log classes (which area of the program speaks; one bit each) and priorities (how important
// a message is). Both travel with every log entry and are what sinks filter on.

#include <cstdint>

enum ksDebugClass : uint32_t {
    KS_NONE = 0x00000000,
    KS_TERRAIN = 0x00000001,
    KS_ASTRO = 0x00000002,
    KS_FLIGHT = 0x00000004,
    KS_INPUT = 0x00000008,
    KS_OPENGL = 0x00000010,
    KS_VIEW = 0x00000020,
    KS_COCKPIT = 0x00000040,
    KS_GENERAL = 0x00000080,
    KS_MATH = 0x00000100,
    KS_EVENT = 0x00000200,
    KS_AIRCRAFT = 0x00000400,
    KS_AUTOPILOT = 0x00000800,
    KS_IO = 0x00001000,
    KS_CLIPPER = 0x00002000,
    KS_NETWORK = 0x00004000,
    KS_ATC = 0x00008000,
    KS_EMBER = 0x00010000,
    KS_INSTRUMENTS = 0x00020000,
    KS_SYSTEMS = 0x00040000,
    KS_AI = 0x00080000,
    KS_ENVIRONMENT = 0x00100000,
    KS_SOUND = 0x00200000,
    KS_NAVAID = 0x00400000,
    KS_GUI = 0x00800000,
    KS_TILEPULL = 0x01000000,
    KS_PARTICLES = 0x02000000,
    KS_HEADLESS = 0x04000000,
    // Messages forwarded from the scene-graph library pass every filter, whatever their priority.
    KS_OSG = 0x08000000,
    KS_ALL = 0xFFFFFFFF
};

enum ksDebugPriority : int32_t {
    KS_BULK = 1,           // very frequent detail
    KS_DEBUG = 2,          // debugging detail
    KS_INFO = 3,           // information
    KS_WARN = 4,           // possible problem
    KS_ALERT = 5,          // probable problem
    KS_POPUP = 6,          // severe enough to show the user in a pop-up
    KS_DEV_WARN = 7,       // developers' warning: warn in developer mode, debug otherwise
    KS_DEV_ALERT = 8,      // developers' alert: alert in developer mode, warn otherwise
    KS_MANDATORY_INFO = 9  // information that is always shown
};
