#pragma once
// The aircraft pages' QML types, registered once for the launcher's engine.

void registerAircraftQmlTypes();
