#pragma once
// The launcher's QML types: "Aerovane.Launcher" 1.0 (the controller's types) and what the
// launcher adds to "Aerovane" 1.0 (the overlay singleton) through that module's one
// registration point. Registered once per process.
//
// Threads: GUI thread.

namespace aerovane::launcher {
void registerQmlModule();
}
