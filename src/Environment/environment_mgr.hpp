#pragma once
// The "environment" subsystem: a group that runs the weather members in order (layer
// controller, precipitation, real weather once a second, terrain sampler, ridge lift,
// magnetic variation), holds the air at the aircraft tied under /environment and moves it to
// the aircraft's altitude every frame, hands the sky's cloud layers to the property tree
// (/environment/clouds/layer[n]) and rebuilds the 3D clouds once after any number of coverage
// changes, publishes the local gravity, and every ten seconds of real time writes the nearest
// airport to /sim/airport/closest-airport-id.
//
// Threads: main thread only (update, event-manager task, listeners).

#include "src/Environment/environment.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>

class AVClouds;
class KSSky;
class KSCloudLayer;
class AV3DCloudsListener;
class AVEnvironmentMgrMultiplayerListener;

class AVEnvironmentMgr : public KSSubsystemGroup
{
public:
    static const char* staticSubsystemClassId() { return "environment"; }
    static constexpr int kLayerCount = 5;

    AVEnvironmentMgr();
    ~AVEnvironmentMgr() override;

    int incrementalInit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// A copy of the environment at the aircraft, its elevation set to the position's.
    virtual AVEnvironment getEnvironment(const KSGeod& position) const;
    virtual AVEnvironment getEnvironment(double lat, double lon, double altFt) const;
    virtual AVEnvironment getEnvironment() const;

    /// Writes the nearest airport within 100 NM (and, when the view looks at another
    /// aircraft, the tower nearest that one below its root).
    void updateClosestAirport();

    AVClouds* getClouds() const { return _clouds.get(); }
    KSSky* getSky() const { return _sky; }
    /// Rebuilds happened so far (the clouds' rebuild counter).
    int rebuildCount() const;

private:
    KSCloudLayer* layer(int index) const;
    float getEffectiveVisibility() const;
    int getRebuildLayers() const;
    void setRebuildLayers(int value);

    double get_cloud_layer_span_m(int index) const;
    void set_cloud_layer_span_m(int index, double span);
    double get_cloud_layer_elevation_ft(int index) const;
    void set_cloud_layer_elevation_ft(int index, double elevation);
    double get_cloud_layer_thickness_ft(int index) const;
    void set_cloud_layer_thickness_ft(int index, double thickness);
    double get_cloud_layer_transition_ft(int index) const;
    void set_cloud_layer_transition_ft(int index, double transition);
    const char* get_cloud_layer_coverage(int index) const;
    void set_cloud_layer_coverage(int index, const char* coverage);
    int get_cloud_layer_coverage_type(int index) const;
    void set_cloud_layer_coverage_type(int index, int type);
    double get_cloud_layer_visibility_m(int index) const;
    void set_cloud_layer_visibility_m(int index, double visibility);
    double get_cloud_layer_maxalpha(int index) const;
    void set_cloud_layer_maxalpha(int index, double alpha);

    float get3dDensity() const;
    void set3dDensity(float density);
    float get3dVisRange() const;
    void set3dVisRange(float range);
    float get3dImpostorRange() const;
    void set3dImpostorRange(float range);
    float get3dLoD1Range() const;
    void set3dLoD1Range(float range);
    float get3dLoD2Range() const;
    void set3dLoD2Range(float range);
    bool get3dWrap() const;
    void set3dWrap(bool wrap);
    bool get3dUseImpostors() const;
    void set3dUseImpostors(bool use);

    std::unique_ptr<AVEnvironment> _environment;
    std::unique_ptr<AVClouds> _clouds;
    bool _cloudLayersDirty = true;
    TiedPropertyList _tiedProperties;
    std::unique_ptr<AV3DCloudsListener> _3dCloudsListener;
    std::unique_ptr<AVEnvironmentMgrMultiplayerListener> _multiplayerListener;
    KSSky* _sky = nullptr;
    KSPropertyNode_ptr _gravityNode;
    KSPropertyNode_ptr _closestAirportNode;
    bool _airportTaskScheduled = false;
};
