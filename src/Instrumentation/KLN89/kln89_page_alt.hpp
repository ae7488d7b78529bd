#pragma once
// The KLN89's ALT page, opened by the ALT button: ALT 1 shows the baro setting in the unit
// chosen on SET 8 and the inner knob steps it (wrapping within 22.00 to 32.99 inches or 745 to
// 1117 millibars or hectopascals); ALT 2 shows the vertical navigation state.
//
// The setting is kept as one integer, hundredths of an inch or whole millibars, and converted
// to the current unit when ALT 1 is drawn. Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89AltPage : public KLN89Page
{
public:
    explicit KLN89AltPage(KLN89* parent);
    ~KLN89AltPage() override;

    void Update(double dt) override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override {}
    void EntPressed() override {}
    void LoseFocus() override;

    /// A setting in hundredths of an inch of mercury as whole millibars, and back.
    static int inchesToMillibars(int hundredths);
    static int millibarsToInches(int millibars);
};
