/*
 * Adds a refuelling contact flag and a height above ground to the AI aircraft, both worked out
 * after the base has updated for the frame. The scenario must be read before bind(), which writes
 * the channel and name just once.
 */
#include "src/AIModel/objects/ai_tanker.hpp"

#include "src/AIModel/manager/ai_manager.hpp"

#include <cmath>

AVAITanker::AVAITanker() : AVAIAircraft(nullptr) {}

AVAITanker::~AVAITanker() = default;

void AVAITanker::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIAircraft::readFromScenario(entry);
    _tacanChannel = entry->getStringValue("TACAN-channel-ID", "");
    setName(entry->getStringValue("name", "Tanker"));
}

void AVAITanker::bind()
{
    AVAIAircraft::bind();
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    _tiedProperties.Tie("refuel/contact", &_contact, false);
    _tiedProperties.Tie("position/altitude-agl-ft", &_heightAglFt, false);
    node->setStringValue("navaids/tacan/channel-ID", _tacanChannel);
    node->setStringValue("name", getName());
    node->setBoolValue("tanker", true);
}

void AVAITanker::update(double dt)
{
    AVAIAircraft::update(dt);
    checkRefuelContact(dt);
}

void AVAITanker::checkRefuelContact(double)
{
    // The ground from 1000 ft above the tanker; where none is found the last one found stays.
    double elevation = 0;
    // The probe starts 304.8 m above the tanker. Before the first hit the ground counts as 0 m, so
    // the height is then measured from sea level.
    if (queryGroundElevation(getLatitude(), getLongitude(), _pos.getElevationM() + 1000 * 0.3048, elevation) &&
        std::isfinite(elevation))
        _groundElevM = elevation;
    _heightAglFt = _altitude - _groundElevM / 0.3048;
    // Cleared first, so a tanker without a manager reports no contact.
    _contact = false;
    if (AVAIManager* manager = getManager()) {
        updateRadarValues(manager->radarView());
        _contact = inRefuelContact(manager->radarView());
    }
}
