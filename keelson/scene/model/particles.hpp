#pragma once
// Particle systems of models: smoke, dust, exhaust. The model reader builds one for each
// "particlesystem" element while particles are enabled:
//
//   <particlesystem>
//     <name>exhaust</name> <texture>smoke.png</texture> <attach>world</attach>
//     <offsets><x-m>-0.4</x-m><z-m>0.1</z-m><pitch-deg>-20</pitch-deg></offsets>
//     <condition><greater-than><property>/engines/engine/rpm</property><value>300</value></greater-than></condition>
//     <placer><type>point</type></placer>
//     <shooter><theta-min-deg>80</theta-min-deg>... <speed-mps><value>4</value><spread>1</spread></speed-mps></shooter>
//     <counter><particles-per-sec><property>/engines/engine/rpm</property><factor>0.02</factor></particles-per-sec></counter>
//     <particle><start><color>..</color><size><value>0.2</value></size></start> <life-sec><value>3</value></life-sec></particle>
//     <program><fluid>air</fluid><gravity>false</gravity><wind>true</wind></program>
//   </particlesystem>
//
// The emitter and program stay in the model under an align transform (the offsets). The
// particles themselves live in the model's frame ("attach" "local") or in a world-fixed
// particle frame under the manager's common root ("world", the default), which re-centres
// itself on the emitter when the emitter has gone more than 10 km from its origin, re-
// expressing the living particles so that none of them moves in the world.
//
// Any number (speed, rate, colours, sizes, life) is either fixed ("value", with "spread"
// for speed and rate) or a value expression of the model's properties evaluated every
// frame; speeds and rates then span (v, v + "extrarange"). Numbers are kept to sane
// ranges: rates 0 to 10000 per second, sizes 0 to 1000 m, lives 0 to 600 s, speeds within
// 10000 m/s; what is not a number takes the default.
//
// Threads: appendParticles on the loading thread; the update callback on the main thread's
// update traversal.

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/expression.hpp"

#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osgDB/Options>
#include <osgParticle/FluidProgram>
#include <osgParticle/ParticleSystem>
#include <osgParticle/RadialShooter>
#include <osgParticle/RandomRateCounter>

namespace keelson {

class ParticlesGlobalManager;

/// The local horizontal frame at an earth-centred point: x toward south, y toward east,
/// z up, placed at the point (row-vector convention).
osg::Matrixd ksParticleFrameAt(const osg::Vec3d& position);

class Particles : public osg::NodeCallback
{
public:
    /// Builds the system of one element and returns its align transform (the caller adds
    /// it to the model); registers the system with `manager`.
    static osg::ref_ptr<osg::MatrixTransform> appendParticles(ParticlesGlobalManager* manager,
                                                              const KSPropertyNode* config,
                                                              KSPropertyNode* modelRoot,
                                                              const osgDB::Options* options);

    Particles();
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    void setupShooterSpeedData(const KSPropertyNode* node, KSPropertyNode* modelRoot);
    void setupCounterData(const KSPropertyNode* node, KSPropertyNode* modelRoot);
    void setupCounterCondition(const KSPropertyNode* node, KSPropertyNode* modelRoot);
    void setupColorComponent(const KSPropertyNode* node, KSPropertyNode* modelRoot, int component, int end);
    void setupStartSizeData(const KSPropertyNode* node, KSPropertyNode* modelRoot);
    void setupEndSizeData(const KSPropertyNode* node, KSPropertyNode* modelRoot);
    void setupLifeData(const KSPropertyNode* node, KSPropertyNode* modelRoot);
    void setupStaticColorComponent(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2);
    void setupStaticSizeData(float startSize, float endSize);
    void setupStaticCounterData(float value, float spread);
    void setGeneralData(osgParticle::RadialShooter* shooter, osgParticle::RandomRateCounter* counter,
                        osgParticle::ParticleSystem* system, osgParticle::FluidProgram* program);
    void setUseWind(bool useWind) { _useWind = useWind; }
    void setParticleFrame(osg::MatrixTransform* frame) { _particleFrame = frame; }
    osg::MatrixTransform* getParticleFrame() const { return _particleFrame.get(); }

protected:
    ~Particles() override;

private:
    void recentre(const osg::Matrixd& emitterToWorld);

    float _shooterExtraRange = 0;
    float _counterExtraRange = 0;
    KSSharedPtr<KSExpression<double>> _shooterValue;
    KSSharedPtr<KSExpression<double>> _counterValue;
    KSSharedPtr<KSExpression<double>> _colorValues[8];
    KSSharedPtr<KSExpression<double>> _startSizeValue;
    KSSharedPtr<KSExpression<double>> _endSizeValue;
    KSSharedPtr<KSExpression<double>> _lifeValue;
    KSSharedPtr<KSCondition> _counterCondition;
    float _staticColor[8] = {};
    float _startSize = 0;
    float _endSize = 0;
    float _counterStaticValue = 0;
    float _counterStaticSpread = 0;
    osg::ref_ptr<osgParticle::RadialShooter> _shooter;
    osg::ref_ptr<osgParticle::RandomRateCounter> _counter;
    osg::ref_ptr<osgParticle::ParticleSystem> _particleSystem;
    osg::ref_ptr<osgParticle::FluidProgram> _program;
    osg::ref_ptr<osg::MatrixTransform> _particleFrame;
    bool _useWind = false;
};

} // namespace keelson
