/*
 * Turns one configuration element into changes on a model's node graph. animate picks a maker by
 * type, the constructor reads the element's keys, and applyTo finds the objects through the name
 * index, through a visitor walk, or as the node's direct children when no names are given. These
 * routes meet in takeChildren, which installs an object first and only then asks for the animation
 * node to move it under. The load context carries the name index and the axis lines from one
 * animation to the next, so a change to the graph must either update the index or drop it.
 */
#include "keelson/scene/model/animation.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/animation_value.hpp"

#include <algorithm>
#include <osg/Drawable>
#include <osg/TemplatePrimitiveFunctor>

#include <array>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

// About 1.8e-307. Vectors no longer than this are left undivided, so a zero axis stays zero
// instead of turning into NaN.
constexpr double kTinyAxis = 8 * std::numeric_limits<double>::min();

// Looked up by the element's text as it stands, hashed: every animation of every model asks.
struct TypeHash {
    using is_transparent = void;
    // A stored std::string and a looked-up view hash alike because both arrive here as a view.
    // Together with is_transparent and std::equal_to<>, this lets find take a view without
    // building a temporary string.
    size_t operator()(std::string_view type) const { return std::hash<std::string_view>{}(type); }
};

struct TypeTable {
    std::mutex mutex;
    std::unordered_map<std::string, KSAnimation::Maker, TypeHash, std::equal_to<>> makers;
};

TypeTable& types()
{
    // Built on the first call, whichever function makes it, so types can be registered during
    // static initialisation. The table is never deleted, so it also outlives static destructors
    // that might still ask for it.
    static TypeTable* table = [] {
        auto* t = new TypeTable;
        const KSAnimation::Maker group = [](KSModelLoadContext& c) { return new KSGroupAnimation(c); };
        // A missing type element is looked up as "none" and an empty one as "", so both end in the
        // plain group.
        for (const char* name : {"null", "none", ""})
            t->makers.emplace(name, group);
        return t;
    }();
    return *table;
}

KSVec3<double> normalizedIfLong(const KSVec3<double>& v)
{
    const double length = v.length();
    return length > kTinyAxis ? v / length : v;
}

} // namespace

void KSAnimation::registerType(const std::string& type, Maker maker)
{
    TypeTable& t = types();
    std::lock_guard<std::mutex> lock(t.mutex);
    // emplace leaves an existing entry alone. The built-in names are in the table before the first
    // registration gets here, so they cannot be replaced.
    t.makers.emplace(type, std::move(maker));
}

bool KSAnimation::haveType(const std::string& type)
{
    TypeTable& t = types();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.makers.count(type) != 0;
}

bool KSAnimation::animate(KSModelLoadContext& context)
{
    const KSPropertyNode* typeKey = ksFindKey(*context.configNode, "type");
    const std::string_view type = typeKey ? typeKey->getStringValue() : "none";
    // The maker is copied under the lock and called after its release. A maker that itself calls
    // registerType or haveType would otherwise deadlock, as the mutex is not recursive.
    Maker maker;
    {
        TypeTable& t = types();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.makers.find(type);
        if (it != t.makers.end())
            maker = it->second;
    }
    // An empty function means the type was not found; a type registered with an empty maker ends
    // here too.
    if (!maker) {
        KS_LOG(KS_IO, KS_DEBUG, "Unknown animation type '" << type << "' in file: " << context.path);
        return false;
    }
    // Holds the animation for the rest of this call. If nothing else takes a reference, it is
    // destroyed on return, and that is when the destructor reports names that matched nothing.
    osg::ref_ptr<KSAnimation> animation = maker(context);
    // A maker may return null: nothing is applied, yet the type counts as known and the result is
    // true.
    if (animation)
        animation->applyToContext(context);
    return true;
}

