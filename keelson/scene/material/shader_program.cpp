/*
 * Turns the program element of an effect pass into an osg::Program and shares it between passes
 * that ask for the same one. ShaderProgramBuilder::applyElement gathers the element into a
 * ProgramKey, looks in a cache keyed by names as written, then in one keyed by resolved files, and
 * only then builds, taking known shaders from a third cache. The three caches are used under
 * effectCacheMutex(), which their accessors do not take themselves. reloadShaders changes the
 * source inside the cached shaders, so the cached programs stay in place.
 */
#include "keelson/scene/material/shader_program.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"

#include <osg/GL2Extensions>
#include <osg/Program>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace keelson {

namespace {

using ShaderKey = std::pair<std::string, int>;

/// What makes two program elements the same program: the search paths, the shaders grouped
/// by type, the attribute bindings, the geometry parameters and the uniform block bindings.
struct ProgramKey
{
    std::vector<std::string> paths;
    std::vector<ShaderKey> shaders;
    std::vector<std::pair<std::string, int>> attributes;
    std::vector<int> geometry;  // vertices out, input type, output type (-1 when absent)
    std::vector<std::pair<std::string, int>> blockBindings;

    // A new member takes part in the comparison by itself. ProgramKeyHash names the members one by
    // one; one left out there would keep lookups correct but cause more collisions.
    bool operator==(const ProgramKey&) const = default;
};

// Mixes a value into the running seed. The shifted seed enters each step, so the order of the
// values counts and two equal values do not cancel out as in a plain XOR.
inline void combine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

struct ProgramKeyHash
{
    std::size_t operator()(const ProgramKey& key) const
    {
        std::hash<std::string> text;
        std::size_t seed = 0;
        for (const auto& path : key.paths)
            combine(seed, text(path));
        for (const auto& [name, type] : key.shaders) {
            combine(seed, text(name));
            combine(seed, std::size_t(type));
        }
        for (const auto& [name, location] : key.attributes) {
            combine(seed, text(name));
            combine(seed, std::size_t(location));
        }
        for (int g : key.geometry)
            combine(seed, std::size_t(g));
        for (const auto& [name, index] : key.blockBindings) {
            combine(seed, text(name));
            combine(seed, std::size_t(index));
        }
        return seed;
    }
};

struct ShaderKeyHash
{
    std::size_t operator()(const ShaderKey& key) const { return std::hash<std::string>()(key.first) ^ std::size_t(key.second); }
};

// Programs by the element as written: shader names before the file search, plus the search paths
// of the options. Several keys can lead to one program.
std::unordered_map<ProgramKey, osg::ref_ptr<osg::Program>, ProgramKeyHash>& programCache()
{
    static std::unordered_map<ProgramKey, osg::ref_ptr<osg::Program>, ProgramKeyHash> cache;
    return cache;
}

// Programs by resolved shader files, with the paths left empty. Elements that differ only in
// search paths, or in names that lead to the same files, meet here.
std::unordered_map<ProgramKey, osg::ref_ptr<osg::Program>, ProgramKeyHash>& resolvedProgramCache()
{
    static std::unordered_map<ProgramKey, osg::ref_ptr<osg::Program>, ProgramKeyHash> cache;
    return cache;
}

// Shaders by file and type, so one file used as two types gives two shaders. A shader may belong
// to several programs.
std::unordered_map<ShaderKey, osg::ref_ptr<osg::Shader>, ShaderKeyHash>& shaderCache()
{
    static std::unordered_map<ShaderKey, osg::ref_ptr<osg::Shader>, ShaderKeyHash> cache;
    return cache;
}

const EffectKeywordTable& geometryInputTable()
{
    static const EffectKeywordTable table{{"points", GL_POINTS},
                                          {"lines", GL_LINES},
                                          {"lines-adjacency", GL_LINES_ADJACENCY_EXT},
                                          {"triangles", GL_TRIANGLES},
                                          {"triangles-adjacency", GL_TRIANGLES_ADJACENCY_EXT}};
    return table;
}

// Geometry shaders put out points or strips only, hence fewer keywords than for the input.
const EffectKeywordTable& geometryOutputTable()
{
    static const EffectKeywordTable table{
        {"points", GL_POINTS}, {"line-strip", GL_LINE_STRIP}, {"triangle-strip", GL_TRIANGLE_STRIP}};
    return table;
}

bool compositorSupport()
{
    const KSPropertyNode* root = getPropertyRoot();
    return root && root->getBoolValue("/sim/version/compositor-support", false);
}

/// The file a shader name stands for, through the resource manager only.
std::string findShader(std::string name, bool compositor)
{
    // An absolute name finds nothing and ends as a missing shader in applyElement. The test for
    // empty must come first, since front() needs a character.
    if (name.empty() || name.front() == '/')
        return {};
    // The compositor's own version of a shader comes first; without one, the common shader.
    if (compositor && name.substr(0, name.find('/')) == "Shaders") {
        // "Shaders/a.vert" is tried as "Compositor/Shaders/a.vert"; a name with another first
        // folder skips this step.
        const std::string own = ResourceManager::instance()->findPath("Compositor/" + name).utf8Str();
        if (!own.empty())
            return own;
    }
    return ResourceManager::instance()->findPath(name).utf8Str();
}

class ShaderProgramBuilder : public PassAttributeBuilder
{
public:
    // Sets a program on the pass or throws BuilderException; a disabled element does nothing.
    // Those throws come before any cache insertion, so a failed element leaves nothing behind and
    // is tried afresh next time.
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options* options) override
    {
        if (!attributeEnabled(effect, element))
            return;
        ProgramKey key;
        if (options)
            key.paths.assign(options->getDatabasePathList().begin(), options->getDatabasePathList().end());
        // Collecting by type and not in document order makes two elements equal whether the
        // fragment shader stands before or after the vertex shader. The order within one type
        // still counts.
        static const std::pair<const char*, int> kinds[] = {
            {"vertex-shader", osg::Shader::VERTEX}, {"geometry-shader", osg::Shader::GEOMETRY},
            {"fragment-shader", osg::Shader::FRAGMENT}};
        for (const auto& [childName, type] : kinds)
            for (const KSPropertyNode* child : element->childrenNamed(childName))
                key.shaders.emplace_back(child->getStringValue(), type);
        for (const KSPropertyNode* attribute : element->childrenNamed("attribute")) {
            // The resolved values go into the key, so effects whose parameters give different
            // indices get different programs.
            const KSPropertyNode* name = resolveEffectParameterChild(effect, attribute, "name");
            const KSPropertyNode* index = resolveEffectParameterChild(effect, attribute, "index");
            if (!name || !index)
                throw effect::BuilderException("malformed attribute property");
            key.attributes.emplace_back(name->getStringValue(), index->getIntValue());
        }
        // The geometry parameters and block bindings are part of the key: two elements that
        // differ only there are two programs.
        const KSPropertyNode* verticesOut = resolveEffectParameterChild(effect, element, "geometry-vertices-out");
        const KSPropertyNode* inputType = resolveEffectParameterChild(effect, element, "geometry-input-type");
        const KSPropertyNode* outputType = resolveEffectParameterChild(effect, element, "geometry-output-type");
        // Absent is -1 and not 0, because GL_POINTS is 0: "points" must still reach setParameter,
        // which the >= 0 tests below allow.
        key.geometry = {verticesOut ? readInt(verticesOut) : -1,
                        inputType ? findAttrValue(geometryInputTable(), inputType) : -1,
                        outputType ? findAttrValue(geometryOutputTable(), outputType) : -1};
        for (const KSPropertyNode* binding : element->childrenNamed("uniform-block-binding"))
            key.blockBindings.emplace_back(binding->getStringValue("name", ""), binding->getIntValue("index", 0));

        // Held from the first lookup to the last insertion; otherwise two threads asking for the
        // same new program could both build it. The shader files are read under the lock too.
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        if (auto it = programCache().find(key); it != programCache().end()) {
            pass->setAttributeAndModes(it->second.get(), osg::StateAttribute::ON);
            return;
        }
        const bool compositor = compositorSupport();
        // The key stays as written, since programCache needs it below, and the copy gets file
        // paths in place of names. Its search paths are cleared because findShader does not use
        // them, so they cannot change which files are meant.
        ProgramKey resolved = key;
        resolved.paths.clear();
        for (auto& [name, type] : resolved.shaders) {
            std::string path = findShader(name, compositor);
            if (path.empty()) {
                KS_LOG(KS_INPUT, KS_ALERT, "Could not locate shader " << name);
                if (!compositor)
                    ksReportError("Missing shader", name);
                throw effect::BuilderException("couldn't find shader " + name);
            }
            name = std::move(path);
        }
        if (auto it = resolvedProgramCache().find(resolved); it != resolvedProgramCache().end()) {
            // Stores the written form as well, so the next equal element is answered by the first
            // lookup without a file search.
            programCache().emplace(key, it->second);
            pass->setAttributeAndModes(it->second.get(), osg::StateAttribute::ON);
            return;
        }
        osg::ref_ptr<osg::Program> program = new osg::Program;
        // New shaders wait here until each one of the program has loaded. A throw on the second
        // file then drops the first along with the program, and the shader cache is unchanged.
        std::vector<std::pair<ShaderKey, osg::ref_ptr<osg::Shader>>> fresh;
        for (const auto& shaderKey : resolved.shaders) {
            osg::ref_ptr<osg::Shader> shader;
            if (auto it = shaderCache().find(shaderKey); it != shaderCache().end()) {
                shader = it->second;
            } else {
                shader = new osg::Shader(osg::Shader::Type(shaderKey.second));
                shader->setName(shaderKey.first);
                // A shader found but unreadable fails the effect: a program without it would
                // draw wrongly and stay cached.
                if (!loadShaderFromFile(shader.get(), shaderKey.first))
                    throw effect::BuilderException("couldn't read shader " + shaderKey.first);
                fresh.emplace_back(shaderKey, shader);
            }
            program->addShader(shader.get());
        }
        for (const auto& [name, location] : key.attributes)
            program->addBindAttribLocation(name, GLuint(location));
        if (key.geometry[0] >= 0)
            program->setParameter(GL_GEOMETRY_VERTICES_OUT_EXT, key.geometry[0]);
        if (key.geometry[1] >= 0)
            program->setParameter(GL_GEOMETRY_INPUT_TYPE_EXT, key.geometry[1]);
        if (key.geometry[2] >= 0)
            program->setParameter(GL_GEOMETRY_OUTPUT_TYPE_EXT, key.geometry[2]);
        for (const auto& [name, index] : key.blockBindings)
            program->addBindUniformBlock(name, GLuint(index));
        for (auto& [shaderKey, shader] : fresh)
            shaderCache().emplace(shaderKey, shader);
        programCache().emplace(key, program);
        // The key is moved from here, so resolved must not be read after this line.
        resolvedProgramCache().emplace(std::move(resolved), program);
        pass->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
    }
};

