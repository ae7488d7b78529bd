#pragma once
// An AI aircraft that flies in formation with a parent: an AI object named by its scenario
// entry ("parent"), or the user's aircraft. Three modes, switched through its subtree:
// - formation ("controls/formate-to-ac"): it sits at the formation point, its x, y and z
//   offsets in the parent's body axes (x ahead, y right, z up), and copies the parent's
//   attitude with a slow wobble; near the ground it holds the parent's altitude;
// - break ("controls/break"): it leaves, turning to its heading plus the break angle
//   ("controls/break-deg-rel", kept in [-180, 180)) with 45 degrees of bank;
// - join (neither): it flies back to the formation point and formates on arrival (within
//   2 m, and within 10 degrees of the parent's heading).
// In break and join it flies between 100 kt (or its maximum, when lower) and its maximum.
//
// Threads: main thread only, inside the AI manager's update.

#include "src/AIModel/ballistic/ai_ballistic.hpp"

#include <cmath>

class AVAIWingman : public AVAIBallistic
{
public:
    AVAIWingman();
    ~AVAIWingman() override;

    void readFromScenario(const KSPropertyNode* entry) override;
    bool init(SearchOrder order) override;
    void update(double dt) override;
    void bind() override;
    void reinit() override;
    const char* getTypeString() const override { return "wingman"; }

    bool getFormate() const { return _formate; }
    void setFormate(bool on) { _formate = on; }
    bool getBreak() const { return _break; }
    void setBreak(bool on) { _break = on; }
    bool getJoin() const { return _join; }
    void setJoin(bool on) { _join = on; }
    double getBreakAngle() const { return _breakAngle; }
    /// Wrapped into [-180, 180).
    void setBreakAngle(double deg);
    double getMaxSpeed() const { return _maxSpeed; }
    void setMaxSpeed(double kt) { _maxSpeed = kt; }
    double getTargetHeading() const { return _tgtHeading; }

    /// The climb angle (degrees) from the wingman to a point, 0 when the two coincide.
    double pitchAngleToPoint(const KSGeod& point) const;

private:
    struct ParentState {
        KSGeod pos;
        double altitudeFt = 0, heading = 0, pitch = 0, roll = 0, speed = 0;
    };
    ParentState readParent();
    void holdFormation(double dt);
    /// Places the model at the position holdFormation reached, whose earth-centred point
    /// `cart` is.
    void placeModelAt(const KSVec3<double>& cart);
    void flyToFormation(double dt);
    void flyBreakTurn(double dt);
    void integrateMotion(double dt);
    void aimBreakHeading();
    void setSpeedNow(double kt);
    void speedToward(double kt, double dt);
    bool headingInWindow(double parentHeading) const;

    /// The sine and cosine of an angle, turned from the last frame's while it moves little
    /// (worked afresh every so many frames, so that no error gathers).
    struct Turning {
        double rad = NAN, cos = 1, sin = 0;
        int turns = 0;
        void follow(double angleRad);
    };
    Turning _halfHeading, _halfPitch, _halfRoll;  // half the placed model's angles
    Turning _wobble;
    bool _shown = false;  // the model was shown by placeModelAt, and nothing placed it since

    bool _formate = true, _break = false, _join = false;
    double _breakAngle = -90;
    double _headingCoeff = 5, _pitchCoeff = 5, _bankCoeff = 5, _speedCoeff = 2;
    double _maxSpeed = 300;
    double _wobbleTime = 0;
    bool _submodelsServiceable = true;
    KSPropertyNode_ptr _wow;
};