KSAnimation::KSAnimation(KSModelLoadContext& context)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _context(context), _configNode(context.configNode),
      _modelRoot(context.modelRoot)
{
    // The names in index order, which is the order of the file unless it numbers them; the
    // same pass finds the keys every animation reads (children of index 0).
    int lastIndex = -1;
    // Stays true while the object-name indices strictly rise. Indices 0, 1, 2 pass; with 0, 2, 1
    // the third child ends the loop.
    bool inOrder = true;
    const KSPropertyNode* nameKey = nullptr;
    const KSPropertyNode* enableHotKey = nullptr;
    const int n = _configNode->nChildren();
    int i = 0;
    for (; i < n && inOrder; ++i) {
        const KSPropertyNode* child = _configNode->getChild(i);
        const std::string_view name = child->getNameString();
        if (!ksIsKey(name, "object-name")) {
            // Keys other than object-name count only at index 0, which matches what getChild(name)
            // finds in the fallback below.
            if (child->getIndex() != 0)
                continue;
            if (ksIsKey(name, "name"))
                nameKey = child;
            else if (ksIsKey(name, "type"))
                _typeKey = child;
            else if (ksIsKey(name, "axis"))
                _axisKey = child;
            else if (ksIsKey(name, "center"))
                _centerKey = child;
            else if (ksIsKey(name, "condition"))
                _conditionKey = child;
            else if (ksIsKey(name, "enable-hot"))
                enableHotKey = child;
            continue;
        }
        inOrder = child->getIndex() > lastIndex;
        lastIndex = child->getIndex();
        _objectNames.emplace_back(child->getStringValue());
    }
    if (!inOrder) {
        // The names gathered so far include the one out of order, so the list is emptied and
        // filled again in full.
        _objectNames.clear();
        for (const auto& child : _configNode->getChildren("object-name"))
            _objectNames.emplace_back(child->getStringValue());
    }
    // i has already moved past the child that broke the order. With names 0, 2, 1 followed by an
    // axis, i is 3 of 4 and the keys are searched again; had that name been the last child, every
    // key would have been seen and no search is needed.
    if (i < n) {
        // The pass stopped early: the keys come from a search of their own.
        nameKey = _configNode->getChild("name");
        _typeKey = _configNode->getChild("type");
        _axisKey = _configNode->getChild("axis");
        _centerKey = _configNode->getChild("center");
        _conditionKey = _configNode->getChild("condition");
        enableHotKey = _configNode->getChild("enable-hot");
    }
    if (nameKey)
        _name = nameKey->getStringValue();
    _enableHot = enableHotKey ? enableHotKey->getBoolValue() : true;
}

KSAnimation::~KSAnimation()
{
    // One matched object is enough to keep this quiet, even when other names of the list matched
    // nothing.
    if (_found)
        return;
    std::string names;
    // The names wing and flap become 'wing', 'flap'. An animation without object names leaves the
    // text empty and logs nothing.
    for (const std::string& name : _objectNames)
        names += (names.empty() ? "'" : ", '") + name + "'";
    if (!names.empty())
        KS_LOG(KS_IO, KS_DEV_ALERT,
               "Could not find at least one of the following objects for animation: " << names
                                                                                      << " in file: " << _context.path);
}

void KSAnimation::install(osg::Node& node)
{
    // The flag is private to the base, so an override of install that does not call this one
    // leaves the destructor reporting its objects as not found.
    _found = true;
    // Changing bit 0 can also show or hide a node: a mask of 0 becomes 1, and a mask of 1 becomes
    // 0. takeChildren watches for this.
    if (_enableHot)
        node.setNodeMask(node.getNodeMask() | 1u);
    else
        node.setNodeMask(node.getNodeMask() & ~1u);
}

// With null the objects stay where they are in the parent, and takeChildren asks again for each
// further object.
osg::Group* KSAnimation::createAnimationGroup(osg::Group&) { return nullptr; }

void KSAnimation::applyTo(osg::Node& node)
{
    if (!_objectNames.empty()) {
        // Animations that walk the model their own way, or work below another node than the
        // model's, keep the visitor's walk.
        if (reshapesModel() || &node != _context.modelNode.get()) {
            // accept leads to apply(Group) for each group reached. The walk does not record what
            // it changes, so the index is dropped afterwards.
            node.accept(*this);
            _context.names.reset();
            return;
        }
        // An index is only good for the root it was made from; the first animation to come here,
        // or one for another root, makes a new one.
        if (!_context.names || _context.names->root() != &node)
            _context.names = std::make_shared<KSModelNameIndex>(node);
        takeNamed(*_context.names);
        return;
    }
    // Without names, the empty name passed here matches every direct child of the node. A node
    // that is not a group is left unchanged.
    if (osg::Group* group = node.asGroup()) {
        osg::ref_ptr<osg::Group> animationNode;
        takeChildren(*group, std::string(), animationNode);
        _context.names.reset();
    }
}

