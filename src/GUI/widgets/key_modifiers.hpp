#pragma once
// The keyboard modifiers the dialog widgets read at a click (2 Shift, 4 Ctrl, 8 Alt): the
// window's by default; tests install a source of their own.
//
// Threads: main thread only.

namespace gui_widgets {

inline constexpr int kShift = 2;
inline constexpr int kCtrl = 4;

using ModifierSource = int (*)();

int keyModifiers();
/// Replaces where the modifiers come from (null: the window's again).
void setModifierSource(ModifierSource source);

} // namespace gui_widgets
