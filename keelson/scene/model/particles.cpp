/*
 * Builds a particle system from a property tree and, where something has to follow the simulation,
 * steers it on each update. appendParticles assembles the emitter, its placer, shooter and
 * counter, the particle template and the fluid program, and makes a Particles callback the first
 * time a part needs one. The setup methods fill that callback with live expressions and with the
 * fixed values that stand beside them; setGeneralData then gives it the finished osgParticle
 * objects. From there operator() runs on the emitter in the update traversal, evaluates the
 * expressions and writes bounded results into those objects. World-attached particles sit in a
 * frame of their own near the emitter, which recentre moves along when the emitter has gone too
 * far.
 */
#include "keelson/scene/model/particles.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/model/particles_manager.hpp"

#include <osg/Geode>
#include <osgDB/FileUtils>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ModularEmitter>
#include <osgParticle/MultiSegmentPlacer>
#include <osgParticle/SectorPlacer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace keelson {

namespace {

constexpr float kDegToRad = 0.017453292f;
// The negated max is needed here: numeric_limits<double>::min() is the smallest positive normal
// number, not the most negative one. The pair leaves expressions practically unlimited, since
// results are bounded where they are used.
constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kRecentreDistanceSquared = 1e8; // (10 km)^2

// What a system may ask for; beyond these a model file is in error.
constexpr float kMaxRate = 10000;   // particles per second
constexpr float kMaxSize = 1000;    // metres
constexpr float kMaxLife = 600;     // seconds
constexpr float kMaxSpeed = 10000;  // metres per second

// Brings a number from a file or an expression into low..high. NaN and both infinities give
// `otherwise`, not the nearer limit: as a rate, 20000 becomes 10000 and -5 becomes 0, but infinity
// becomes 0.
float bounded(double value, float low, float high, float otherwise)
{
    if (!std::isfinite(value))
        return otherwise;
    // The clamp is done in double, before the narrowing, because converting a double beyond the
    // range of float is undefined. A NaN must not get this far: std::clamp would hand it back
    // unchanged.
    return float(std::clamp(value, double(low), double(high)));
}

float rate(double v) { return bounded(v, 0, kMaxRate, 0); }
float size(double v, float otherwise) { return bounded(v, 0, kMaxSize, otherwise); }
float life(double v, float otherwise) { return bounded(v, 0, kMaxLife, otherwise); }
// Unlike the other limits this one is symmetric, so negative speeds pass.
float speed(double v) { return bounded(v, -kMaxSpeed, kMaxSpeed, 0); }
float colour(double v, float otherwise) { return bounded(v, 0, 1, otherwise); }

double eval(const KSSharedPtr<KSExpression<double>>& expr) { return expr->getValue(); }

/// The value expression of a whole element; null (logged by the caller) when unreadable.
KSSharedPtr<KSExpression<double>> readExpression(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    try {
        KSSharedPtr<KSExpression<double>> expr = ksReadAnimationValue(node, modelRoot, "-m", kLowest, kHighest);
        if (expr)
            expr = expr->simplify();
        // A reader exception ends here as a null expression, so one bad value costs that value and
        // the rest of the system is still built.
        return expr;
    } catch (const std::exception& e) {
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Particles: " << e.what());
        return nullptr;
    }
}

/// A fixed range "value" +- "spread", clamped; logs what it had to change.
std::pair<float, float> fixedRange(const KSPropertyNode* node, float (*bound)(double), const char* what)
{
    const double value = node->getDoubleValue("value", 0);
    const double spread = node->getDoubleValue("spread", 0);
    const float low = bound(value - spread), high = bound(value + spread);
    if (double(low) != value - spread || double(high) != value + spread)
        KS_LOG(KS_GENERAL, KS_DEV_WARN,
               "Particles: " << what << " " << value << " +- " << spread << " kept to " << low << " .. " << high);
    // A negative spread swaps the two ends, so they are put in order: value 5 with spread -2 gives
    // 7 and 3 and is returned as 3, 7. Clamping comes first: a rate of 9999 +- 10 is returned as
    // 9989, 10000.
    return {std::min(low, high), std::max(low, high)};
}

const KSPropertyNode* emptyNode()
{
    // Models may load on several threads; the language initialises a local static once even then.
    // The static keeps its reference, so the raw pointer handed out stays valid after the call.
    static const KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    return node.get();
}

void logSetup(const KSPropertyNode* config)
{
    // Leaves before the lookups below when the message would not be shown. The defaults in the
    // message repeat those appendParticles uses and have to be changed together with them.
    if (!ksLogStream().wouldLog(KS_PARTICLES, KS_DEBUG))
        return;
    const KSPropertyNode* program = config->getChild("program");
    auto yesNo = [](const void* p) { return p ? "yes" : "no"; };
    KS_LOG(KS_PARTICLES, KS_DEBUG,
           "Setting up a particle system."
               << "\n  Name: " << config->getStringValue("name", "")
               << "\n  Type: " << config->getStringValue("type", "normal")
               << "\n  Attach: " << config->getStringValue("attach", "world")
               << "\n  Texture: " << config->getStringValue("texture", "")
               << "\n  Emissive: " << config->getBoolValue("emissive", true)
               << "\n  Lighting: " << config->getBoolValue("lighting", false)
               << "\n  Align: " << config->getStringValue("align", "billboard")
               << "\n  Placer: " << yesNo(config->getChild("placer"))
               << "\n  Shooter: " << yesNo(config->getChild("shooter"))
               << "\n  Particle: " << yesNo(config->getChild("particle"))
               << "\n  Program: " << yesNo(program)
               << "\n    Fluid: " << (program ? program->getStringValue("fluid", "air") : "air")
               << "\n    Gravity: " << (program ? program->getBoolValue("gravity", true) : true)
               << "\n    Wind: " << (program ? program->getBoolValue("wind", true) : true));
}

} // namespace

