/*
 * Reads a fixed model's common settings and name from its scenario entry, then places the model
 * anew on each update.
 */
#include "src/AIModel/objects/ai_static.hpp"

AVAIStatic::AVAIStatic() : AVAIBase(otStatic, false) { _searchOrder = DATA_ONLY; }

void AVAIStatic::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setName(entry->getStringValue("name", ""));
}

void AVAIStatic::update(double dt)
{
    AVAIBase::update(dt);
    placeModel();
}
