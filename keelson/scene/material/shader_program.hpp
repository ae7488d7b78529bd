#pragma once
// The "program" pass element: GLSL shader files and vertex attribute bindings, shared so that
// every pass naming the same shaders (by name or by the files they resolve to) gets one
// osg::Program and every program naming a file one osg::Shader.
//
//   <program>
//     <vertex-shader>Shaders/default.vert</vertex-shader>
//     <fragment-shader>Shaders/default.frag</fragment-shader>
//     <attribute> <name>tangent</name> <index>6</index> </attribute>
//   </program>
//
// Shader names resolve only through the resource manager; absolute names are refused.
// Threads: the caches are guarded by the effect cache lock; reloadShaders runs on the main
// thread.

#include <osg/Shader>

#include <cstddef>
#include <string>

namespace keelson {

/// Replaces the shader's source by the whole file; false (shader unchanged) when it cannot be read.
bool loadShaderFromFile(osg::Shader* shader, const std::string& path);
/// Reads the source of every cached shader again (the "reload-shaders" command).
void reloadShaders();
/// The number of programs and shaders cached (for tests and reports).
std::size_t cachedProgramCount();
std::size_t cachedShaderCount();

} // namespace keelson