void KSAnimation::apply(osg::Group& group)
{
    // Descends first, so objects deeper in the model are taken before this group's own children
    // are moved. The names then share one animation node per group.
    traverse(group);
    osg::ref_ptr<osg::Group> animationNode;
    for (const std::string& name : _objectNames)
        takeChildren(group, name, animationNode);
}

void KSAnimation::takeNamed(KSModelNameIndex& index)
{
    // The size is read again on each turn of the loop below, because the tail of this list can be
    // replaced while it is being walked.
    KSModelNameIndex::Holders walk = index.holders(_objectNames);
    for (size_t next = 0; next < walk.size(); ++next) {
        // Not used once the walk is changed below.
        const KSModelNameIndex::Holder& here = walk[next];
        // Keeps the group alive while its children are moved, and stays usable after the list it
        // came from is resized.
        osg::ref_ptr<osg::Group> holder = here.group;
        // Entries of _installed from this position on are the objects taken from this group.
        const size_t taken = _installed.size();
        _visibilityChanged = false;
        osg::ref_ptr<osg::Group> animationNode;
        for (const std::string& name : _objectNames)
            takeChildren(*holder, name, animationNode);
        if (_installed.size() == taken)
            continue;
        // What this group gained: the animation node with what its type put around it, and
        // the objects taken below it, which the animation may have changed.
        if (animationNode) {
            // createAnimationGroup may have put its node below others. For holder > A > B >
            // animation node, the climb stops at A, the holder's own child, and indexing A covers
            // the whole addition with the objects moved below it.
            osg::Node* top = animationNode.get();
            while (top->getNumParents() == 1 && top->getParent(0) != holder.get())
                top = top->getParent(0);
            index.add(*top);
        } else {
            for (size_t i = taken; i < _installed.size(); ++i)
                index.add(*_installed[i]);
        }
        // A group the walk meets again on another path has changed below for that visit, and
        // a node shown or hidden here is walked into, or not, where the walk meets it again:
        // the rest of the walk is then found afresh.
        if (here.shared || _visibilityChanged) {
            // The comparison below needs steps on both sides, and holders() leaves them out for a
            // single-path group when it is the only result, so they are filled in here and for
            // each new holder.
            index.placeInWalk(walk[next]);
            KSModelNameIndex::Holders rest = index.holders(_objectNames);
            for (KSModelNameIndex::Holder& h : rest)
                index.placeInWalk(h);
            // Drops what is not strictly later than the current holder, including the holder
            // itself and the groups below it, which a walk reaches first. Without this, groups
            // already handled would be visited again.
            rest.erase(std::remove_if(rest.begin(), rest.end(),
                                      [&](const KSModelNameIndex::Holder& h) {
                                          return !KSModelNameIndex::walkedBefore(walk[next], h);
                                      }),
                       rest.end());
            walk.resize(next + 1);
            walk.insert(walk.end(), rest.begin(), rest.end());
        }
    }
}

void KSAnimation::takeChildren(osg::Group& group, const std::string& name, osg::ref_ptr<osg::Group>& animationNode)
{
    const unsigned n = group.getNumChildren();
    // Runs from the last child down, so a removal shifts only positions already passed. With
    // children a, b, c all taken, the animation node X is appended at 3, c, b and a leave in turn,
    // and the group ends as X holding c, b, a.
    for (unsigned i = n; i-- > 0;) {
        osg::Node* candidate = group.getChild(i);
        if (!name.empty() && name != candidate->getName())
            continue;
        // The animation's own node, named like a later object name, stays where it is:
        // taken, it would hold itself.
        if (candidate == animationNode.get())
            continue;
        // Covers a name listed twice and an object with several parents: it is installed once, and
        // under a parent visited later it stays where it is.
        if (std::find(_installed.begin(), _installed.end(), candidate) != _installed.end())
            continue;
        osg::ref_ptr<osg::Node> child = candidate;
        // Which of the child and its children are hidden, to tell whether taking it changes
        // that: the child's own mask and its children's, compared after the install.
        const bool childHidden = child->getNodeMask() == 0;
        _hiddenBefore.clear();
        if (osg::Group* g = child->asGroup())
            for (unsigned k = 0; k < g->getNumChildren(); ++k)
                _hiddenBefore.push_back(g->getChild(k)->getNodeMask() == 0);
        install(*child);
        // One change is enough for the current group, so comparing stops until takeNamed clears
        // the flag for the next group.
        if (!_visibilityChanged) {
            bool changed = (child->getNodeMask() == 0) != childHidden;
            osg::Group* g = child->asGroup();
            const unsigned count = g ? g->getNumChildren() : 0u;
            changed = changed || count != _hiddenBefore.size();
            // The loop runs only when the number of children is unchanged, so k cannot run past
            // the end of _hiddenBefore.
            for (unsigned k = 0; k < count && !changed; ++k)
                changed = (g->getChild(k)->getNodeMask() == 0) != _hiddenBefore[k];
            _visibilityChanged = changed;
        }
        // Made only once an object has matched, so a group without a match gains no empty node.
        if (!animationNode) {
            animationNode = createAnimationGroup(group);
            if (animationNode && !_name.empty())
                animationNode->setName(_name);
        }
        if (animationNode) {
            animationNode->addChild(child.get());
            // Index i still means this child because the animation node was appended at the end. A
            // createAnimationGroup that inserts its node earlier would make this remove the wrong
            // child.
            group.removeChild(i);
        }
        _installed.push_back(child);
    }
}

