#pragma once
// A lifting surface of the aircraft (main wing, horizontal tail, stabiliser) made of straight
// tapered sections. Compiling cuts every section into small Surfaces, split where flaps,
// spoilers and slats begin and end, each about as long as its chord; a mirrored wing gets each
// surface's mirror image as well. The solver scales the wing's drag and lift; the controls
// move its flaps, slats, spoilers and incidence.
//
// A section needs a chord and a length above zero; addSection refuses others with a
// ks_exception naming the section. Main thread only.

#include "src/FDM/Zelsim/version.hpp"

#include "keelson/props/props.hpp"

#include <memory>
#include <vector>

namespace zelsim {

class Model;
class Surface;

class Wing
{
public:
    enum ControlSurface { FLAP0 = 0, FLAP1 = 1, SPOILER = 2, SLAT = 3 };
    /// A control surface along a section: from start to end (fractions of the section's
    /// length from its base), with its lift, drag and angle factors.
    struct Control
    {
        float start = 0, end = 0, lift = 0, drag = 0, aoa = 0;
    };

    Wing(const Version* version, bool mirror);
    ~Wing();
    Wing(const Wing&) = delete;
    Wing& operator=(const Wing&) = delete;

    /// Adds a section and returns its index. A section after the first starts at the previous
    /// tip, with the previous tip chord and the previous incidence plus twist.
    int addSection(const float base[3], float chord, float length, float taper = 1, float sweep = 0,
                   float dihedral = 0, float twist = 0, float camber = 0, float idrag = 1,
                   float incidence = 0);
    void setSectionStall(int section, float aoa, float width, float peak);
    void setSectionControlSurface(int section, ControlSurface type, const Control& control);
    void setSectionDrag(int section, float pdrag);

    void setPropertyNode(KSPropertyNode* node) { _node = node; }
    void setIncidenceMin(float angle) { _incidenceMin = angle; }
    void setIncidenceMax(float angle) { _incidenceMax = angle; }
    void setTransonic(int flag) { _transonic = flag; }
    void setCriticalMach(float mach) { _criticalMach = mach; }

    /// Cuts the sections into surfaces, once.
    void compile();
    /// Adds the surfaces and their structural masses to the model; returns the total weight.
    float publishSurfaces(Model* model);
    void publishMass(float scale);
    void report();

    /// False (and nothing changes) for an angle outside the incidence limits.
    bool setIncidence(float angle);
    void setDragScale(float factor);
    void setLiftRatio(float factor);
    void setControlSurfacePos(ControlSurface type, float left, float right = 0);
    void setFlapEffectiveness(ControlSurface type, float value);

    float getSpan() const { return _wingSpan; }
    /// Both sides for a mirrored wing.
    float getArea() const { return _mirror ? 2 * _wingArea : _wingArea; }
    float getAspectRatio() const { return _aspectRatio; }
    float getSMC() const { return _meanChord; }
    float getMACLength() const { return _macLength; }
    float getMACx() const { return _macX; }
    float getMACy() const { return _macY; }
    float getMACz() const { return _macZ; }
    float getTaper() const { return _taper; }
    float getIncidence() const { return _incidence; }
    void getBase(float out[3]) const;
    void getTip(float out[3]) const;
    bool isMirrored() const { return _mirror; }
    int numSections() const { return int(_sections.size()); }
    int numSurfaces(int section) const;
    Surface* getSurface(int section, int index) const;
    /// The chunk bounds of a section after compile (fractions of its length).
    const std::vector<float>& chunkBounds(int section) const;

private:
    struct Section;
    void addSurface(Section& s, const float pos[3], const float orient[9], float chord, float area, float twist,
                    const bool carries[4]);

    KSPropertyNode_ptr _node;
    const Version* _version;
    bool _mirror;
    std::vector<std::unique_ptr<Section>> _sections;
    float _base[3] = {0, 0, 0};
    float _tip[3] = {0, 0, 0};
    float _wingSpan = 0;
    float _wingArea = 0;
    float _aspectRatio = 0;
    float _meanChord = 0;
    float _macX = 0, _macY = 0, _macZ = 0, _macLength = 0;
    float _taper = 1;
    float _incidence = 0;
    float _incidenceMin = -0.3490658f;
    float _incidenceMax = 0.3490658f;
    int _transonic = 0;
    float _criticalMach = 1.0f;
};

} // namespace zelsim
