#pragma once
// The layer controller: turns the configured column of air below a root node
// (/environment/config) into the environment at the aircraft. The column is two tables of
// entries, each a full set of environment values for its height: "boundary" placed by
// height above ground and "aloft" by altitude above sea level. Every update finds the
// entries around the aircraft, blends them, and publishes the blend at "interpolated";
// above the top boundary entry a transition band blends the boundary column into the
// aloft one.
//
// Entries are read at init and tied at postinit; from then on a value written into an
// entry's property is the bucket's own value. All entries of one table share one sea-level
// pressure: writing it into any entry sets it on all of them.
//
// Threads: main thread only.

#include "src/Environment/environment.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <vector>

namespace Environment {

struct LayerTableBucket {
    double altitude_ft = 0;
    AVEnvironment environment;
    bool operator<(const LayerTableBucket& other) const { return altitude_ft < other.altitude_ft; }
};

class LayerTable : public KSPropertyChangeListener, public std::vector<std::unique_ptr<LayerTableBucket>>
{
public:
    explicit LayerTable(KSPropertyNode* root) : _root(root) {}
    ~LayerTable() override;

    /// Rebuilds the buckets from the root's "entry" children; each entry inherits what it
    /// does not state from the entry listed before it (the first from `reference`).
    void read(const AVEnvironment* reference = nullptr);
    /// The environment at an altitude in feet; values hold constant outside the table and an
    /// empty table leaves `target` as it is.
    void interpolate(double altitudeFt, AVEnvironment* target) const;
    void Bind();
    void Unbind();
    void valueChanged(KSPropertyNode* node) override;

private:
    KSPropertyNode_ptr _root;
};

class LayerInterpolateController : public KSSubsystem
{
public:
    static LayerInterpolateController* createInstance(KSPropertyNode* rootNode);
};

class LayerInterpolateControllerImplementation : public LayerInterpolateController
{
public:
    explicit LayerInterpolateControllerImplementation(KSPropertyNode* rootNode);

    void init() override;
    void postinit() override;
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    const AVEnvironment& interpolated() const { return _interpolated; }
    LayerTable& boundaryTable() { return _boundaryTable; }
    LayerTable& aloftTable() { return _aloftTable; }

private:
    KSPropertyNode_ptr _rootNode;
    bool _enabled = true;
    double _boundaryTransitionFt = 0;
    KSPropertyNode_ptr _altitudeNode;
    KSPropertyNode_ptr _altitudeAglNode;
    LayerTable _boundaryTable;
    LayerTable _aloftTable;
    AVEnvironment _interpolated;
    keelson::TiedPropertyList _tiedProperties;
};

} // namespace Environment