// Frame at an earth-centred position with x south, y east and z up. The scene graph multiplies row
// vectors, so each axis is a row and the position is the last row. At latitude 0, longitude 0 the
// rows are (0,0,-1), (0,1,0) and (1,0,0): south is minus the earth's axis and up points away from
// the centre.
osg::Matrixd ksParticleFrameAt(const osg::Vec3d& position)
{
    const KSGeod geod = KSGeodesy::cartToGeod(KSVec3<double>(position.x(), position.y(), position.z()));
    const double lon = geod.getLongitudeRad(), lat = geod.getLatitudeRad();
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    return osg::Matrixd(sl * co, sl * so, -cl, 0,  // x: south
                        -so, co, 0, 0,             // y: east
                        cl * co, cl * so, sl, 0,   // z: up
                        position.x(), position.y(), position.z(), 1);
}

Particles::Particles() = default;
Particles::~Particles() = default;

// Returns the aligned transform that holds the emitter. For a world-attached system the drawn
// particles are not below that node: their frame goes to the manager alone. A value in the
// configuration is either fixed (it has a `value` child), and is written into the osgParticle
// objects here, or live, and is kept as an expression for operator().
osg::ref_ptr<osg::MatrixTransform> Particles::appendParticles(ParticlesGlobalManager* manager,
                                                              const KSPropertyNode* config, KSPropertyNode* modelRoot,
                                                              const osgDB::Options* options)
{
    logSetup(config);
    osg::ref_ptr<Particles> callback;
    // Makes the callback on first use. A local system with fixed values, no condition and no wind
    // ends up without one and has no per-update work.
    auto needCallback = [&]() -> Particles& {
        if (!callback)
            callback = new Particles;
        return *callback;
    };

    osg::ref_ptr<osgParticle::ParticleSystem> system;
    if (std::string(config->getStringValue("type", "normal")) == "normal")
        system = new osgParticle::ParticleSystem;
    else
        system = new osgParticle::ConnectedParticleSystem;
    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    emitter->setParticleSystem(system.get());

    const KSPropertyNode* offsets = config->getChild("offsets");
    // ksOffsetsMatrix gets an empty element when `offsets` is absent, so it is not called with
    // null.
    osg::ref_ptr<osg::MatrixTransform> align = new osg::MatrixTransform(ksOffsetsMatrix(offsets ? offsets : emptyNode(), true));
    const std::string name = config->getStringValue("name", "");
    align->setName(name.empty() ? std::string("particle align") : name);
    align->addChild(emitter.get());

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(system.get());
    const bool local = std::string(config->getStringValue("attach", "world")) == "local";
    osg::ref_ptr<osg::MatrixTransform> frame;
    if (local) {
        // Below the same transform as the emitter, so particles already in the air move along with
        // the model.
        align->addChild(geode.get());
    } else {
        // Particles keep float positions. At about 6.4 million metres from the earth's centre
        // floats are 0.5 m apart, while within 10 km of a nearby origin they are about 1 mm apart.
        // The frame supplies that origin; it starts as the identity and operator() puts it in
        // place.
        frame = new osg::MatrixTransform;
        frame->setName("particle frame");
        needCallback().setParticleFrame(frame.get());
        frame->addChild(geode.get());
    }

    std::string texture;
    if (config->hasValue("texture")) {
        // Without loader options the list is empty, the search returns an empty name and the
        // system is set up without a texture. The same happens when the file is not found.
        const osgDB::FilePathList paths = options ? options->getDatabasePathList() : osgDB::FilePathList();
        texture = osgDB::findFileInPath(config->getStringValue("texture"), paths, osgDB::CASE_SENSITIVE);
    }
    system->setDefaultAttributes(texture, config->getBoolValue("emissive", true), config->getBoolValue("lighting", false), 0);
    if (std::string(config->getStringValue("align", "billboard")) == "fixed")
        system->setParticleAlignment(osgParticle::ParticleSystem::FIXED);

    if (const KSPropertyNode* placer = config->getChild("placer")) {
        // For "point", and for names not handled below, no placer is set and the emitter keeps the
        // point placer it was constructed with.
        const std::string type = placer->getStringValue("type", "point");
        if (type == "sector") {
            osg::ref_ptr<osgParticle::SectorPlacer> sector = new osgParticle::SectorPlacer;
            sector->setRadiusRange(placer->getFloatValue("radius-min-m", 0), placer->getFloatValue("radius-max-m", 1));
            sector->setPhiRange(placer->getFloatValue("phi-min-deg", 0) * kDegToRad,
                                placer->getFloatValue("phi-max-deg", 360) * kDegToRad);
            emitter->setPlacer(sector.get());
        } else if (type == "segments") {
            const PropertyList vertices = placer->getChildren("vertex");
            // One segment needs two ends. With fewer vertices the message is logged and the
            // emitter stays with its default placer.
            if (vertices.size() < 2) {
                KS_LOG(KS_PARTICLES, KS_ALERT, "Detected particle system using segment(s) with less than 2 vertices\n");
            } else {
                osg::ref_ptr<osgParticle::MultiSegmentPlacer> segments = new osgParticle::MultiSegmentPlacer;
                for (const auto& v : vertices)
                    segments->addVertex(v->getFloatValue("x-m", 0), v->getFloatValue("y-m", 0), v->getFloatValue("z-m", 0));
                emitter->setPlacer(segments.get());
            }
        }
    }

    if (const KSPropertyNode* shooterNode = config->getChild("shooter")) {
        osg::ref_ptr<osgParticle::RadialShooter> shooter = new osgParticle::RadialShooter;
        // Files give degrees, osgParticle takes radians: the default upper end of 360 becomes
        // about 6.2832. Theta is measured from the z axis, phi around it.
        shooter->setThetaRange(shooterNode->getFloatValue("theta-min-deg", 0) * kDegToRad,
                               shooterNode->getFloatValue("theta-max-deg", 360) * kDegToRad);
        shooter->setPhiRange(shooterNode->getFloatValue("phi-min-deg", 0) * kDegToRad,
                             shooterNode->getFloatValue("phi-max-deg", 360) * kDegToRad);
        if (const KSPropertyNode* speedNode = shooterNode->getChild("speed-mps")) {
            // A `value` child decides for the fixed form: value 20 with spread 5 gives speeds from
            // 15 to 25. Otherwise the whole element is read as an expression, and `extrarange`
            // takes the place of `spread`.
            if (speedNode->hasValue("value")) {
                const auto [low, high] = fixedRange(speedNode, &speed, "speed-mps");
                shooter->setInitialSpeedRange(low, high);
            } else {
                needCallback().setupShooterSpeedData(speedNode, modelRoot);
            }
        }
        if (const KSPropertyNode* spin = shooterNode->getChild("rotation-speed")) {
            auto radians = [&](const char* key) { return spin->getFloatValue(key, 0) * kDegToRad; };
            shooter->setInitialRotationalSpeedRange(
                osg::Vec3(radians("x-min-deg-sec"), radians("y-min-deg-sec"), radians("z-min-deg-sec")),
                osg::Vec3(radians("x-max-deg-sec"), radians("y-max-deg-sec"), radians("z-max-deg-sec")));
        }
        emitter->setShooter(shooter.get());
    }

    const KSPropertyNode* conditionNode = config->getChild("condition");
    const KSPropertyNode* counterNode = config->getChild("counter");
    if (conditionNode || counterNode) {
        osg::ref_ptr<osgParticle::RandomRateCounter> counter = new osgParticle::RandomRateCounter;
        counter->setRateRange(1, 1);
        // A gated counter without a fixed rate of its own keeps the default rate while
        // its condition holds.
        float staticValue = 1, staticSpread = 0;
        const KSPropertyNode* rateNode = counterNode ? counterNode->getChild("particles-per-sec") : nullptr;
        if (rateNode) {
            if (rateNode->hasValue("value")) {
                const auto [low, high] = fixedRange(rateNode, &rate, "particles-per-sec");
                counter->setRateRange(low, high);
                staticValue = rate(rateNode->getDoubleValue("value", 0));
                // Measured from the bounded upper end, so that value plus spread stays within
                // kMaxRate: 9999 with spread 10 has its top at 10000 and stores a spread of 1.
                staticSpread = std::max(0.f, high - staticValue);
            } else {
                needCallback().setupCounterData(rateNode, modelRoot);
            }
        }
        if (conditionNode) {
            needCallback().setupCounterCondition(conditionNode, modelRoot);
            // The callback needs the fixed rate as well, because it sets the rate to 0 while the
            // condition fails and has to know what to put back. The line above has made sure that
            // the callback exists.
            callback->setupStaticCounterData(staticValue, staticSpread);
        }
        emitter->setCounter(counter.get());
    }

    osgParticle::Particle& particle = system->getDefaultParticleTemplate();
    if (const KSPropertyNode* particleNode = config->getChild("particle")) {
        // Start colour in 0..3, end colour in 4..7, each as red, green, blue, alpha; a component
        // is found at c + 4 * end, so the end's green is 1 + 4 = 5. Components left out keep these
        // values: opaque black.
        float colours[8] = {0, 0, 0, 1, 0, 0, 0, 1};
        static const char* const kComponents[4] = {"red", "green", "blue", "alpha"};
        for (int end = 0; end < 2; ++end) {
            const KSPropertyNode* colourNode = particleNode->getNode(end ? "end/color" : "start/color");
            for (int c = 0; c < 4 && colourNode; ++c) {
                const KSPropertyNode* component = colourNode->getChild(kComponents[c]);
                if (!component)
                    continue;
                if (component->hasValue("value"))
                    colours[c + 4 * end] = colour(component->getDoubleValue("value"), colours[c + 4 * end]);
                else
                    needCallback().setupColorComponent(component, modelRoot, c, end);
            }
        }
        float startSize = 1, endSize = 0.1f, lifeSec = 5;
        // Handles one number in three ways: a missing element leaves the default in `value`, a
        // fixed one replaces it within its bound, and a live one goes to the given setup method
        // while the default stays as the starting value.
        auto number = [&](const char* path, float& value, float (*bound)(double, float),
                          void (Particles::*setup)(const KSPropertyNode*, KSPropertyNode*)) {
            const KSPropertyNode* node = particleNode->getNode(path);
            if (!node)
                return;
            if (node->hasValue("value"))
                value = bound(node->getDoubleValue("value"), value);
            else
                (needCallback().*setup)(node, modelRoot);
        };
        number("start/size", startSize, &size, &Particles::setupStartSizeData);
        number("end/size", endSize, &size, &Particles::setupEndSizeData);
        number("life-sec", lifeSec, &life, &Particles::setupLifeData);
        particle.setColorRange(osgParticle::rangev4(osg::Vec4(colours[0], colours[1], colours[2], colours[3]),
                                                    osg::Vec4(colours[4], colours[5], colours[6], colours[7])));
        // The range runs from birth to death, not from low to high, so it must not be sorted: 1 to
        // 0.1 is a particle that shrinks.
        particle.setSizeRange(osgParticle::rangef(startSize, endSize));
        particle.setLifeTime(lifeSec);
        if (particleNode->hasValue("radius-m"))
            particle.setRadius(size(particleNode->getDoubleValue("radius-m"), particle.getRadius()));
        // The lower bound stays above 0 because osgParticle also keeps the inverse of the mass.
        if (particleNode->hasValue("mass-kg"))
            particle.setMass(bounded(particleNode->getDoubleValue("mass-kg"), 1e-9f, 1e6f, particle.getMass()));
        // operator() rewrites colours and sizes as whole ranges, so it needs the fixed members
        // next to the live ones: with just the end alpha live, the other seven components come
        // from here. A callback made further down, for the wind, has no live colours or sizes and
        // can do without them.
        if (callback) {
            callback->setupStaticColorComponent(colours[0], colours[1], colours[2], colours[3], colours[4], colours[5],
                                                colours[6], colours[7]);
            callback->setupStaticSizeData(startSize, endSize);
        }
    }

    // The program object exists in either case, but it joins the graph, and so acts on the
    // particles, just when the configuration has a `program` element.
    osg::ref_ptr<osgParticle::FluidProgram> program = new osgParticle::FluidProgram;
    if (const KSPropertyNode* programNode = config->getChild("program")) {
        if (std::string(programNode->getStringValue("fluid", "air")) == "air")
            program->setFluidToAir();
        else
            program->setFluidToWater();
        if (programNode->getBoolValue("gravity", true))
            program->setToGravity(1);
        else
            program->setAcceleration(osg::Vec3(0, 0, 0));
        if (programNode->getBoolValue("wind", true))
            needCallback().setUseWind(true);
        else
            program->setWind(osg::Vec3(0, 0, 0));
        align->addChild(program.get());
        program->setParticleSystem(system.get());
    }

    if (callback) {
        KS_LOG(KS_PARTICLES, KS_DEBUG, "Setting up particle system user data and callback.");
        callback->setGeneralData(dynamic_cast<osgParticle::RadialShooter*>(emitter->getShooter()),
                                 dynamic_cast<osgParticle::RandomRateCounter*>(emitter->getCounter()), system.get(),
                                 program.get());
        // Attached to the emitter, so that the visitor's node path ends at the emitter when
        // operator() works out where it is in the world.
        emitter->setUpdateCallback(callback.get());
    }

    if (local)
        manager->registerNewLocalParticleSystem(align.get(), system.get());
    else
        manager->registerNewWorldParticleSystem(align.get(), system.get(), frame.get());
    return align;
}

