#pragma once
// The coloured half-ellipsoid drawn first behind everything: a zenith vertex and 64 rings of
// 64 vertices (the top 48 above the horizon, the rest below it in the fog colour). repaint
// recolours all 4097 vertices from the zenith sky colour, the fog colour, the sun angle (a
// warm tint toward the sun near sunrise and sunset) and the visibility, and darkens the dome
// with altitude; reposition stands the dome on the local vertical below the eye and turns its
// column 0 toward the sun.
//
// The renderer repaints every frame; the dome recolours (and its colours are sent to the
// driver again) only once an input has moved by more than a displayed colour can show since
// the dome was last coloured: a slowly moving sun is followed in steps, a still sky costs
// nothing.
//
// Threads: main thread, inside the renderer's update; the colour array is dirtied on change.

#include <osg/Array>
#include <osg/MatrixTransform>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgDB/Options>

class KSSkyDome : public osg::Referenced
{
public:
    static constexpr int kColumns = 64;
    static constexpr int kRings = 64;
    static constexpr int kVertexCount = 1 + kColumns * kRings;

    KSSkyDome() = default;

    osg::Node* build(double hscale, double vscale, const osgDB::Options* options);
    /// True when the dome was recoloured; false when no input moved far enough to be seen.
    bool repaint(const osg::Vec3f& skyColor, const osg::Vec3f& fogColor, double sunAngle, double visibility);
    bool reposition(const osg::Vec3f& p, double altitude, double lon, double lat, double spin);

    osg::MatrixTransform* getTransform() const { return dome_transform.get(); }
    const osg::Vec3Array* getColors() const { return dome_colors.get(); }
    const osg::Vec3Array* getVertices() const { return dome_vertices.get(); }
    static int vertexIndex(int column, int ring) { return 1 + column + kColumns * ring; }

private:
    /// The inputs the colours were last computed from.
    struct Painted {
        bool valid = false;
        osg::Vec3f sky, fog;
        double sunAngle = 0, visibility = 0, altitude = 0;
    };

    osg::ref_ptr<osg::MatrixTransform> dome_transform;
    double altitude = 0.0;
    Painted painted;
    osg::ref_ptr<osg::Vec3Array> dome_vertices;
    osg::ref_ptr<osg::Vec3Array> dome_colors;
};
