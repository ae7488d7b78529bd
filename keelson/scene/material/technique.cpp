/*
 * Keeps a technique's validity for each graphics context, culls drawables through its passes, and
 * supplies the predicate expressions and .osg writer that go with it. A query on an untested
 * context claims its record and queues an operation; that operation evaluates the predicate where
 * GL can be asked and stores the answer for later queries. The records are reached through a table
 * that readers load without a lock and writers replace as a whole. Culling reads none of this: it
 * tests a batch of drawables once and then adds the survivors under every pass. Registrar objects
 * at the end connect the expression names and the writer during static initialization.
 */
#include "keelson/scene/material/technique.hpp"

#include "keelson/scene/material/effect_cull_visitor.hpp"

#include <osg/DisplaySettings>
#include <osg/GLExtensions>
#include <osg/GraphicsThread>
#include <osg/Uniform>
#include <osgDB/DotOsgWrapper>
#include <osgDB/Output>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keelson {

const char* const kValidateOperationName = "ValidateOperation";

namespace {

// Bounds the two stack arrays of one cull call. A list of 300 drawables takes three calls,
// handling 128, 128 and 44.
constexpr size_t kBatchSize = 128;
// Marks a slot of the depth array whose drawable must not be added. It shares the array with real
// distances, so no separate flag is kept.
constexpr float kCulled = std::numeric_limits<float>::max();
// How many drawables ahead the cull asks for a drawable's memory (its bound, callbacks and
// masks): a geode's drawables are met cold, and the cull of one is short.
constexpr long kPrefetchDistance = 4;

// Requests the object's memory in steps of 64 bytes. A prefetch is a hint that does not fault, so
// the node need not be a drawable; the address is never read here.
inline void prefetchDrawable(const osg::Node* node)
{
    const char* bytes = reinterpret_cast<const char*>(node);
    for (size_t offset = 0; offset < sizeof(osg::Drawable); offset += 64)
        __builtin_prefetch(bytes + offset);
}

// Without a state the answer is context 0, so callers share that record with the real context 0.
unsigned int contextIdOf(const osg::State* state)
{
    return state ? state->getContextID() : 0u;
}

} // namespace