// An unreadable expression leaves _shooterValue null, and operator() then does not touch the speed
// range the shooter already has.
void Particles::setupShooterSpeedData(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    _shooterValue = readExpression(node, modelRoot);
    if (!_shooterValue)
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Particles: shooter property error!\n");
    _shooterExtraRange = speed(node->getDoubleValue("extrarange", 0));
}

// When the expression cannot be read, the counter stays at the rate of 1 set in appendParticles;
// with a condition the stored static rate, also 1, is used while it holds.
void Particles::setupCounterData(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    _counterValue = readExpression(node, modelRoot);
    if (!_counterValue)
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "counter property error!\n");
    _counterExtraRange = rate(node->getDoubleValue("extrarange", 0));
}

void Particles::setupCounterCondition(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    _counterCondition = ksReadCondition(modelRoot, node);
}

void Particles::setupColorComponent(const KSPropertyNode* node, KSPropertyNode* modelRoot, int component, int end)
{
    // The two numbers form an index into an array of eight, the last being 3 + 4 * 1 = 7, so other
    // values are turned away before the write.
    if (component < 0 || component > 3 || end < 0 || end > 1)
        return;
    _colorValues[component + 4 * end] = readExpression(node, modelRoot);
    if (!_colorValues[component + 4 * end])
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Particles: color property error!\n");
}

