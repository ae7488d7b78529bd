#pragma once
// The KLN89's NRST page, opened by the NRST button: the menu of nearest searches. The cursor
// is always on; ENT on USR, SUA, FSS or CTR says for four seconds that there is no nearest
// search of that kind, the other entries have no search.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89NrstPage : public KLN89Page
{
public:
    explicit KLN89NrstPage(KLN89* parent);
    ~KLN89NrstPage() override;

    void Update(double dt) override;
    void CrsrPressed() override {}
    void EntPressed() override;
    void LoseFocus() override;
};
