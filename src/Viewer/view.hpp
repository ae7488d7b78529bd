#pragma once
// A view: one configured way of placing the eye. A look-from view rides on a model (the
// cockpit, a passenger seat); a look-at view looks at a target from a point that follows it
// (chase, tower, fly-by). View n is configured under /sim/view[n]; the view manager makes one
// View per node, binds the current one to /sim/current-view and updates it every frame.
//
// Each frame the view reads the position and attitude of its model through the view
// property evaluator's expressions (keyed by /sim/current-view/view-number-raw, which the
// bound view keeps at its own index n), applies the user's eye offset (camera axes: x right,
// y up, z backwards) and the heading, pitch and roll offsets of the view direction, damps the
// attitude of look-at views and can widen the field of view so that a target and the ground
// below it both stay in the picture. The result is the earth-centred eye position and the
// camera's orientation (camera axes to earth-centred axes) the camera group draws with.
//
// Hot path: recalc, once or twice a frame for the current view; it reads cached expressions
// and does a handful of quaternion products.
//
// Threads: main thread only. A property that cannot be read gives its default; offsets that
// are not finite are refused (logged) and the last good ones kept.

#include "src/Main/views.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <string>

namespace aerovane {

/// A first-order damper of a value that may be periodic (range maximum > minimum).
struct ViewDamper {
    ViewDamper() = default;
    ViewDamper(double damping, double minimum, double maximum);
    void reset(double x) { target = output = x; }
    void setTarget(double x) { target = x; }
    double get() const { return output; }
    /// Moves the output toward the target in steps of 0.01 s; a new reference or a step
    /// over 1 s jumps to the target.
    void update(double dt, const void* reference);

    const void* ref = nullptr;
    double rangeMin = 0, rangeMax = 0;
    double target = 0;
    double factor = 0;
    double output = 0;
};

/// The rotation turning axis `i` onto `a` and axis `j` onto the part of `b` at right angles
/// to `a` (axes 0 x, 1 y, 2 z); the identity for degenerate or parallel vectors.
KSQuat<double> quatFromTwoAxes(const KSVec3<double>& a, int i, const KSVec3<double>& b, int j);

class View : public KSSubsystem, public AVViewInterface
{
public:
    enum Type : int32_t { FROM_POINT = 0, LOOKAT = 1 };

    /// A view from /sim/view[index]/config; look-at when /sim/view[index]/type is "lookat".
    static KSSharedPtr<View> create_from_config(KSPropertyNode* config, int index);
    ~View() override;

    void init() override {}
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Places the eye by the view's type and clears the dirty flag.
    void recalc();
    void set_dirty() { _dirty = true; }
    bool is_dirty() const { return _dirty; }

    /// Camera axes to earth-centred axes; recomputed first when dirty.
    const KSQuat<double>& eye_orientation();
    /// Earth-centred eye position, offsets applied; recomputed first when dirty.
    const KSVec3<double>& eye_position();
    /// The point the eye is attached to, before the eye offset.
    const KSGeod& eye_geod() const { return _position; }
    const KSGeod& target_geod() const { return _target; }

    double horizontal_fov() const;
    double vertical_fov() const;
    /// The window's height / width (the camera group's; 0 without one).
    static double aspect_ratio();
    /// Replaces where aspect_ratio comes from (null: the camera group), for tests and tools.
    static void set_aspect_ratio_source(double (*source)());

    void set_heading_offset(double degrees);
    /// Offsets back to the configured ones (goals untouched).
    void restore_configured();

    // AVViewInterface
    double getHeadingOffset_deg() const override { return _headingOffset; }
    void setHeadingOffset_deg(double degrees) override { set_heading_offset(degrees); }
    double getHeading_deg() const override { return _heading; }

    const std::string& name() const { return _name; }
    const std::string& type_name() const { return _typeName; }
    Type type() const { return _type; }
    bool internal() const { return _internal; }
    int index() const { return _index; }
    KSPropertyNode* config() const { return _config.get(); }
    double effective_fov() const { return _fovEffective; }
    double user_fov() const { return _fovUser; }
    double configured_fov() const { return _fovConfigured; }
    const KSVec3<double>& eye_offset() const { return _offset; }
    const KSVec3<double>& effective_eye_offset() const { return _effectiveOffset; }
    double goal_heading_offset() const { return _goalHeadingOffset; }
    double pitch_offset() const { return _pitchOffset; }
    double goal_pitch_offset() const { return _goalPitchOffset; }
    double roll_offset() const { return _rollOffset; }
    const KSVec3<double>& damping_output() const { return _dampOutput; }
    const KSVec3<double>& damping_target() const { return _dampTarget; }

private:
    View() = default;

