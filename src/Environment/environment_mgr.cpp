/*
 * Connects the weather members, the air at the aircraft and the sky's cloud layers to the property
 * tree and keeps them current. Control comes in through the frame update, through property writes
 * that land in the setters tied by bind, and through updateClosestAirport, run by a timed task or
 * the view listener. The coverage setters only set a dirty mark, which the next update turns into
 * one step of the rebuild counter. Without a sky no layer is tied and the layer accessors answer
 * neutral values. Ties, task and listeners point back at this object, so unbind and shutdown
 * belong before its destruction.
 */
#include "src/Environment/environment_mgr.hpp"

#include "src/Environment/clouds.hpp"
#include "src/Environment/gravity.hpp"
#include "src/Environment/layers.hpp"
#include "src/Environment/magvar.hpp"
#include "src/Environment/precipitation_mgr.hpp"
#include "src/Environment/realwx_ctrl.hpp"
#include "src/Environment/ridge_lift.hpp"
#include "src/Environment/terrain_sampler.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/position_lookup.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/raw.hpp"
#include "keelson/scene/model/particles_manager.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/structure/event_mgr.hpp"

#include <algorithm>

// Hands the 3D-clouds switch to the cloud builder, at once and on every change.
class AV3DCloudsListener : public KSPropertyChangeListener
{
public:
    explicit AV3DCloudsListener(AVClouds* clouds) : _clouds(clouds), _node(avGetNode("/sim/rendering/clouds3d-enable", true))
    {
        _node->addChangeListener(this);
        // Applies the switch as it stands now; the registration above serves later changes.
        valueChanged(_node.get());
    }
    ~AV3DCloudsListener() override { _node->removeChangeListener(this); }
    void valueChanged(KSPropertyNode* node) override { _clouds->set_3dClouds(node->getBoolValue()); }

private:
    // Not owned: the manager must destroy this listener before the clouds, or a property change
    // would reach a deleted object.
    AVClouds* _clouds;
    KSPropertyNode_ptr _node;
};

// Looks for the nearest airport again whenever the view switches to another model.
class AVEnvironmentMgrMultiplayerListener : public KSPropertyChangeListener
{
public:
    // Unlike the 3D-clouds listener this one does not call its handler on construction, so
    // creating it triggers no airport search.
    explicit AVEnvironmentMgrMultiplayerListener(AVEnvironmentMgr* mgr)
        : _mgr(mgr), _node(avGetNode("/sim/current-view/model-view", true))
    {
        _node->addChangeListener(this);
    }
    ~AVEnvironmentMgrMultiplayerListener() override { _node->removeChangeListener(this); }
    void valueChanged(KSPropertyNode*) override { _mgr->updateClosestAirport(); }

private:
    AVEnvironmentMgr* _mgr;
    KSPropertyNode_ptr _node;
};

namespace {

constexpr double kMetresToFeet = 3.2808398950131235;

// Null when there is no global state or no renderer, as in a run without graphics; callers have to
// cope with that.
KSSky* rendererSky()
{
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    return renderer ? renderer->getSky() : nullptr;
}

// The property root the current view is attached to ("/" or empty for the own aircraft).
std::string currentViewRoot()
{
    const int view = avGetNode("/sim/current-view/view-number-raw", true)->getIntValue();
    // The view number serves as the index of the /sim/view node. The node is not created here, so
    // a view without configuration yields an empty root and counts as the own aircraft.
    KSPropertyNode* config = avGetNode("/sim/view", view, false);
    return config ? config->getStringValue("config/root", "") : "";
}

} // namespace