// Its constructor runs during static initialisation and enters the builder under the element name
// "program".
const PassAttributeBuilder::Registrar<ShaderProgramBuilder> registerProgram("program");

} // namespace

// Takes a finished path and makes no search. If that is not a regular file or cannot be opened,
// the result is false and the shader keeps its source.
bool loadShaderFromFile(osg::Shader* shader, const std::string& path)
{
    std::error_code error;
    // The form with an error code gives false for a failed lookup instead of throwing.
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return false;
    shader->setShaderSource(text);
    return true;
}

// Reads the files again into the same osg::Shader objects; setting the source marks them to be
// compiled anew. Names are not searched for again, so a compositor version added since then is not
// picked up.
void reloadShaders()
{
    std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
    for (auto& [key, shader] : shaderCache()) {
        // The stored name is the file the resource manager resolved when the shader was made.
        const KSPath found(key.first);
        if (!found.exists()) {
            KS_LOG(KS_INPUT, KS_ALERT, "Could not locate shader: " << key.first);
            continue;
        }
        // When the file cannot be opened, the shader goes on with its former source.
        loadShaderFromFile(shader.get(), found.utf8Str());
    }
}

// Counts keys, not distinct programs: one program reached with two lists of search paths counts
// twice.
std::size_t cachedProgramCount()
{
    std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
    return programCache().size();
}

std::size_t cachedShaderCount()
{
    std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
    return shaderCache().size();
}

} // namespace keelson

// Does nothing when called. A reference to this name makes the linker take this object file from a
// static library, and with it registerProgram, which no other file can refer to.
extern "C" void ks_link_shader_program_builder() {}