KSSharedPtr<KSCondition> KSAnimation::conditionFromConfig() const
{
    if (!_conditionKey)
        return nullptr;
    return ksReadCondition(_modelRoot, _conditionKey);
}

namespace {

double numberOr(const KSPropertyNode* node, double def) { return node ? node->getDoubleValue() : def; }

// The x, y and z children of `group` with `suffix` ("x-m", say), each `def`'s where missing.
KSVec3<double> vectorOf(const KSPropertyNode* group, std::string_view suffix, const KSVec3<double>& def)
{
    // A missing group gives the default whole, while a group with only some coordinates takes the
    // others from the default. The suffix "-m" reads x-m, y-m and z-m.
    if (!group)
        return def;
    const auto [x, y, z] = ksFindKeys<3>(*group, {{{"x", suffix}, {"y", suffix}, {"z", suffix}}});
    return KSVec3<double>(numberOr(x, def.x()), numberOr(y, def.y()), numberOr(z, def.z()));
}

} // namespace

KSVec3<double> KSAnimation::readVector(const std::string& name, const std::string& suffix,
                                       const KSVec3<double>& def) const
{
    return vectorOf(_configNode->getChild(name), suffix, def);
}

void KSAnimation::readCenterAndAxis(osg::Node& model, KSVec3<double>& center, KSVec3<double>& axis) const
{
    center = KSVec3<double>(0, 0, 0);
    const KSPropertyNode* axisNode = _axisKey;
    // A line object wins over the keys, and the early return means that a "center" element is then
    // not read.
    if (axisFromObject(model, axisNode, center, axis)) {
        axis = normalizedIfLong(axis);
        return;
    }
    if (!axisNode) {
        axis = KSVec3<double>(0, 0, 0);
    } else {
        // Both forms' keys in one pass: the two points' x1-m ... z2-m (entries 0 to 5), or the
        // axis itself, x, y and z (6 to 8); the children of index 0 named so.
        std::array<const KSPropertyNode*, 9> k{};
        for (int i = 0, n = axisNode->nChildren(); i < n; ++i) {
            const KSPropertyNode* child = axisNode->getChild(i);
            const std::string_view name = child->getNameString();
            if (child->getIndex() != 0 || name.empty() || name[0] < 'x' || name[0] > 'z')
                continue;
            // 0, 1 or 2 for x, y or z. The key "y" lands in entry 6 + 1 = 7, and "z2-m" in entry 1
            // * 3 + 2 = 5.
            const size_t coordinate = size_t(name[0] - 'x');
            if (name.size() == 1)
                k[6 + coordinate] = child;
            else if (name.size() == 4 && (name[1] == '1' || name[1] == '2') && name[2] == '-' && name[3] == 'm')
                k[size_t(name[1] - '1') * 3 + coordinate] = child;
        }
        const auto point = [&](size_t first) {
            return KSVec3<double>(numberOr(k[first], 0), numberOr(k[first + 1], 0), numberOr(k[first + 2], 0));
        };
        // x1-m alone decides the form; other missing coordinates count as 0. Points (0,0,0) and
        // (2,0,0) give the centre (1,0,0) and the axis (2,0,0), which becomes (1,0,0) below.
        if (k[0] && k[0]->hasValue()) {
            const KSVec3<double> v1 = point(0);
            const KSVec3<double> v2 = point(3);
            center = (v1 + v2) * 0.5;
            axis = v2 - v1;
        } else {
            axis = point(6);
        }
    }
    axis = normalizedIfLong(axis);
    // Replaces only the coordinates that are given: a midpoint of (1,0,0) with a "center" holding
    // just y-m = 3 becomes (1,3,0).
    center = vectorOf(_centerKey, "-m", center);
}