void Particles::setupStartSizeData(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    _startSizeValue = readExpression(node, modelRoot);
    if (!_startSizeValue)
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Particles: startSizeValue error!\n");
}

void Particles::setupEndSizeData(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    _endSizeValue = readExpression(node, modelRoot);
    if (!_endSizeValue)
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Particles: endSizeValue error!\n");
}

// Life has no static copy as sizes and colours do: operator() falls back on the life time held by
// the particle template.
void Particles::setupLifeData(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    _lifeValue = readExpression(node, modelRoot);
    if (!_lifeValue)
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Particles: lifeValue error!\n");
}

// Stored in the order of _colorValues, so that one index means the same component in both arrays.
void Particles::setupStaticColorComponent(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2)
{
    const float c[8] = {r1, g1, b1, a1, r2, g2, b2, a2};
    std::copy(c, c + 8, _staticColor);
}

void Particles::setupStaticSizeData(float startSize, float endSize)
{
    _startSize = startSize;
    _endSize = endSize;
}

void Particles::setupStaticCounterData(float value, float spread)
{
    _counterStaticValue = value;
    _counterStaticSpread = spread;
}

// Called once the emitter is complete, as the shooter and counter are taken from it. Null pointers
// are accepted, since operator() tests each one before use.
void Particles::setGeneralData(osgParticle::RadialShooter* shooter, osgParticle::RandomRateCounter* counter,
                               osgParticle::ParticleSystem* system, osgParticle::FluidProgram* program)
{
    _shooter = shooter;
    _counter = counter;
    _particleSystem = system;
    _program = program;
}

