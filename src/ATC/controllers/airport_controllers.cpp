// The four controllers of an airport, made for every airport dynamics once this library is
// in the program.
#include "src/ATC/controllers/ground_controller.hpp"
#include "src/ATC/controllers/trafficcontrol.hpp"
#include "src/Airports/atc_controllers.hpp"

namespace {

class Controllers : public AVAirportControllers
{
public:
    explicit Controllers(AVAirportDynamics* dynamics) : _startup(dynamics), _tower(dynamics), _approach(dynamics) {}

    AVStartupController& startup() override { return _startup; }
    AVGroundController& ground() override { return _ground; }
    AVTowerController& tower() override { return _tower; }
    AVApproachController& approach() override { return _approach; }

    void init(AVAirportDynamics* dynamics) override
    {
        _ground.setTowerController(&_tower);
        _ground.setStartupController(&_startup);
        _ground.init(dynamics);
    }

    AVAIController* controllerForLeg(int leg) override
    {
        switch (leg) {
        case 1:
            return &_startup;
        case 2:
        case 8:
            return _ground.initialized() ? &_ground : nullptr;
        case 3:
            return &_tower;
        case 6:
            return &_approach;
        default:
            return nullptr;
        }
    }

    double grantArrivalSlot(const std::string& runway, double eta) override
    {
        return double(_approach.getRunwayQueue(runway).requestArrivalSlot(static_cast<int64_t>(eta)));
    }

private:
    // The ground controller goes first: it reads the others' records.
    AVStartupController _startup;
    AVTowerController _tower;
    AVApproachController _approach;
    AVGroundController _ground;
};

std::unique_ptr<AVAirportControllers> make(AVAirportDynamics* dynamics)
{
    return std::make_unique<Controllers>(dynamics);
}

const bool registered = [] {
    avSetAirportControllersMaker(&make);
    return true;
}();

} // namespace

// Keeps the library's registration in the program's link.
extern "C" void av_link_atc() { (void)registered; }
