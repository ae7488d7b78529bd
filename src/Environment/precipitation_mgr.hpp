#pragma once
// The "precipitation" subsystem: places the rain and snow effect in the scenery, publishes
// the altitude below which precipitation falls (/environment/params/precipitation-level-ft:
// the base of the densest cloud layer, else the top of the boundary layer) and each frame
// moves the effect's intensities toward the environment's rain and snow, turning rain to snow
// below freezing and drifting it with the wind. The level is searched again once per
// slow-update interval of simulated time (keelson/timing/slow_update.hpp) and published each
// frame; the properties read each frame are held nodes.
//
// Threads: main thread only.

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/timing/slow_update.hpp"
#include "keelson/weather/precipitation.hpp"

#include <osg/MatrixTransform>
#include <osg/ref_ptr>

class AVPrecipitationMgr : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "precipitation"; }

    AVPrecipitationMgr();
    ~AVPrecipitationMgr() override;

    void init() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Metres; 0 when precipitation falls at every altitude.
    double getPrecipitationLevel_m() const;
    void setPrecipitationLevel(double levelFt);

    KSPrecipitation* getPrecipitation() const { return precipitation.get(); }
    osg::MatrixTransform* getTransform() const { return transform.get(); }

private:
    void setupSceneGraph();
    bool getEnabled() const { return precipitation->getEnabled(); }
    void setEnabled(bool enabled) { precipitation->setEnabled(enabled); }
    void holdNodes();

    // A child read every frame with a default while it does not exist: held once found.
    struct Input
    {
        KSPropertyNode* parent = nullptr;
        const char* name = "";
        KSPropertyNode_ptr node;
        const KSPropertyNode* find()
        {
            if (!node)
                node = parent->getNode(name);
            return node.get();
        }
        double value(double fallback) { return find() ? node->getDoubleValue() : fallback; }
        float value(float fallback) { return find() ? node->getFloatValue() : fallback; }
        bool value(bool fallback) { return find() ? node->getBoolValue() : fallback; }
    };
    // The nodes read or written every frame, found once.
    struct Nodes
    {
        KSPropertyNode_ptr level, control, env, altitude, interval;
        Input rain, snow, temperature, dewpoint, windHeading, windSpeed, detailed, dropletSize, flakeSize,
            illumination;
    };
    Nodes _nodes;
    const KSPropertyNode* _nodesRoot = nullptr; // the tree the nodes belong to
    KSSlowUpdate _levelSchedule;
    float _levelFt = 0.0f;

    osg::ref_ptr<osg::MatrixTransform> transform;
    osg::ref_ptr<KSPrecipitation> precipitation;
    TiedPropertyList tiedProperties;
};