void Particles::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // One copy serves the whole update, so the frozen, enabled and wind values used below belong
    // together.
    const ParticlesGlobalManager::SharedState shared = ParticlesGlobalManager::instance()->getSharedState();
    if (_particleSystem)
        _particleSystem->setFrozen(shared.frozen);

    if (_shooterValue && _shooter) {
        const float v = speed(eval(_shooterValue));
        // The sum is bounded again: a speed of 9995 with an extra range of 10 gives 9995 to 10000.
        _shooter->setInitialSpeedRange(v, speed(double(v) + _shooterExtraRange));
    }
    if (_counter) {
        if (_counterValue) {
            const float v = rate(eval(_counterValue));
            _counter->setRateRange(v, rate(double(v) + _counterExtraRange));
        } else if (_counterCondition) {
            // Has to be written on each update, not just once, because a failed condition has set
            // the range to 0 in the meantime.
            _counter->setRateRange(_counterStaticValue, _counterStaticValue + _counterStaticSpread);
        }
        if (!shared.enabled || (_counterCondition && !_counterCondition->test()))
            _counter->setRateRange(0, 0);
    }

    if (_particleSystem) {
        // New particles are copies of this template, so changes made here show in particles
        // emitted from now on and not in those already flying.
        osgParticle::Particle& particle = _particleSystem->getDefaultParticleTemplate();
        bool colours = false;
        for (int i = 0; i < 8; ++i)
            if (_colorValues[i]) {
                // The result is stored back as the next fallback: if the expression later yields
                // NaN or infinity, the component keeps its last usable value. The sizes below work
                // the same way.
                _staticColor[i] = colour(eval(_colorValues[i]), _staticColor[i]);
                colours = true;
            }
        if (colours)
            particle.setColorRange(osgParticle::rangev4(
                osg::Vec4(_staticColor[0], _staticColor[1], _staticColor[2], _staticColor[3]),
                osg::Vec4(_staticColor[4], _staticColor[5], _staticColor[6], _staticColor[7])));
        if (_startSizeValue)
            _startSize = size(eval(_startSizeValue), _startSize);
        if (_endSizeValue)
            _endSize = size(eval(_endSizeValue), _endSize);
        if (_startSizeValue || _endSizeValue)
            particle.setSizeRange(osgParticle::rangef(_startSize, _endSize));
        if (_lifeValue)
            particle.setLifeTime(life(eval(_lifeValue), float(particle.getLifeTime())));
    }

    if (_particleFrame && nv) {
        // Compared in squared metres, which saves the root. The frame starts at the origin, so an
        // emitter at the earth's surface, some 6.37 million metres away, recentres it on its first
        // update. After that the frame rests until the emitter is more than 10 km from it, as each
        // move rewrites the living particles.
        const osg::Matrixd emitterToWorld = osg::computeLocalToWorld(nv->getNodePath());
        if ((emitterToWorld.getTrans() - _particleFrame->getMatrix().getTrans()).length2() > kRecentreDistanceSquared)
            recentre(emitterToWorld);
    }
    if (_program && _useWind)
        _program->setWind(shared.wind);
    // A node callback takes over the traversal of its node; without this call nested callbacks and
    // the emitter's own traversal would be skipped.
    traverse(node, nv);
}

