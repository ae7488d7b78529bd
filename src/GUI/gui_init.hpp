#pragma once
// The GUI's start-up on the graphics thread and the pause pop-up.
//
// PUI and the OpenGL identity can only be set up with the GUI's context current, on the
// thread that draws it. guiFinishInit queues two one-shot operations on that context, on its
// first call: "General init" (OpenGL's vendor, renderer, versions and limits under
// /sim/rendering) and, when the default camera group has a GUI camera with a context, "GUI
// init" (PUI, its style, colours, pointer, the font cache and the layout's measuring font).
// Later calls tell whether they ran. Without a GUI camera only "General init" runs, on the
// first window's context; with no window at all there is nothing to set up, which is logged
// and answered true.
//
// Threads: guiFinishInit and syncPauseMessage on the main thread; the operations' work on the
// drawing thread, which each operation's finished count tells the main thread about.

/// False while the start-up operations are queued or running; true once they have run.
bool guiFinishInit();

/// Forgets how far the start-up got, so that the next guiFinishInit starts it again: the
/// progress is the process's, and each test of a test program starts up afresh.
void guiResetStartup();

/// Shows the "sim-pause" pop-up while paused and /sim/view-name-popup is true, and clears it
/// otherwise, through the "show-message" and "clear-message" commands when they are
/// registered (the GUI's own after its start, unless a script registered its own first).
void syncPauseMessage();