KSVec3<double> KSAnimation::readDirectionAxis() const
{
    KSVec3<double> axis;
    // The two-point form is again chosen by x1-m alone, and the axis runs from point 1 to point 2.
    // Line objects are not consulted here.
    if (_configNode->hasValue("axis/x1-m"))
        axis = readVector("axis", "2-m", {0, 0, 0}) - readVector("axis", "1-m", {0, 0, 0});
    else
        axis = readVector("axis", "", {0, 0, 0});
    return normalizedIfLong(axis);
}

bool KSAnimation::axisFromObject(osg::Node& model, KSVec3<double>& center, KSVec3<double>& axis) const
{
    return axisFromObject(model, _axisKey, center, axis);
}

bool KSAnimation::axisFromObject(osg::Node& model, const KSPropertyNode* axisNode, KSVec3<double>& center,
                                 KSVec3<double>& axis) const
{
    std::string name;
    // Only an object named in the file is reported when missing. The name derived from the first
    // object is a guess, tried when there is no axis element at all, and its absence is silent.
    bool reportFailure = false;
    const KSPropertyNode* objectName = axisNode ? axisNode->getChild("object-name") : nullptr;
    if (objectName && objectName->hasValue()) {
        name = objectName->getStringValue();
        reportFailure = true;
    } else if (!axisNode) {
        name = (_objectNames.empty() ? std::string() : _objectNames.front()) + "-axis";
    }
    // Reached with an empty name when an axis element has no object-name value; the caller then
    // reads the keys.
    if (name.empty())
        return false;

    // A line found earlier is reused without a search. This is necessary: its group now has node
    // mask 0, and the visitor would no longer enter it. Failures are not kept, so each animation
    // searches again.
    auto cached = _context.axisLines.find(name);
    if (cached == _context.axisLines.end()) {
        FindGroupVisitor find(name);
        model.accept(find);
        if (osg::Group* group = find.getGroup()) {
            group->setNodeMask(~0u);
            LineCollector lines;
            group->accept(lines);
            const auto& segments = lines.getLineSegments();
            if (!segments.empty()) {
                // Only the first segment counts; further lines in the group are ignored.
                const LineCollector::Segment& s = segments.front();
                cached = _context.axisLines
                             .emplace(name, std::make_pair(static_cast<KSVec3<double>>(s.start), static_cast<KSVec3<double>>(s.direction)))
                             .first;
                group->setNodeMask(0);
            } else {
                KS_LOG(KS_IO, KS_DEV_ALERT,
                       "Could not find a valid line segment for animation:  " << name << " in file: " << _context.path);
            }
        } else if (reportFailure) {
            KS_LOG(KS_IO, KS_DEV_ALERT,
                   "Could not find at least one of the following objects for axis animation: "
                       << name << " in file: " << _context.path);
        }
        // On failure center and axis are left untouched, so the caller's values still hold.
        if (cached == _context.axisLines.end())
            return false;
    }
    const KSVec3<double>& start = cached->second.first;
    const KSVec3<double>& direction = cached->second.second;
    // The middle of the line: start (4,0,0) with direction (-2,0,0) gives (3,0,0). The axis is
    // returned at the line's full length, and readCenterAndAxis scales it to 1 for its callers.
    center = (start + (start + direction)) * 0.5;
    axis = direction;
    return true;
}

void KSAnimation::cloneDrawables(osg::Node& node)
{
    struct DrawableCloneVisitor : osg::NodeVisitor {
        DrawableCloneVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        using osg::NodeVisitor::apply;
        void apply(osg::Geode& geode) override
        {
            // Everything a drawable refers to is copied except its textures, so a change to the
            // copies does not show on other users of the same geometry, and texture memory is not
            // duplicated.
            const osg::CopyOp copyOp(osg::CopyOp::DEEP_COPY_ALL & ~osg::CopyOp::DEEP_COPY_TEXTURES);
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
                osg::ref_ptr<osg::Drawable> copy = static_cast<osg::Drawable*>(geode.getDrawable(i)->clone(copyOp));
                geode.setDrawable(i, copy.get());
            }
        }
    } visitor;
    node.accept(visitor);
}

