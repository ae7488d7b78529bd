#pragma once
// What the effect probe prints for a texture and for a material:
//
//   effect-probe --data=DIR --texture IMAGE --type=2d|3d|cubemap [--mipmap=FUNCTION] [--dump=BASE]
//   effect-probe --data=DIR --material FILE NAME
//
// A texture is built as a texture unit of that type would build it (IMAGE is a name in DIR,
// or a file of its own), and its faces or slices, sizes, format and levels are printed;
// --dump writes every level (of every face) as BASE_<face>_<level>.png. A material is read
// from the entries of a materials file that carry the name, and its texture sets, effect
// parameters, surface physics, detail values and object groups are printed.
//
// Threads: the caller's.

class KSMaterial;

#include <iosfwd>
#include <string>
#include <vector>

namespace keelson::probe {

/// True when the arguments ask for a texture or a material rather than an effect.
bool wantsTextureOrMaterial(int argc, char** argv);
/// Writes a material's texture sets, effect parameters, physics, detail values and groups.
void describeMaterial(KSMaterial& material, std::ostream& out);
/// Runs the texture or material probe; the process's exit status (0, 1 error, 2 usage).
int runTextureOrMaterial(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace keelson::probe
