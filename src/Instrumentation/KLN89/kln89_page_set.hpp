#pragma once
// The KLN89's SET page: eleven setup screens. With the cursor on, the inner knob changes turn
// anticipation (SET 4), the first character offered when an identifier is typed (SET 5), the
// airspace alert (SET 7), the units of the baro setting, of altitudes and of distances and
// speeds together (SET 8) and the least brightness of the dimmed screen (SET 11). The other
// screens show their titles only.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89SetPage : public KLN89Page
{
public:
    explicit KLN89SetPage(KLN89* parent);
    ~KLN89SetPage() override;

    void Update(double dt) override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;

private:
    void knob2(int step);
    /// A cursor item: hidden in the blank phase and underlined while the cursor is on it.
    void item(const std::string& text, int column, int row, int position, int cells);
};