AVEnvironmentMgr::AVEnvironmentMgr()
    : _environment(std::make_unique<AVEnvironment>()), _sky(rendererSky())
{
    // Built in the body and not in the initializer list: _sky is declared after _clouds, so an
    // initializer for _clouds would read _sky before it is set.
    _clouds = std::make_unique<AVClouds>(_sky);
    _3dCloudsListener = std::make_unique<AV3DCloudsListener>(_clouds.get());

    set_subsystem("controller",
                  KSSharedPtr<KSSubsystem>(
                      Environment::LayerInterpolateController::createInstance(avGetNode("/environment/config", true))));
    set_subsystem("precipitation", KSSharedPtr<KSSubsystem>(new AVPrecipitationMgr));
    set_subsystem("realwx",
                  KSSharedPtr<KSSubsystem>(Environment::RealWxController::create(avGetNode("/environment/realwx", true))),
                  1.0);
    set_subsystem("terrainsampler",
                  KSSharedPtr<KSSubsystem>(Environment::TerrainSampler::createInstance(avGetNode("/environment/terrain", true))));
    set_subsystem("ridgelift", KSSharedPtr<KSSubsystem>(new AVRidgeLift));
    set_subsystem("magvar", KSSharedPtr<KSSubsystem>(new AVMagVarManager));
}

AVEnvironmentMgr::~AVEnvironmentMgr()
{
    for (const char* name : {"ridgelift", "terrainsampler", "precipitation", "realwx", "controller", "magvar"})
        remove_subsystem(name);
    // The listener holds a raw pointer to the clouds, so it has to go before them.
    _3dCloudsListener.reset();
    _clouds.reset();
}

// May be called repeatedly: until the group reports INIT_DONE its status is passed on and nothing
// below runs. Clouds, view listener and airport task are therefore set up only after the members
// are ready.
int AVEnvironmentMgr::incrementalInit()
{
    const int status = KSSubsystemGroup::incrementalInit();
    if (status != INIT_DONE)
        return status;
    _clouds->Init();
    _multiplayerListener = std::make_unique<AVEnvironmentMgrMultiplayerListener>(this);
    if (KSEventMgr* events = theGlobalState ? theGlobalState->getEventManager() : nullptr) {
        // Removing by name first keeps a second initialization from leaving two tasks that do the
        // same search.
        events->removeTask("updateClosestAirport");
        // The task captures this, so it must be removed before the manager dies; shutdown does
        // that, guided by the flag set below.
        events->addTask("updateClosestAirport", [this] { updateClosestAirport(); }, 10.0, 0.0);
        _airportTaskScheduled = true;
    }
    return INIT_DONE;
}

// Restarts the group's members only; the clouds, the view listener and the airport task stay as
// they are.
void AVEnvironmentMgr::reinit()
{
    KS_LOG(KS_ENVIRONMENT, KS_INFO, "Reinitializing environment subsystem");
    KSSubsystemGroup::reinit();
}

void AVEnvironmentMgr::shutdown()
{
    // The global state or its event manager may already be gone at this point, hence the tests
    // before the removal.
    if (_airportTaskScheduled && theGlobalState && theGlobalState->getEventManager())
        theGlobalState->getEventManager()->removeTask("updateClosestAirport");
    _airportTaskScheduled = false;
    // Dropped before the clouds and the members shut down, so that a view change can no longer
    // start an airport search from here.
    _multiplayerListener.reset();
    _clouds->Shutdown();
    KSSubsystemGroup::shutdown();
}

