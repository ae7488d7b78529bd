#pragma once
// The KLN89's USR page: the user-waypoint screen, its prompts shown but inert (the unit keeps
// no user waypoints).
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89UsrPage : public KLN89Page
{
public:
    explicit KLN89UsrPage(KLN89* parent);
    ~KLN89UsrPage() override;

    void Update(double dt) override;
};
