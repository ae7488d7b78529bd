#pragma once
// The KLN89's OTH page: OTH 1 shows the receiver's state, the GPS altitude and the estimated
// position error; OTH 2 to OTH 12 are titles the unit does not fill.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89OthPage : public KLN89Page
{
public:
    explicit KLN89OthPage(KLN89* parent);
    ~KLN89OthPage() override;

    void Update(double dt) override;
};
