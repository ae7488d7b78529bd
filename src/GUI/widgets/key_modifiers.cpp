/*
 * Each query calls the installed source, or avGetKeyModifiers while the pointer is null, and
 * caches nothing.
 */
#include "src/GUI/widgets/key_modifiers.hpp"

#include "src/Viewer/av_os.hpp"

namespace gui_widgets {

namespace {
ModifierSource source = nullptr;
} // namespace

int keyModifiers() { return source ? source() : avGetKeyModifiers(); }

void setModifierSource(ModifierSource s) { source = s; }

} // namespace gui_widgets
