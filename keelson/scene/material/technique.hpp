#pragma once
// One way of drawing an effect: an ordered list of passes, a scheme name and a validity
// predicate over what the graphics context can do.
//
// Validity is known per graphics context. The first query on a context answers Pending and
// queues a one-shot "ValidateOperation" on that context's graphics thread (or on the
// context's own operation queue when it has no thread), which evaluates the predicate with
// the context current and stores Valid or Invalid; until then the effect falls through to a
// later technique. A reset puts every context back to Untested.
//
// Threads: queryValidity, currentValidity and cullDrawableBatch run on cull threads, several
// at once; evaluateValidity on the graphics thread of its context; resetValidity on any
// thread. Every status change is an atomic compare-and-swap, and the per-context records are
// stable objects: growing the table publishes a new table of the same records under a lock,
// so a cull thread never reads a table that is being changed.

#include "keelson/scene/material/pass.hpp"
#include "keelson/structure/expression.hpp"
#include "keelson/structure/expression_parser.hpp"

#include <osg/GraphicsContext>
#include <osg/NodeVisitor>
#include <osg/Object>
#include <osg/RenderInfo>
#include <osgUtil/CullVisitor>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keelson {

/// The name of the graphics operation that validates techniques.
extern const char* const kValidateOperationName;

class Technique : public osg::Object
{
public:
    enum ValidityStatus : int32_t {
        Untested = 0,
        Pending = 1,
        Invalid = 2,
        Valid = 3
    };

    /// The status on one graphics context. Records never move: a table only points at them.
    struct ContextInfo
    {
        std::atomic<int32_t> valid{Untested};
    };

    explicit Technique(bool alwaysValid = false);
    Technique(const Technique& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(keelson, Technique);

    std::vector<osg::ref_ptr<Pass>> passes;

    /// The status on the render info's context, queueing its validation when Untested.
    virtual ValidityStatus queryValidity(osg::RenderInfo& info);
    /// Valid when always valid, else the stored status; launches nothing.
    ValidityStatus currentValidity(const osg::RenderInfo& info) const;
    /// Evaluates the predicate on `gc` (current on the calling thread) and stores the outcome,
    /// unless the status was reset meanwhile.
    virtual void evaluateValidity(osg::GraphicsContext* gc);
    /// Every context back to Untested.
    void resetValidity();

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;

    /// Draws up to 128 drawables of [begin, end) through every pass and returns the position
    /// after the last one handled; callers loop until the end.
    virtual osg::NodeList::const_iterator cullDrawableBatch(osg::NodeList::const_iterator begin,
                                                            osg::NodeList::const_iterator end,
                                                            osgUtil::CullVisitor* cv, bool cullingActive);

    /// Keeps the predicate; when the layout holds "__contextId" its slot is where evaluation
    /// puts the context id.
    void setValidityPredicate(::KSExpression<bool>* predicate, const expression::VariableLayout& layout);
    /// Valid when the GL version is at least `version`, or when every extension is supported.
    void setVersionOrExtensionsPredicate(float version, const std::vector<std::string>& extensions);
    const ::KSExpression<bool>* getValidityPredicate() const { return _predicate.get(); }
    int32_t getContextIdLocation() const { return _contextIdLocation; }

    bool getAlwaysValid() const { return _alwaysValid; }
    void setAlwaysValid(bool alwaysValid) { _alwaysValid = alwaysValid; }
    const std::string& getScheme() const { return _scheme; }
    void setScheme(const std::string& scheme) { _scheme = scheme; }
    osg::StateSet* getShadowingStateSet() const { return _shadowingStateSet.get(); }
    void setShadowingStateSet(osg::StateSet* ss) { _shadowingStateSet = ss; }

    /// Number of per-context records.
    size_t contextCount() const;

protected:
    ~Technique() override;

private:
    struct ContextTable
    {
        std::vector<ContextInfo*> records;
    };

    /// The record of a context, growing the table to id + 1 when needed.
    ContextInfo& contextInfo(unsigned int id) const;
    /// Publishes a table of exactly `size` records, keeping the existing ones below it; new
    /// records are made in one block. Called under the table lock (or while constructing).
    void publishTable(size_t size) const;

    mutable std::mutex _tableLock;
    mutable std::atomic<const ContextTable*> _table{nullptr};
    // Every table ever published, the current one last, and every block of records: cull
    // threads may still read an older table, so both go only with the technique.
    mutable std::vector<std::unique_ptr<ContextTable>> _tables;
    mutable std::vector<std::unique_ptr<ContextInfo[]>> _blocks;

    bool _alwaysValid = false;
    osg::ref_ptr<osg::StateSet> _shadowingStateSet;
    KSSharedPtr<::KSExpression<bool>> _predicate;
    int32_t _contextIdLocation = -1;
    std::string _scheme;
};

/// Runs Technique::evaluateValidity once on the context it is run for.
class ValidateOperation : public osg::GraphicsOperation
{
public:
    explicit ValidateOperation(Technique* technique)
        : osg::GraphicsOperation(kValidateOperationName, false), _technique(technique)
    {
    }
    void operator()(osg::GraphicsContext* gc) override { _technique->evaluateValidity(gc); }
    void release() override {}

private:
    osg::ref_ptr<Technique> _technique;
};

/// The predicate leaves that only a graphics context can answer.
class GLVersionExpression : public ::KSExpression<float>
{
public:
    void eval(float& value, const expression::Binding*) const override;
};

class ExtensionSupportedExpression : public GeneralNaryExpression<bool, int>
{
public:
    ExtensionSupportedExpression() = default;
    ExtensionSupportedExpression(const std::string& extension, ::KSExpression<int>* contextId)
        : _extension(extension)
    {
        addOperand(contextId);
    }
    const std::string& getExtensionString() const { return _extension; }
    void eval(bool& value, const expression::Binding* binding) const override;

private:
    std::string _extension;
};

class GLSLSupportedExpression : public GeneralNaryExpression<bool, int>
{
public:
    explicit GLSLSupportedExpression(::KSExpression<int>* contextId = nullptr) { addOperand(contextId); }
    void eval(bool& value, const expression::Binding* binding) const override;
};

class GLShaderLanguageExpression : public GeneralNaryExpression<float, int>
{
public:
    explicit GLShaderLanguageExpression(::KSExpression<int>* contextId = nullptr) { addOperand(contextId); }
    void eval(float& value, const expression::Binding* binding) const override;
};

} // namespace keelson
