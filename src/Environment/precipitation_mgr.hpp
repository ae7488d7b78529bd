#pragma once
// The "precipitation" subsystem: places the rain and snow effect in the scenery, publishes
// the altitude below which precipitation falls (/environment/params/precipitation-level-ft:
// the base of the densest cloud layer, else the top of the boundary layer) and each frame
// moves the effect's intensities toward the environment's rain and snow, turning rain to snow
// below freezing and drifting it with the wind.
//
// Threads: main thread only.

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"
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

    osg::ref_ptr<osg::MatrixTransform> transform;
    osg::ref_ptr<KSPrecipitation> precipitation;
    TiedPropertyList tiedProperties;
};