KSSharedPtr<KSExpression<double>> KSAnimation::readOptionalExpression(const char* key) const
{
    return ksReadOptionalExpression(_configNode.get(), _modelRoot, key);
}

osg::Group* KSGroupAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    // The parent's reference keeps the group alive once the local one ends; returned without being
    // added, the pointer would dangle.
    parent.addChild(group.get());
    return group.get();
}

// ---- Name index ----------------------------------------------------------------------------

KSModelNameIndex::KSModelNameIndex(osg::Node& root) : _root(&root) { add(root); }

void KSModelNameIndex::add(osg::Node& node)
{
    const std::string& name = node.getName();
    if (!name.empty()) {
        // Nodes are recognised by address. An address cannot be reused by another node meanwhile,
        // because the lists in _byName hold a reference to each node recorded here.
        auto [known, added] = _indexedAs.try_emplace(&node, nullptr);
        // A renamed node is listed again under its new name and also stays in the old list, where
        // holders() passes over it. For a new entry the stored pointer is still null, so added
        // must be tested first.
        if (added || *known->second != name) {
            auto entry = _byName.find(name);
            if (entry == _byName.end())
                entry = _byName.try_emplace(name).first;
            entry->second.emplace_back(&node);
            known->second = &entry->first;
        }
    }
    // Children are visited even when the node has no name or was already known, as something below
    // it may be new or renamed.
    if (osg::Group* group = node.asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            add(*group->getChild(i));
}

bool KSModelNameIndex::walkedBefore(const Holder& a, const Holder& b)
{
    // The first differing step decides, so {0,2} comes before {1}. When one path begins with the
    // other, the longer comes first: {1,0} before {1}. Equal paths give false, as std::sort
    // requires.
    const size_t n = std::min(a.steps.size(), b.steps.size());
    for (size_t i = 0; i < n; ++i)
        if (a.steps[i] != b.steps[i])
            return a.steps[i] < b.steps[i];
    return a.steps.size() > b.steps.size();
}

KSModelNameIndex::Holders KSModelNameIndex::holders(const std::vector<std::string>& names) const
{
    // The scratch lists are members, so despite being const this must not run twice at once on the
    // same index.
    std::vector<osg::Group*>& parents = _parents;
    parents.clear();
    for (const std::string& name : names) {
        auto found = _byName.find(name);
        if (found == _byName.end())
            continue;
        for (const osg::ref_ptr<osg::Node>& node : found->second) {
            // Skips entries left behind by a rename.
            if (node->getName() != name)
                continue;
            for (unsigned i = 0; i < node->getNumParents(); ++i)
                if (std::find(parents.begin(), parents.end(), node->getParent(i)) == parents.end())
                    parents.push_back(node->getParent(i));
        }
    }
    Holders walk;
    walk.reserve(parents.size());
    // A path from the root, kept when the walk reaches its end through nodes shown.
    // The steps of a path that is each node's only parent up to the root are left for
    // placeInWalk, which walks that chain again; any other path's are found here.
    auto addHolder = [&](osg::Group* parent, const osg::NodePath& path, bool shared, bool oneChain) {
        // Drops parents that do not hang below the root, such as groups taken out of the model
        // since they were indexed.
        if (path.empty() || path.front() != _root.get())
            return;
        Holder holder{parent, {}, shared, !oneChain};
        if (!oneChain)
            holder.steps.reserve(path.size());
        for (size_t i = 0; i < path.size(); ++i) {
            // A zero mask on any node of the path, the root and the holder included, drops the
            // path. The named object's own mask is not tested, so hidden objects are still found.
            if (path[i]->getNodeMask() == 0)
                return;
            // Each step is the index of a node in the one before it: a path of three nodes has two
            // steps, and the root alone has none.
            if (i > 0 && !oneChain)
                holder.steps.push_back(path[i - 1]->asGroup()->getChildIndex(path[i]));
        }
        walk.push_back(std::move(holder));
    };
    for (osg::Group* parent : parents) {
        // One path, walked up by hand, while every node on the way has one parent; the scene
        // graph's collector finds them all otherwise.
        osg::NodePath& up = _path;
        up.clear();
        bool single = true;
        for (osg::Node* n = parent;;) {
            up.push_back(n);
            // The root is tested before its parents are counted, so it does not matter how many
            // parents the model itself has.
            if (n == _root.get() || n->getNumParents() == 0)
                break;
            if (n->getNumParents() > 1) {
                single = false;
                break;
            }
            n = n->getParent(0);
        }
        if (single) {
            // The climb collected the nodes from the holder upwards, while addHolder expects the
            // root first.
            std::reverse(up.begin(), up.end());
            addHolder(parent, up, false, true);
            continue;
        }
        const osg::NodePathList paths = parent->getParentalNodePaths(_root.get());
        for (const osg::NodePath& path : paths)
            addHolder(parent, path, paths.size() > 1, false);
    }
    // Sorting compares steps, so they are completed for every holder first; a lone holder skips
    // that cost.
    if (walk.size() > 1) {
        for (Holder& holder : walk)
            placeInWalk(holder);
        std::sort(walk.begin(), walk.end(), walkedBefore);
    }
    return walk;
}

void KSModelNameIndex::placeInWalk(Holder& holder) const
{
    if (holder.stepsKnown)
        return;
    // The one path from the group up to the root, as holders() walked it.
    holder.steps.clear();
    // Following parent 0 is right only because holders() leaves steps open just for groups whose
    // nodes up to the root have one parent each.
    for (osg::Node* n = holder.group; n != _root.get() && n->getNumParents() > 0;) {
        osg::Group* parent = n->getParent(0);
        holder.steps.push_back(parent->getChildIndex(n));
        n = parent;
    }
    std::reverse(holder.steps.begin(), holder.steps.end());
    holder.stepsKnown = true;
}

FindGroupVisitor::FindGroupVisitor(const std::string& name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(name)
{
    if (name.empty())
        KS_LOG(KS_IO, KS_DEV_WARN, "FindGroupVisitor: empty name provided");
}

void FindGroupVisitor::apply(osg::Group& group)
{
    // A matching group is not searched further, so a group of the same name inside it is neither
    // found nor reported. Later matches elsewhere are logged and the first is kept.
    if (group.getName() != _name) {
        traverse(group);
        return;
    }
    if (!_group)
        _group = &group;
    else
        KS_LOG(KS_IO, KS_DEV_WARN, "FindGroupVisitor: name not unique '" << _name << "'");
}

namespace {

// The functor hands over points, lines, triangles and quads by number of vertices, and only the
// two-vertex call is passed on. Strips and loops arrive as separate segments.
struct LinePrimitives {
    LineCollector* collector = nullptr;
    void operator()(const osg::Vec3&, bool) {}
    void operator()(const osg::Vec3& a, const osg::Vec3& b, bool) { collector->addLine(a, b); }
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, bool) {}
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, bool) {}
};

} // namespace