// Moves the frame to the emitter and re-expresses the living particles in it, so that they keep
// their place in the world while their coordinates become small again.
void Particles::recentre(const osg::Matrixd& emitterToWorld)
{
    const osg::Matrixd newFrame = ksParticleFrameAt(emitterToWorld.getTrans());
    // Must be computed before setMatrix, as it reads the old frame. With row vectors a world point
    // is p * old = q * new, hence q = p * old * inverse(new).
    const osg::Matrixd change = _particleFrame->getMatrix() * osg::Matrixd::inverse(newFrame);
    _particleFrame->setMatrix(newFrame);
    if (!_particleSystem)
        return;
    // The particles may be read by a drawing thread meanwhile, so they are changed under the
    // system's write lock.
    osgParticle::ParticleSystem::ScopedWriteLock lock(*_particleSystem->getReadWriteMutex());
    // Also true for a system that has no particles yet, as on the first recentring.
    if (_particleSystem->areAllParticlesDead())
        return;
    for (int i = 0; i < _particleSystem->numParticles(); ++i) {
        osgParticle::Particle* p = _particleSystem->getParticle(i);
        // Slots of dead particles stay in the count and are passed over, since they are set up
        // anew when reused. The velocity has to be turned with the position, because the axes of
        // the two frames differ.
        if (p && p->isAlive())
            p->transformPositionVelocity(change);
    }
}

} // namespace keelson