void AVEnvironmentMgr::bind()
{
    KSSubsystemGroup::bind();
    KSPropertyNode* env = avGetNode("/environment", true);
    // Values already present below /environment win over the object's defaults, so configuration
    // loaded before bind takes effect here.
    _environment->Tie(env, true);
    // Tied with a getter alone, since the value is computed from the sky or the environment and
    // has no setter here.
    _tiedProperties.Tie(env->getNode("effective-visibility-m", true),
                        KSRawValueMethods<AVEnvironmentMgr, float>(*this, &AVEnvironmentMgr::getEffectiveVisibility));
    _tiedProperties.Tie(env->getNode("rebuild-layers", true),
                        KSRawValueMethods<AVEnvironmentMgr, int>(*this, &AVEnvironmentMgr::getRebuildLayers,
                                                                 &AVEnvironmentMgr::setRebuildLayers));
    // The 3D accessors tied in this block use _sky without a test of their own; this condition is
    // what keeps them from a null pointer.
    if (_sky) {
        KSPropertyNode* clouds = avGetNode("/environment/clouds", true);
        // Takes the smaller of the two counts: a sky with 3 layers gets layer[0] to layer[2], one
        // with 8 still gets only the first 5.
        const int count = std::min(kLayerCount, _sky->get_cloud_layer_count());
        for (int i = 0; i < count; ++i) {
            KSPropertyNode* layerNode = clouds->getChild("layer", i, true);
            using Self = AVEnvironmentMgr;
            // The layer number is stored in each indexed adapter, so one getter and setter pair
            // serves the same property of all tied layers.
            auto tie = [&](const char* name, auto raw) { _tiedProperties.Tie(layerNode->getNode(name, true), raw); };
            tie("span-m", KSRawValueMethodsIndexed<Self, double>(*this, i, &Self::get_cloud_layer_span_m,
                                                                 &Self::set_cloud_layer_span_m));
            tie("elevation-ft", KSRawValueMethodsIndexed<Self, double>(*this, i, &Self::get_cloud_layer_elevation_ft,
                                                                       &Self::set_cloud_layer_elevation_ft));
            tie("thickness-ft", KSRawValueMethodsIndexed<Self, double>(*this, i, &Self::get_cloud_layer_thickness_ft,
                                                                       &Self::set_cloud_layer_thickness_ft));
            tie("transition-ft", KSRawValueMethodsIndexed<Self, double>(*this, i, &Self::get_cloud_layer_transition_ft,
                                                                        &Self::set_cloud_layer_transition_ft));
            tie("coverage", KSRawValueMethodsIndexed<Self, const char*>(*this, i, &Self::get_cloud_layer_coverage,
                                                                        &Self::set_cloud_layer_coverage));
            tie("coverage-type", KSRawValueMethodsIndexed<Self, int>(*this, i, &Self::get_cloud_layer_coverage_type,
                                                                     &Self::set_cloud_layer_coverage_type));
            tie("visibility-m", KSRawValueMethodsIndexed<Self, double>(*this, i, &Self::get_cloud_layer_visibility_m,
                                                                       &Self::set_cloud_layer_visibility_m));
            tie("alpha", KSRawValueMethodsIndexed<Self, double>(*this, i, &Self::get_cloud_layer_maxalpha,
                                                                &Self::set_cloud_layer_maxalpha));
        }
        KSPropertyNode* rendering = avGetNode("/sim/rendering", true);
        auto tie3d = [&](const char* name, auto raw) { _tiedProperties.Tie(rendering->getNode(name, true), raw); };
        using Self = AVEnvironmentMgr;
        tie3d("clouds3d-density", KSRawValueMethods<Self, float>(*this, &Self::get3dDensity, &Self::set3dDensity));
        tie3d("clouds3d-vis-range", KSRawValueMethods<Self, float>(*this, &Self::get3dVisRange, &Self::set3dVisRange));
        tie3d("clouds3d-impostor-range",
              KSRawValueMethods<Self, float>(*this, &Self::get3dImpostorRange, &Self::set3dImpostorRange));
        tie3d("clouds3d-lod1-range", KSRawValueMethods<Self, float>(*this, &Self::get3dLoD1Range, &Self::set3dLoD1Range));
        tie3d("clouds3d-lod2-range", KSRawValueMethods<Self, float>(*this, &Self::get3dLoD2Range, &Self::set3dLoD2Range));
        tie3d("clouds3d-wrap", KSRawValueMethods<Self, bool>(*this, &Self::get3dWrap, &Self::set3dWrap));
        tie3d("clouds3d-use-impostors",
              KSRawValueMethods<Self, bool>(*this, &Self::get3dUseImpostors, &Self::set3dUseImpostors));
    }
    // Looked up once so that update need not search the tree every frame; update skips publishing
    // gravity while this is still null.
    _gravityNode = avGetNode("/environment/gravitational-acceleration-mps2", true);
    _closestAirportNode = avGetNode("/sim/airport/closest-airport-id", true);
}

// The ties call into this object and into _environment, so they have to be released while both
// still exist.
void AVEnvironmentMgr::unbind()
{
    _tiedProperties.Untie();
    _environment->Untie();
    KSSubsystemGroup::unbind();
}