LineCollector::LineCollector() : osg::NodeVisitor(NODE_VISITOR, TRAVERSE_ALL_CHILDREN) {}

void LineCollector::apply(osg::Transform& transform)
{
    // Restored after the subtree, so siblings do not inherit this transform. When no matrix can be
    // computed, the subtree is skipped.
    const osg::Matrix saved = _matrix;
    if (transform.computeLocalToWorldMatrix(_matrix, this))
        traverse(transform);
    _matrix = saved;
}

void LineCollector::apply(osg::Geode& geode)
{
    osg::TemplatePrimitiveFunctor<LinePrimitives> functor;
    functor.collector = this;
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        geode.getDrawable(i)->accept(functor);
}

void LineCollector::addLine(const osg::Vec3& p, const osg::Vec3& q)
{
    const osg::Vec3 a = p * _matrix, b = q * _matrix;
    const KSVec3<float> P(a.x(), a.y(), a.z()), Q(b.x(), b.y(), b.z());
    // Compared after the transform, so the order in which the line was drawn matters only when
    // both x are equal; then q is the start. Ends at x = 1 and x = 3 give the start at 3 and a
    // direction of -2 in x.
    if (P.x() > Q.x())
        _segments.push_back({P, Q - P});
    else
        _segments.push_back({Q, P - Q});
}
