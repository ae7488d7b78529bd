#pragma once
// The frame loop and the per-frame main loop.
//
// The frame loop (avOSMainLoop) calls one process-wide idle function per frame until an exit
// is requested. The idle slot holds the start-up steps until start-up is complete, then
// avMainLoop, which advances the simulation by one frame: it keeps the script collector's
// settings current, sends the frame-begin notification, shows one pending pop-up message,
// fires /sim/signals/frame, takes the frame's time steps, updates every subsystem, runs the
// commands other threads queued, delivers the once-per-frame property changes and sends the
// frame-end notification.
//
// There is no window yet: the loop runs headless. It does not pace the frames itself: the
// start-up frames run as fast as they can, and once the scenery is loaded the time
// subsystem waits for /sim/frame-rate-throttle-hz when it gives the frame's time steps.
// It ends when avRequestExit() is called (the "exit" command does), after the frame limit
// set with avSetFrameLimit() (the --max-frames=N option), or when SIGINT or SIGTERM
// arrives; the status is the one given with the request, 0 for the limit and for a signal.
//
// Threads: main thread only.

#include <cstdint>
#include <functional>
#include <memory>

using AVIdleFunc = void (*)();

/// Makes the function the one the frame loop calls once per frame.
void avRegisterIdleHandler(AVIdleFunc handler);
AVIdleFunc avIdleHandler();

/// Ends the frame loop after the current frame with the status.
void avRequestExit(int status);
bool avExitRequested();
/// Ends the frame loop after that many frames of the main loop (the start-up frames before
/// the first of them are not counted); 0 (the default) sets no limit.
void avSetFrameLimit(int64_t frames);
/// Times each frame of the main loop (--frame-times=FILE) and writes the file when the
/// frame loop ends; null stops timing.
class AVFrameTimes;
void avSetFrameTimes(std::unique_ptr<AVFrameTimes> times);
/// Runs frames until an exit is requested; answers the exit status.
int avOSMainLoop();
/// Frames run by avOSMainLoop since the process started.
int64_t avFrameCount();

/// Where a frame's simulated and real time steps come from, in seconds. The default
/// measures the real time between frames and simulates the same; the time subsystem
/// replaces it, tests give fixed steps.
using AVFrameTimeSource = std::function<void(double& simDt, double& realDt)>;
void avSetFrameTimeSource(AVFrameTimeSource source);

/// The viewer may leave the frame it drew last waiting for its swap while the next frame's
/// simulation runs, so that the renderer's threads finish drawing it meanwhile. A wait for
/// the frame rate's pace shows that frame first (avPresentPendingFrame), so a paced frame
/// reaches the window no later than when it swapped at once. Null: nothing waits.
void avSetFramePresenter(void (*present)());
void avPresentPendingFrame();

/// Takes the nodes the loop reads each frame and installs avMainLoop as the idle handler.
void avSwitchToMainLoop();
/// What the last start-up step does: ends start-up log buffering, switches to the main
/// loop, sends the collector configuration and the started notification, and leaves a
/// crash-report breadcrumb.
void avEnterMainLoop();
/// One frame of the simulation.
void avMainLoop();
/// Lets go of the nodes avSwitchToMainLoop took (after the loop, and before a reset replaces
/// the property tree).
void avReleaseMainLoopNodes();
/// Sends the stopped notification (once the frame loop has ended).
void avSendMainLoopStopped();
