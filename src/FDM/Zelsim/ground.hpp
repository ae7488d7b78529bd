#pragma once
// What the model asks of the ground. The model never touches scenery: every question about
// the ground (where it is, how it moves, what it is made of, catapults and arresting wires)
// goes through one Ground object that the model owns. This base answers for an endless flat
// world without catapults or wires; the flight-model adapter installs one that answers from
// the simulator's ground cache, and tests install stand-in scenes.
//
// All coordinates are earth-centred metres; the time is the model's simulation time.
// Main thread only.

namespace zelsim {

/// What a gear needs to know of the surface under it.
struct GroundMaterial
{
    bool solid = true;
    double frictionFactor = 1.0;
    double rollingFriction = 0.02;
    double bumpiness = 0.0;
    double loadResistance = 1e30;
};

class Ground
{
public:
    virtual ~Ground() = default;

    /// The plane (unit normal, distance d: ground points x satisfy n·x = d), the ground's
    /// velocity and its material (left untouched when unknown) and body under a point;
    /// true when ground was found.
    virtual bool getGroundPlane(const double pos[3], double plane[4], float vel[3],
                                const GroundMaterial** material, unsigned int& body);
    /// The same without the material. The base: a plane through the point itself, normal
    /// along the geodetic up, at rest, body 0, and false.
    virtual bool getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body);
    /// The motion of a ground body at a time relative to the ground's time: a 4x4
    /// body-to-world transform in row-vector convention (world = p·R + T, T in the last row).
    virtual bool getBody(double t, double bodyToWorld[16], double linearVel[3], double angularVel[3],
                         unsigned int id);
    /// Whether the quadrilateral swept by a hook crosses an arresting wire (remembered).
    virtual bool caughtWire(const double pos[4][3]);
    virtual bool getWire(double end[2][3], float vel[2][3]);
    virtual void releaseWire();
    /// The distance to the nearest catapult with its ends and their velocities; 1e10 for none.
    virtual float getCatapult(const double pos[3], double end[2][3], float vel[2][3]);
};

/// An endless plane n·x = d (n a unit vector), flat or sloped, with an optional material and
/// a ground velocity: the ground of tools, benchmarks and tests.
class PlaneGround : public Ground
{
public:
    PlaneGround(const double n[3], double d) : _plane{n[0], n[1], n[2], d} {}
    /// The plane through a point along the geodetic up there.
    static PlaneGround through(const double pos[3]);

    GroundMaterial material;
    bool hasMaterial = false;
    float velocity[3] = {0, 0, 0};

    bool getGroundPlane(const double pos[3], double plane[4], float vel[3], const GroundMaterial** material,
                        unsigned int& body) override;
    bool getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body) override;

private:
    double _plane[4];
};

} // namespace zelsim
