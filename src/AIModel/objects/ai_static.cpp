#include "src/AIModel/objects/ai_static.hpp"

AVAIStatic::AVAIStatic() : AVAIBase(otStatic, false) { _searchOrder = DATA_ONLY; }

void AVAIStatic::update(double dt)
{
    AVAIBase::update(dt);
    placeModel();
}