void AVEnvironmentMgr::update(double dt)
{
    // The members run first, so changes they make to the weather or to cloud coverage are already
    // visible to the steps below in the same frame.
    KSSubsystemGroup::update(dt);
    const KSGeod aircraft = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    // Must precede the wind reads below, which then see the environment at the current height. The
    // position is in metres: 1000 m becomes about 3280.84 ft.
    _environment->set_elevation_ft(aircraft.getElevationM() * kMetresToFeet);

    const osg::ref_ptr<keelson::ParticlesGlobalManager> particles = keelson::ParticlesGlobalManager::instance();
    particles->setWindFrom(_environment->get_wind_from_heading_deg(), _environment->get_wind_speed_kt());
    particles->update(dt, aircraft);

    // Any number of coverage changes since the last frame raises the counter by one. The mark
    // starts out true, so the first update also causes a step.
    if (_cloudLayersDirty) {
        _cloudLayersDirty = false;
        _clouds->set_update_event(_clouds->get_update_event() + 1);
    }
    if (_gravityNode)
        _gravityNode->setDoubleValue(Environment::Gravity::instance()->getGravity(aircraft));
}

AVEnvironment AVEnvironmentMgr::getEnvironment() const
{
    return *_environment;
}

// Latitude and longitude are ignored: the result is the aircraft's air moved to another height.
// Work is done on a copy, so the live, tied environment keeps its own elevation.
AVEnvironment AVEnvironmentMgr::getEnvironment(double, double, double altFt) const
{
    AVEnvironment e = *_environment;
    e.set_elevation_ft(altFt);
    return e;
}

AVEnvironment AVEnvironmentMgr::getEnvironment(const KSGeod& position) const
{
    return getEnvironment(position.getLatitudeDeg(), position.getLongitudeDeg(),
                          position.getElevationM() * kMetresToFeet);
}

int AVEnvironmentMgr::rebuildCount() const
{
    return _clouds->get_update_event();
}

// Works in two independent halves: the airport nearest the own aircraft, then the tower for the
// aircraft being viewed. Finding nothing in the first half does not stop the second, and the
// previous id stays in place.
void AVEnvironmentMgr::updateClosestAirport()
{
    KS_LOG(KS_ENVIRONMENT, KS_DEBUG, "AVEnvironmentMgr::update: updating closest airport");
    const KSGeod pos = theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
    const AVAirportInfo* nearest = avPositionLookup().findClosestAirport(pos, 100.0);
    if (!nearest) {
        KS_LOG(KS_ENVIRONMENT, KS_INFO, "AVEnvironmentMgr::update: No airport within 100NM range");
    } else {
        KSPropertyNode* node = avGetNode("/sim/airport/closest-airport-id", true);
        // Written only when the id differs, so the repeated search does not notify listeners of an
        // unchanged airport.
        if (nearest->ident != node->getStringValue()) {
            KS_LOG(KS_ENVIRONMENT, KS_INFO, "AVEnvironmentMgr::updateClosestAirport: selected:" << nearest->ident);
            node->setStringValue(nearest->ident);
        }
    }

    const std::string root = currentViewRoot();
    if (root.empty() || root == "/")
        return;
    KSPropertyNode* other = avGetNode(root, true);
    // Longitude comes first and the height is wanted in metres, hence the factor on the altitude
    // in feet. Missing children count as 0.
    const KSGeod otherPos = KSGeod::fromDegM(other->getDoubleValue("position/longitude-deg", 0.0),
                                              other->getDoubleValue("position/latitude-deg", 0.0),
                                              other->getDoubleValue("position/altitude-ft", 0.0) * 0.3048);
    const AVAirportInfo* airport = avPositionLookup().findClosestAirport(otherPos, 100.0);
    if (!airport) {
        KS_LOG(KS_ENVIRONMENT, KS_DEBUG,
               "AVEnvironmentMgr::update: No airport within 100NM range of current multiplayer aircraft");
        return;
    }
    KSPropertyNode* tower = other->getNode("sim/tower", true);
    tower->setStringValue("airport-id", airport->ident);
    KSGeod towerPos = airport->tower;
    const bool hasTower = airport->hasTower();
    // Without a tower the viewpoint is put 20 ft above the airport's reference point: a reference
    // at 100 m gives 106.096 m, written below as about 348.08 ft.
    if (!hasTower) {
        towerPos = airport->reference;
        towerPos.setElevationM(airport->reference.getElevationM() + 20.0 * 0.3048);
        KS_LOG(KS_ENVIRONMENT, KS_DEBUG, "no tower for airport-id=" << airport->ident);
    } else {
        KS_LOG(KS_ENVIRONMENT, KS_DEBUG,
               "airport-id=" << airport->ident << " tower_pos=lon = " << towerPos.getLongitudeDeg() << "deg, lat = "
                             << towerPos.getLatitudeDeg() << "deg, elev = " << towerPos.getElevationM() << "m");
    }
    tower->setDoubleValue("latitude-deg", towerPos.getLatitudeDeg());
    tower->setDoubleValue("longitude-deg", towerPos.getLongitudeDeg());
    tower->setDoubleValue("altitude-ft", towerPos.getElevationM() * kMetresToFeet);
}

