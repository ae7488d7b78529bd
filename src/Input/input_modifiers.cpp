/*
 * Reads modifiers through a replaceable function pointer, falling back to avGetKeyModifiers()
 * while it is null.
 */
#include "src/Input/input_modifiers.hpp"

#include "src/Viewer/av_os.hpp"

namespace {
AVModifierSource modifierSource = nullptr;
}

int avInputModifiers() { return modifierSource ? modifierSource() : avGetKeyModifiers(); }

void avSetInputModifierSource(AVModifierSource source) { modifierSource = source; }
