#pragma once
// The builders of pass attributes: each child element of a `pass` names a builder in one
// registry ("blend", "depth", "material", ...), which sets its piece of render state on the
// pass. Keyword texts become OpenGL enumerants through the tables below; common attributes
// (the standard alpha test and blend function, the shade models, front and back face
// culling) are the state-attribute factory's shared objects.
//
// Errors: an unknown keyword or a missing required child throws
// keelson::effect::BuilderException, which ends the building of the whole effect; softer
// problems are logged (class input) and the element is skipped.
//
// Threads: the registry and the tables are filled during static initialisation and only read
// afterwards; builders keep no state, so passes may be built on several threads at once.

#include "keelson/scene/util/effect_keywords.hpp"
#include "keelson/threads/referenced.hpp"

#include <osgDB/Options>

#include <map>
#include <string>

class KSPropertyNode;

namespace keelson {

class Effect;
class Pass;

class PassAttributeBuilder : public KSReferenced
{
public:
    using PassAttrMap = std::map<std::string, KSSharedPtr<PassAttributeBuilder>>;

    virtual ~PassAttributeBuilder() = default;
    virtual void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element,
                              const osgDB::Options* options) = 0;

    /// The registry by element name, made on first use.
    static PassAttrMap& passAttrMap();

    /// Registers a builder from a static object; a name already present keeps its builder.
    template <typename T>
    struct Registrar
    {
        explicit Registrar(const char* name) { passAttrMap().emplace(name, new T); }
    };
};

// The keyword tables of the pass attributes.
const EffectKeywordTable& alphaComparisonTable();
const EffectKeywordTable& depthFunctionTable();
const EffectKeywordTable& stencilFunctionTable();
const EffectKeywordTable& stencilOperationTable();
const EffectKeywordTable& colorModeTable();
const EffectKeywordTable& polygonModeTable();
const EffectKeywordTable& renderingHintTable();

} // namespace keelson