// The single place where an index is checked. Null means no sky or an index outside the sky's
// layers; getters then answer a default and setters do nothing.
KSCloudLayer* AVEnvironmentMgr::layer(int index) const
{
    return _sky && index >= 0 && index < _sky->get_cloud_layer_count() ? _sky->get_cloud_layer(index) : nullptr;
}

float AVEnvironmentMgr::getEffectiveVisibility() const
{
    return _sky ? _sky->get_effective_visibility() : float(_environment->get_visibility_m());
}

int AVEnvironmentMgr::getRebuildLayers() const
{
    return _clouds->get_update_event();
}

// Sets the counter directly and leaves the dirty mark alone, so a pending coverage change still
// adds its own step at the next update.
void AVEnvironmentMgr::setRebuildLayers(int value)
{
    _clouds->set_update_event(value);
}

double AVEnvironmentMgr::get_cloud_layer_span_m(int i) const
{
    return layer(i) ? layer(i)->get_span() : 0.0;
}

void AVEnvironmentMgr::set_cloud_layer_span_m(int i, double span)
{
    if (KSCloudLayer* l = layer(i))
        l->set_span(float(span));
}

double AVEnvironmentMgr::get_cloud_layer_elevation_ft(int i) const
{
    return layer(i) ? layer(i)->get_elevation() * kMetresToFeet : 0.0;
}

void AVEnvironmentMgr::set_cloud_layer_elevation_ft(int i, double elevationFt)
{
    KSCloudLayer* l = layer(i);
    if (!l)
        return;
    l->set_elevation(float(elevationFt * 0.3048), true);
    // Only the height matters to this call, so the zero coordinates are harmless. The layer takes
    // over the wind as it is at the moment of this write.
    const AVEnvironment env = getEnvironment(0.0, 0.0, elevationFt);
    // The speed in knots is scaled by 0.5151, so 20 kt becomes 10.302.
    l->setSpeed(float(env.get_wind_speed_kt() * 0.5151));
    l->setDirection(float(env.get_wind_from_heading_deg()));
}

double AVEnvironmentMgr::get_cloud_layer_thickness_ft(int i) const
{
    return layer(i) ? layer(i)->get_thickness() * kMetresToFeet : 0.0;
}

void AVEnvironmentMgr::set_cloud_layer_thickness_ft(int i, double thicknessFt)
{
    if (KSCloudLayer* l = layer(i))
        l->set_thickness(float(thicknessFt * 0.3048));
}

double AVEnvironmentMgr::get_cloud_layer_transition_ft(int i) const
{
    return layer(i) ? layer(i)->get_transition() * kMetresToFeet : 0.0;
}

void AVEnvironmentMgr::set_cloud_layer_transition_ft(int i, double transitionFt)
{
    if (KSCloudLayer* l = layer(i))
        l->set_transition(float(transitionFt * 0.3048));
}

