#pragma once
// The ground controller of an airport: it claims the ground network's junctions ahead of
// every taxiing aircraft and of every aircraft about to leave its parking, withholds the
// push-back of an aircraft whose route another one taxis against, slows an aircraft behind
// the nearest one ahead (or stops it), orders holds short of claimed segments and the
// resumes, runs the hold-short report and the hand-over to the tower, and the taxi-clearance
// exchange of an aircraft that leaves its parking by push-back.
//
// The ground network is looked up on the airport at every use and may be missing; segment
// indices the network does not know are skipped. It also reads the records of its airport's
// start-up and tower controllers.
//
// Speed: the speed check solves one geodesic inverse problem per pair of an aircraft and
// every other one under ground or tower control. Threads: main thread only.

#include "src/ATC/controllers/trafficcontrol.hpp"

class AVAirport;
class AVGroundNetwork;

class AVGroundController : public AVATCController
{
public:
    AVGroundController();
    ~AVGroundController() override;

    /// Joins the controller list and binds the controller to its airport; set the tower
    /// controller first.
    void init(AVAirportDynamics* dynamics);
    bool initialized() const { return _initialized; }
    /// Whether the airport has a ground network with segments.
    bool hasGroundNetwork() const;
    void setTowerController(AVTowerController* tower) { _towerController = tower; }
    AVTowerController* towerController() const { return _towerController; }
    /// The start-up controller whose aircraft are about to leave their parkings.
    void setStartupController(AVStartupController* startup) { _startupController = startup; }

    void announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon, double heading,
                          double speed, double altitude, double radius, int leg, AVAIAircraft* aircraft) override;
    void signoff(int id) override;
    void updateAircraftInformation(int id, double lat, double lon, double heading, double speed, double altitude,
                                   double dt) override;
    bool hasInstruction(int id) override;
    AVATCInstruction getInstruction(int id) override;
    void render(bool visible) override;
    std::string getName() const override;
    void update(double dt) override;

    virtual AVTrafficRecordList::iterator searchActiveTraffic(int id);
    AVTrafficRecordList& getRecords() { return _activeTraffic; }
    const AVGroundDrawing& drawing() const { return _drawing; }

private:
    AVGroundNetwork* network() const;
    void updateStartupTraffic(AVTrafficRecord& rec, int& counter, int64_t now);
    bool updateActiveTraffic(AVTrafficRecord& rec, int& counter, int64_t now);
    void checkSpeedAdjustment(int id, double lat, double lon, double heading, double speed, double alt);
    void checkHoldPosition(int id);
    bool runGroundStep(int low, int high, AVTrafficRecord& rec, int64_t now, int kind, ATCMessageDirection direction);

    AVTrafficRecordList _activeTraffic;
    AVGroundDrawing _drawing;
    AVTowerController* _towerController = nullptr;
    AVStartupController* _startupController = nullptr;
    AVAirport* _airport = nullptr;
    AVAirportDynamics* _dynamics = nullptr;
    bool _initialized = false;
    bool _noNetworkLogged = false;
};