    void place_look_from();
    void place_look_at();
    void fit_target_above_ground();
    void damp_eye_attitude(double dt);
    bool root_present() const;
    KSVec3<double> resolve_offset(bool target, const KSVec3<double>* current) const;
    bool hold_heading() const;

    // Tied accessors of /sim/current-view.
    double getHeadingOffsetTied() const { return _headingOffset; }
    void setHeadingOffsetTied(double degrees);
    double getGoalHeadingOffset() const { return _goalHeadingOffset; }
    void setGoalHeadingOffset(double degrees);
    double getPitchOffset() const { return _pitchOffset; }
    void setPitchOffset(double degrees);
    double getGoalPitchOffset() const { return _goalPitchOffset; }
    void setGoalPitchOffset(double degrees);
    double getRollOffset() const { return _rollOffset; }
    void setRollOffset(double degrees);
    double getGoalRollOffset() const { return _goalRollOffset; }
    void setGoalRollOffset(double degrees);
    double getFov() const { return _fovUser; }
    void setFov(double degrees);
    double getAspectRatioMultiplier() const { return _aspectRatioMultiplier; }
    void setAspectRatioMultiplier(double m);
    double getNearPlane() const { return _nearPlane; }
    void setNearPlane(double m) { _nearPlane = m; }
    double getLonDeg() const;
    double getLatDeg() const;
    double getElevFt() const;
    double getOffset(int axis) const { return _offset[axis]; }
    void setOffset(int axis, double m);
    double getTargetOffset(int axis) const { return _targetOffset[axis]; }
    void setTargetOffset(int axis, double m);
    double getDebugOrientation(int component) const;
    double getDebugOffsetOrientation(int component) const;
    double getDebugFrame(int component) const;
    double getRawOrientation(int component) const;
    double getCart(int axis) const { return _cartPosition[axis]; }

    KSPropertyNode_ptr _config;
    std::string _name;
    std::string _typeName;
    bool _dirty = true;
    TiedPropertyList _tiedProperties;

    KSQuat<double> _orientation;
    KSQuat<double> _viewOffsetOrientation;
    KSVec3<double> _cartPosition;
    KSGeod _position;
    KSGeod _target;
    double _targetRoll = 0, _targetPitch = 0, _targetHeading = 0;
    double _configRollOffset = 0, _configHeadingOffset = 0, _configPitchOffset = 0;
    KSVec3<double> _dampTarget;   // roll, pitch, heading
    KSVec3<double> _dampOutput;
    KSVec3<double> _dampFactor;
    ViewDamper _groundDamper;
    // Whether the flight model has placed the aircraft (/sim/fdm-initialized), and what it
    // said at the last update: a change restarts the dampers at their targets.
    KSPropertyNode_ptr _modelPlaced;
    bool _wasPlaced = false;
    double _lastGroundElevation = 0;
    KSVec3<double> _effectiveOffset;
    KSVec3<double> _configOffset;
    KSVec3<double> _offset;
    KSVec3<double> _targetOffset;
    KSVec3<double> _configTargetOffset;
    double _rollOffset = 0, _pitchOffset = 0, _headingOffset = 0;
    double _goalRollOffset = 0, _goalPitchOffset = 0, _goalHeadingOffset = 0;
    double _nearPlane = 0;
    Type _type = FROM_POINT;
    int32_t _fovMode = 1;
    bool _internal = false;
    bool _lookatAgl = false;
    int32_t _index = 0;
    bool _fromModel = false;
    bool _atModel = false;
    double _fovUser = 55;
    double _fovEffective = 55;
    double _fovConfigured = 55;
    double _aspectRatioMultiplier = 1;

    double _heading = 0;  // of what the view rides on or follows, for the lighting
};

} // namespace aerovane