const char* AVEnvironmentMgr::get_cloud_layer_coverage(int i) const
{
    return layer(i) ? layer(i)->getCoverageName().c_str() : "clear";
}

void AVEnvironmentMgr::set_cloud_layer_coverage(int i, const char* coverage)
{
    KSCloudLayer* l = layer(i);
    // The null test has to come before the comparison, as a string must not be compared with a
    // null pointer. An unchanged name returns early and so costs no rebuild.
    if (!l || !coverage || l->getCoverageName() == coverage)
        return;
    l->set_coverage_type(coverage);
    _cloudLayersDirty = true;
}

int AVEnvironmentMgr::get_cloud_layer_coverage_type(int i) const
{
    return layer(i) ? layer(i)->getCoverage() : KSCloudLayer::KS_CLOUD_CLEAR;
}

void AVEnvironmentMgr::set_cloud_layer_coverage_type(int i, int type)
{
    // Valid types run from 0 to KS_CLOUD_CLEAR inclusive; the check relies on that constant being
    // the highest. It comes before the layer lookup, so a bad type is logged even when the layer
    // does not exist.
    if (type < 0 || type > KSCloudLayer::KS_CLOUD_CLEAR) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "Unknown cloud layer type " << type << " ignored");
        return;
    }
    KSCloudLayer* l = layer(i);
    if (!l || l->getCoverage() == type)
        return;
    l->set_coverage(type);
    _cloudLayersDirty = true;
}

double AVEnvironmentMgr::get_cloud_layer_visibility_m(int i) const
{
    return layer(i) ? layer(i)->get_visibility() : 0.0;
}

void AVEnvironmentMgr::set_cloud_layer_visibility_m(int i, double visibility)
{
    if (KSCloudLayer* l = layer(i))
        l->set_visibility(float(visibility));
}

double AVEnvironmentMgr::get_cloud_layer_maxalpha(int i) const
{
    // A missing layer reads as 1.0, not 0 as for the other numbers. Going through float matches
    // the setter, so a written 0.1 reads back as the nearest float, about 0.1000000015.
    return layer(i) ? double(float(layer(i)->getMaxAlpha())) : 1.0;
}

void AVEnvironmentMgr::set_cloud_layer_maxalpha(int i, double alpha)
{
    if (KSCloudLayer* l = layer(i))
        l->setMaxAlpha(double(float(alpha)));
}

// Precondition for this and the 3D accessors below: _sky is not null. They are reached through the
// ties that bind makes only when there is a sky.
float AVEnvironmentMgr::get3dDensity() const { return float(_sky->get_3dCloudDensity()); }
void AVEnvironmentMgr::set3dDensity(float d) { _sky->set_3dCloudDensity(d); }
float AVEnvironmentMgr::get3dVisRange() const { return _sky->get_3dCloudVisRange(); }
void AVEnvironmentMgr::set3dVisRange(float r) { _sky->set_3dCloudVisRange(r); }
float AVEnvironmentMgr::get3dImpostorRange() const { return _sky->get_3dCloudImpostorDistance(); }
void AVEnvironmentMgr::set3dImpostorRange(float r) { _sky->set_3dCloudImpostorDistance(r); }
float AVEnvironmentMgr::get3dLoD1Range() const { return _sky->get_3dCloudLoD1Range(); }
void AVEnvironmentMgr::set3dLoD1Range(float r) { _sky->set_3dCloudLoD1Range(r); }
float AVEnvironmentMgr::get3dLoD2Range() const { return _sky->get_3dCloudLoD2Range(); }
void AVEnvironmentMgr::set3dLoD2Range(float r) { _sky->set_3dCloudLoD2Range(r); }
bool AVEnvironmentMgr::get3dWrap() const { return _sky->get_3dCloudWrap(); }
void AVEnvironmentMgr::set3dWrap(bool w) { _sky->set_3dCloudWrap(w); }
bool AVEnvironmentMgr::get3dUseImpostors() const { return _sky->get_3dCloudUseImpostors(); }
void AVEnvironmentMgr::set3dUseImpostors(bool u) { _sky->set_3dCloudUseImpostors(u); }
