#pragma once
// The fixed stars or the planets: one coloured point per body on a sphere around the eye.
// Their alpha follows the sun's depth below the horizon: as dusk deepens a magnitude cutoff
// rises and bodies brighter than it fade in (phases 8 to 0). An optional property
// "star-magnitude-cutoff" caps the cutoff (only the stars pass their node).
//
// Threads: main thread, inside the renderer's update.

#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"

#include <osg/Array>
#include <osg/Geode>
#include <osg/Referenced>
#include <osg/ref_ptr>

class KSStars : public osg::Referenced
{
public:
    explicit KSStars(KSPropertyNode* props = nullptr);

    osg::Node* build(int num, const KSVec3<double>* objs, double starDist);
    bool repaint(double sunAngle, int num, const KSVec3<double>* objs);

    const osg::Vec4Array* getColors() const { return star_colors.get(); }
    int phase() const { return old_phase; }
    double cutoff() const { return old_cutoff; }

private:
    osg::ref_ptr<osg::Vec4Array> star_colors;
    int old_phase = -1;
    double old_cutoff = 0.0;
    KSSharedPtr<KSPropertyNode> cutoff_node;
};
