#pragma once
// Puts a model somewhere on the earth: a small branch (a switch that shows or hides the
// model above a position-attitude transform that holds it), a geodetic position and
// heading, pitch and roll in degrees, turned into the transform's earth-centred position
// and attitude by update(). The user aircraft, the model manager's models and every AI
// object hold one; ships also hand their body velocities to it, so that the ground cache
// can move what stands on their decks.
//
// Nothing moves until update(); visibility is independent of the position.
//
// Threads: main thread (the owner's update).

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"

#include <osg/PositionAttitudeTransform>
#include <osg/Switch>
#include <osg/ref_ptr>

class KSModelPlacement
{
public:
    KSModelPlacement();
    virtual ~KSModelPlacement();
    KSModelPlacement(const KSModelPlacement&) = delete;
    KSModelPlacement& operator=(const KSModelPlacement&) = delete;

    /// The model alone under the transform (none for null), shown.
    virtual void init(osg::Node* model);
    /// The transform's position and attitude from the stored position and angles.
    virtual void update();
    /// The node callers attach to the scene (null after clear()).
    virtual osg::Node* getSceneGraph();
    virtual bool getVisible() const;
    virtual void setVisible(bool visible);
    virtual double getRollDeg() const { return _roll; }
    virtual double getPitchDeg() const { return _pitch; }
    virtual double getHeadingDeg() const { return _heading; }
    virtual void setRollDeg(double roll)
    {
        _roll = roll;
        _hasAttitude = false;
    }
    virtual void setPitchDeg(double pitch)
    {
        _pitch = pitch;
        _hasAttitude = false;
    }
    virtual void setHeadingDeg(double heading)
    {
        _heading = heading;
        _hasAttitude = false;
    }
    virtual void setOrientation(double roll, double pitch, double heading);
    /// As above, with the rotation KSQuat::fromYawPitchRoll gives for the angles (worked
    /// out by the caller from sines it has): update() takes it instead of turning anew.
    void setOrientation(double roll, double pitch, double heading, const KSQuat<double>& attitude);

    /// A further model under the transform; null is ignored.
    void add(osg::Node* model);
    void setPosition(const KSGeod& position)
    {
        _position = position;
        _hasCart = _hasHorizon = false;
    }
    /// The position with its earth-centred point, for a caller that has worked it out:
    /// update() places the transform there instead of converting the position again.
    void setPosition(const KSGeod& position, const KSVec3<double>& cart)
    {
        _position = position;
        _cart = cart;
        _hasCart = true;
        _hasHorizon = false;
    }
    /// As above, with the position's horizon as KSQuat::fromLonLat gives it (worked out by
    /// the caller from sines it has): update() turns from there instead of anew.
    void setPosition(const KSGeod& position, const KSVec3<double>& cart, const KSQuat<double>& horizon)
    {
        setPosition(position, cart);
        _horizon = horizon;
        _hasHorizon = true;
    }
    const KSGeod& getPosition() const { return _position; }
    /// Heading, pitch and roll of the rotation, stored in degrees.
    void setOrientation(const KSQuat<double>& orientation);
    /// Stored in the transform's velocity record (made when missing), x and z negated.
    void setBodyLinearVelocity(const KSVec3<double>& velocity);
    void setBodyAngularVelocity(const KSVec3<double>& velocity);
    void setReferenceTime(double time);
    /// Lets go of the branch (the owner took it out of the scene).
    void clear();

    osg::PositionAttitudeTransform* getTransform() const { return _transform.get(); }

private:
    KSGeod _position;
    KSVec3<double> _cart{0, 0, 0};
    bool _hasCart = false;  // _cart is the position's
    KSQuat<double> _horizon;
    bool _hasHorizon = false;  // _horizon is the position's
    double _roll = 0, _pitch = 0, _heading = 0;
    KSQuat<double> _attitude;
    bool _hasAttitude = false;  // _attitude is the angles' rotation
    osg::ref_ptr<osg::Switch> _selector;
    osg::ref_ptr<osg::PositionAttitudeTransform> _transform;
};