Technique::Technique(bool alwaysValid) : _alwaysValid(alwaysValid)
{
    // No lock is needed, as no other thread can know the object yet. From here on the table
    // pointer is never null, which the unchecked loads elsewhere rely on.
    publishTable(osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Technique::Technique(const Technique& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop),
      _alwaysValid(rhs._alwaysValid),
      _shadowingStateSet(copyop(rhs._shadowingStateSet.get())),
      _predicate(rhs._predicate),
      _contextIdLocation(rhs._contextIdLocation),
      _scheme(rhs._scheme)
{
    // The cast to Object picks the CopyOp overload governed by DEEP_COPY_OBJECTS. Passes are
    // therefore cloned or shared by that flag, while the shadowing state set above follows
    // DEEP_COPY_STATESETS.
    for (const auto& pass : rhs.passes)
        passes.push_back(static_cast<Pass*>(copyop(static_cast<const osg::Object*>(pass.get()))));
    const ContextTable* source = rhs._table.load(std::memory_order_acquire);
    // The copy gets records of its own, as many as the source has, so a later status change in one
    // technique does not show in the other.
    publishTable(source->records.size());
    const ContextTable* own = _table.load(std::memory_order_relaxed);
    for (size_t i = 0; i < source->records.size(); ++i)
        own->records[i]->valid.store(source->records[i]->valid.load());
}

Technique::~Technique() = default;

// Builds the new table completely before the release store makes it visible. Going from 2 records
// to 5 keeps the 2 pointers and allocates a block of 3; going from 4 to 1 keeps one pointer, and
// the other records stay allocated in their block for threads still holding them.
void Technique::publishTable(size_t size) const
{
    auto table = std::make_unique<ContextTable>();
    const ContextTable* current = _table.load(std::memory_order_acquire);
    const size_t kept = current ? std::min(size, current->records.size()) : 0;
    table->records.reserve(size);
    if (kept)
        table->records.assign(current->records.begin(), current->records.begin() + long(kept));
    if (size > kept) {
        // The new records start Untested through their member initializer.
        _blocks.push_back(std::make_unique<ContextInfo[]>(size - kept));
        for (size_t i = 0; i < size - kept; ++i)
            table->records.push_back(&_blocks.back()[i]);
    }
    // The store comes after the last change to the table. Moving the unique_ptr afterwards does
    // not move the table itself, so the published address stays good.
    _table.store(table.get(), std::memory_order_release);
    _tables.push_back(std::move(table));
}

// The usual case takes no lock. The returned reference outlives any later growth or shrinking,
// because tables hold only pointers and the blocks are kept until destruction.
Technique::ContextInfo& Technique::contextInfo(unsigned int id) const
{
    const ContextTable* table = _table.load(std::memory_order_acquire);
    if (id < table->records.size())
        return *table->records[id];
    std::lock_guard<std::mutex> guard(_tableLock);
    // Looked up again under the lock, since another thread may have grown the table while this one
    // waited. If it is still short, id 3 with 2 records publishes a table of 4.
    table = _table.load(std::memory_order_acquire);
    if (id >= table->records.size()) {
        publishTable(size_t(id) + 1);
        table = _table.load(std::memory_order_acquire);
    }
    return *table->records[id];
}

// Counts the records in the current table, whether or not their contexts were ever queried.
size_t Technique::contextCount() const
{
    return _table.load(std::memory_order_acquire)->records.size();
}

Technique::ValidityStatus Technique::queryValidity(osg::RenderInfo& info)
{
    if (_alwaysValid)
        return Valid;
    osg::State* state = info.getState();
    ContextInfo& record = contextInfo(contextIdOf(state));
    int32_t status = record.valid.load();
    if (status != Untested)
        return ValidityStatus(status);
    osg::GraphicsContext* gc = state ? state->getGraphicsContext() : nullptr;
    if (!gc)
        return Untested;  // nowhere to validate: ask again when drawn on a context
    int32_t expected = Untested;
    // Only the thread that turns Untested into Pending queues an operation; the others return the
    // status they found, which the failed exchange leaves in expected. The strong form matters: a
    // spurious failure would return Untested with nothing queued.
    if (!record.valid.compare_exchange_strong(expected, Pending))
        return ValidityStatus(expected);
    // The operation holds a reference to the technique, so the technique stays alive until the
    // queued work is done.
    osg::ref_ptr<ValidateOperation> operation = new ValidateOperation(this);
    if (osg::GraphicsThread* thread = gc->getGraphicsThread())
        thread->add(operation.get());
    else
        gc->add(operation.get());
    return Pending;
}

Technique::ValidityStatus Technique::currentValidity(const osg::RenderInfo& info) const
{
    if (_alwaysValid)
        return Valid;
    // Although const, this may grow the table when the context id is beyond its end.
    return ValidityStatus(contextInfo(contextIdOf(info.getState())).valid.load());
}

void Technique::evaluateValidity(osg::GraphicsContext* gc)
{
    const unsigned int id = contextIdOf(gc ? gc->getState() : nullptr);
    ContextInfo& record = contextInfo(id);
    // Read before the predicate runs, so that the exchange at the end can notice a status changed
    // in the meantime.
    int32_t expected = record.valid.load();
    expression::FixedLengthBinding<1> binding;
    // The binding has a single slot, so the id is stored only when the predicate's variable lives
    // in slot 0.
    if (_contextIdLocation == 0)
        binding.getBindings()[0] = expression::TypedValue(int(id));
    // A technique with no predicate that is not always valid therefore ends up Invalid.
    bool outcome = false;
    if (_predicate)
        _predicate->eval(outcome, &binding);
    // A reset made while evaluating wins: the next query validates again.
    record.valid.compare_exchange_strong(expected, outcome ? Valid : Invalid);
}

void Technique::resetValidity()
{
    const ContextTable* table = _table.load(std::memory_order_acquire);
    for (const auto& record : table->records) {
        int32_t status = record->valid.load();
        // A failed exchange reloads status, so the loop tries again with the current value and
        // stops once the record is Untested, whoever made it so. Records added after the table was
        // loaded start Untested anyway.
        while (status != Untested && !record->valid.compare_exchange_weak(status, Untested)) {
        }
    }
}

void Technique::resizeGLObjectBuffers(unsigned int maxSize)
{
    if (_shadowingStateSet)
        _shadowingStateSet->resizeGLObjectBuffers(maxSize);
    for (const auto& pass : passes)
        pass->resizeGLObjectBuffers(maxSize);
    std::lock_guard<std::mutex> guard(_tableLock);
    // Sets the table to exactly maxSize, which can also shorten it. A higher context id met later
    // grows it again with Untested records.
    publishTable(maxSize);
}

void Technique::releaseGLObjects(osg::State* state) const
{
    if (_shadowingStateSet)
        _shadowingStateSet->releaseGLObjects(state);
    for (const auto& pass : passes)
        pass->releaseGLObjects(state);
    if (state) {
        // With its GL objects released, the context must be validated again, so the next query
        // there starts afresh. A null state does this for every record in the table.
        contextInfo(state->getContextID()).valid.store(Untested);
    } else {
        for (const auto& record : _table.load(std::memory_order_acquire)->records)
            record->valid.store(Untested);
    }
}

// Stored statuses are left alone: a context already judged keeps its answer until resetValidity or
// releaseGLObjects.
void Technique::setValidityPredicate(::KSExpression<bool>* predicate, const expression::VariableLayout& layout)
{
    _predicate = predicate;
    expression::VariableLayout::Entry entry;
    if (layout.findVariable("__contextId", entry))
        _contextIdLocation = entry.index;
}

void Technique::setVersionOrExtensionsPredicate(float version, const std::vector<std::string>& extensions)
{
    expression::VariableLayout layout;
    const int32_t slot = layout.addVariable("__contextId", expression::INT);
    // Shared by all the extension tests. The local shared pointer also frees it when the list is
    // empty and no test takes it.
    KSSharedPtr<::KSExpression<int>> contextId = new expression::VariableExpression<int>(slot);
    // The operands read as required <= actual: asking for 2.0 on a GL 2.1 context compares 2.0 <=
    // 2.1 and holds.
    auto* versionTest = new LessEqualExpression<float>(new KSConstExpression<float>(version), new GLVersionExpression);
    ::KSExpression<bool>* predicate = versionTest;
    // Without extension names the version test alone is the predicate. Otherwise a context that is
    // too old still passes if it supports all the named extensions.
    if (!extensions.empty()) {
        auto* all = new AndExpression;
        for (const std::string& name : extensions)
            all->addOperand(new ExtensionSupportedExpression(name, contextId.get()));
        auto* either = new OrExpression;
        either->addOperand(versionTest);
        either->addOperand(all);
        predicate = either;
    }
    setValidityPredicate(predicate, layout);
}

// Works in two steps: each drawable is tested once and its depth recorded, then each pass adds
// those that survived. Culled drawables count towards the batch too, so the returned position
// always moves on unless the range is empty.
osg::NodeList::const_iterator Technique::cullDrawableBatch(osg::NodeList::const_iterator begin,
                                                           osg::NodeList::const_iterator end,
                                                           osgUtil::CullVisitor* cv, bool cullingActive)
{
    osg::RefMatrix& matrix = *cv->getModelViewMatrix();
    const bool computeNearFar = cv->getComputeNearFarMode() != osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR;
    float depth[kBatchSize];
    osg::Drawable* drawables[kBatchSize];
    size_t count = 0;
    auto position = begin;
    // Covers the first four drawables; the main loop then requests the one four places ahead, so
    // at position 0 it asks for number 4.
    for (auto ahead = begin; ahead != end && ahead - begin < kPrefetchDistance; ++ahead)
        prefetchDrawable(ahead->get());
    for (; position != end && count < kBatchSize; ++position, ++count) {
        if (end - position > kPrefetchDistance)
            prefetchDrawable(position[kPrefetchDistance].get());
        osg::Drawable* drawable = (*position)->asDrawable();
        drawables[count] = drawable;
        // Assumed culled until a depth is stored, so every continue below drops the drawable from
        // all passes.
        depth[count] = kCulled;
        if (!drawable)
            continue;
        const osg::BoundingBox& bb = drawable->getBoundingBox();
        // The cull callback is stored as a general callback type; one that is not a drawable cull
        // callback is ignored here.
        if (auto* callback = dynamic_cast<osg::Drawable::CullCallback*>(drawable->getCullCallback()))
            if (callback->cull(cv, drawable, &cv->getRenderInfo()))
                continue;
        if (cullingActive && cv->isCulled(bb))
            continue;
        // Besides widening the near and far range, the visitor returns false for a drawable it
        // finds outside the view, which is then dropped.
        if (computeNearFar && bb.valid() && !cv->updateCalculatedNearFar(matrix, *drawable, false))
            continue;
        // A drawable with an invalid box has no centre to measure, so it gets depth 0 and is still
        // drawn. A NaN distance leaves the slot marked as culled.
        const float d = bb.valid() ? cv->getDistanceFromEyePoint(bb.center(), false) : 0.0f;
        if (!std::isnan(d))
            depth[count] = d;
    }

    // Most passes are drawn with their own state set as it is, shared by every geode of the
    // effect and by every cull thread: it is pushed without a reference of its own, whose
    // count every thread would write (the state graph it lands in keeps one), and without the
    // buffer list's lock and copy. The visitor's class is asked only for a pass that takes
    // buffers or positions: the cast walked the class hierarchy for every batch.
    EffectCullVisitor* effectVisitor = nullptr;
    bool visitorAsked = false;
    for (const auto& pass : passes) {
        osg::StateSet* ss = pass.get();
        osg::ref_ptr<osg::StateSet> boundCopy;
        const bool buffers = pass->hasBufferUnits();
        const bool positioned = !pass->getPositionedUniformMap().empty();
        if ((buffers || positioned) && !visitorAsked) {
            effectVisitor = dynamic_cast<EffectCullVisitor*>(cv);
            visitorAsked = true;
        }
        if (effectVisitor && (buffers || positioned)) {
            // The pass is shared between cull threads, so view-dependent values go into a private
            // copy. Only the kinds of state about to be changed are copied deeply; the rest stays
            // shared with the pass.
            unsigned int copyFlags = osg::CopyOp::SHALLOW_COPY;
            if (buffers)
                copyFlags |= osg::CopyOp::DEEP_COPY_TEXTURES;
            if (positioned)
                copyFlags |= osg::CopyOp::DEEP_COPY_UNIFORMS;
            boundCopy = new osg::StateSet(*pass, osg::CopyOp(copyFlags));
            // When the visitor has no buffer of that name, the unit keeps what the pass itself
            // set.
            for (const auto& [unit, name] : pass->getBufferUnitList())
                if (osg::Texture* texture = effectVisitor->getBuffer(name))
                    boundCopy->setTextureAttributeAndModes(unit, texture, osg::StateAttribute::ON);
            // The model-view matrix carries the offset into eye space. The value is written into
            // the uniform in place, which is why the uniforms were copied deeply.
            for (const auto& [name, offset] : pass->getPositionedUniformMap())
                if (osg::Uniform* uniform = boundCopy->getUniform(name))
                    uniform->set(offset * matrix);
            ss = boundCopy.get();
        }
        cv->pushStateSet(ss);
        // A drawable is added once per pass: 100 survivors and 2 passes make 200 entries, all
        // reusing the depth worked out above.
        for (size_t i = 0; i < count; ++i)
            if (depth[i] != kCulled)
                cv->addDrawableAndDepth(drawables[i], &matrix, depth[i]);
        cv->popStateSet();
    }
    return position;
}

// Asks GL directly, so a context must be current on the calling thread; the binding plays no part.
void GLVersionExpression::eval(float& value, const expression::Binding*) const
{
    value = osg::getGLVersionNumber();
}

namespace {

// A missing operand or a negative id falls back to context 0, so the result can index OSG's
// per-context data.
unsigned int contextOperand(const KSOperandList<int>& list, const expression::Binding* binding)
{
    if (list.getNumOperands() == 0)
        return 0;
    int id = 0;
    list.getOperand(0)->eval(id, binding);
    return id < 0 ? 0u : unsigned(id);
}

} // namespace

void ExtensionSupportedExpression::eval(bool& value, const expression::Binding* binding) const
{
    value = osg::isGLExtensionSupported(contextOperand(*this, binding), _extension.c_str());
}

void GLSLSupportedExpression::eval(bool& value, const expression::Binding* binding) const
{
    // The true argument lets OSG create the context's extension record if there is none yet. That
    // queries GL, so the context must be current.
    const osg::GLExtensions* extensions = osg::GLExtensions::Get(contextOperand(*this, binding), true);
    value = extensions && extensions->isGlslSupported;
}

void GLShaderLanguageExpression::eval(float& value, const expression::Binding* binding) const
{
    const osg::GLExtensions* extensions = osg::GLExtensions::Get(contextOperand(*this, binding), true);
    // Reports 0 when GLSL is absent, so a test for any positive minimum version fails.
    value = extensions && extensions->isGlslSupported ? extensions->glslLanguageVersion : 0.0f;
}

namespace {

using expression::ExpressionParser;
using expression::ParseError;
using expression::Parser;

// Adds the id variable to the parser's own layout. Passing that layout to setValidityPredicate is
// what lets evaluation find the slot.
expression::VariableExpression<int>* contextIdVariable(Parser* parser)
{
    return new expression::VariableExpression<int>(
        parser->getBindingLayout().addVariable("__contextId", expression::INT));
}

Expression* parseGLVersion(const KSPropertyNode*, Parser*)
{
    return new GLVersionExpression;
}

Expression* parseExtensionSupported(const KSPropertyNode* exp, Parser* parser)
{
    // Untyped properties are accepted along with strings, as their value can still be read as
    // text; a number or boolean raises ParseError.
    if (exp->getType() != KSPropertyNode::STRING && exp->getType() != KSPropertyNode::UNSPECIFIED)
        throw ParseError("extension-supported expression has wrong type");
    return new ExtensionSupportedExpression(exp->getStringValue(), contextIdVariable(parser));
}

Expression* parseGLSLSupported(const KSPropertyNode*, Parser* parser)
{
    return new GLSLSupportedExpression(contextIdVariable(parser));
}

Expression* parseShaderLanguage(const KSPropertyNode*, Parser* parser)
{
    return new GLShaderLanguageExpression(contextIdVariable(parser));
}

// Each registrar ties an element name to its parse function while static objects are constructed,
// before any effect can be parsed.
const ExpressionParser::ParserRegistrar registerGLVersion("glversion", parseGLVersion);
const ExpressionParser::ParserRegistrar registerExtensionSupported("extension-supported", parseExtensionSupported);
const ExpressionParser::ParserRegistrar registerGLSLSupported("glsl-supported", parseGLSLSupported);
const ExpressionParser::ParserRegistrar registerShaderLanguage("shader-language", parseShaderLanguage);

// Writes the flag, the optional shadowing state set and the passes in drawing order. The scheme
// and the predicate are not written.
bool writeTechnique(const osg::Object& object, osgDB::Output& fw)
{
    const auto& technique = static_cast<const Technique&>(object);
    fw.indent() << "alwaysValid " << (technique.getAlwaysValid() ? "TRUE\n" : "FALSE\n");
    if (osg::StateSet* shadowing = technique.getShadowingStateSet()) {
        fw.indent() << "shadowingStateSet\n";
        fw.writeObject(*shadowing);
    }
    // The count comes ahead of the passes, so the number of objects that follow is known.
    fw.indent() << "num_passes " << technique.passes.size() << "\n";
    for (const auto& pass : technique.passes)
        fw.writeObject(*pass);
    return true;
}

// The null argument is the read function: techniques can be written to .osg text but not read back
// through this wrapper.
osgDB::RegisterDotOsgWrapperProxy techniqueProxy(new Technique(false), "keelson::Technique",
                                                 "Object keelson::Technique", nullptr, &writeTechnique);
// Has no functions of its own; listing StateSet among the associates lets OSG's state set wrapper
// write the contents of a pass.
osgDB::RegisterDotOsgWrapperProxy passProxy(new Pass, "keelson::Pass", "Object keelson::Pass StateSet ", nullptr,
                                            nullptr);

} // namespace

} // namespace keelson

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_technique_registrations() {}
