#pragma once
// What the effect probe prints: an effect tree's techniques, passes and attributes, with every
// OpenGL enumerant as its name and hexadecimal value (GL_LEQUAL=0x0203); and the validity of
// each technique on a real graphics context.
//
// Threads: the caller's; the context is made, used and closed on it.

#include "keelson/scene/material/effect.hpp"

#include <osg/GraphicsContext>

#include <iosfwd>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace keelson::probe {

/// While one lives, allocations are not leak-checked: the GL driver keeps a few blocks for the
/// life of the process (and is unloaded before the leak check can name it), which are not ours.
class GLDriverAllocations
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler _disabler;
#endif
};

/// Reads an effect tree (a property-list file) into an unrealized effect; throws the
/// property reader's exceptions.
osg::ref_ptr<Effect> readEffectFile(const std::string& path);
/// Writes the effect's techniques, passes and attributes.
void describeEffect(const Effect& effect, std::ostream& out);

/// An offscreen (pbuffer) context on the display of DISPLAY, or null.
osg::ref_ptr<osg::GraphicsContext> openContext();
/// Asks every technique for its validity on `gc`, runs the queued validations with the
/// context current and writes "technique <name>: valid|invalid". False when the context
/// cannot be made current.
bool validateTechniques(Effect& effect, osg::GraphicsContext* gc, std::ostream& out);
/// Compiles and links the program of every pass of every valid technique on the context and
/// prints "program of technique "T" pass P: linked" or "... failed: <driver log>"; false when
/// one failed.
bool checkPrograms(Effect& effect, osg::GraphicsContext* gc, std::ostream& out);

} // namespace keelson::probe
