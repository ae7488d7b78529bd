#pragma once
// The key modifier state the input devices fire their bindings with (2 shift, 4 ctrl, 8 alt,
// 16 meta, 32 super, 64 hyper): the window's by default; tests install a source of their own.
//
// Threads: main thread only.

using AVModifierSource = int (*)();

/// The current modifier bits.
int avInputModifiers();
/// Replaces where the modifier state comes from (null: the window's again).
void avSetInputModifierSource(AVModifierSource source);
