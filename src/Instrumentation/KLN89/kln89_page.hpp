#pragma once
// A page of the KLN89 unit: what every page shares. The unit forwards its buttons and knobs
// to the active page through the virtual operations below and calls Update once a frame; a
// page draws its right-hand field and then calls the base Update, which draws the left field
// (page name and number or "*CRSR*", the OBS course or "Leg", distance and speed or the
// active waypoint, the scratch-pad message). The base knob 2 steps the subpages, or turns the
// OBS course while the cursor is on it.
//
// The members are the page's state that the unit and the other pages read and set directly.
// Threads: main thread only.

#include <string>

class KLN89;

class KLN89Page
{
public:
    explicit KLN89Page(KLN89* parent);
    virtual ~KLN89Page();

    virtual void Update(double dt);
    virtual void Knob1Left1();
    virtual void Knob1Right1();
    virtual void Knob2Left1();
    virtual void Knob2Right1();
    virtual void CrsrPressed();
    virtual void EntPressed() {}
    virtual void ClrPressed() {}
    virtual void DtoPressed() {}
    virtual void NrstPressed() {}
    virtual void AltPressed() {}
    virtual void OBSPressed();
    virtual void MsgPressed() {}
    virtual void CleanUp();
    virtual void LoseFocus();
    virtual void SetId(const std::string& id);
    virtual const std::string& GetId();

    /// Limited to the page's subpages.
    void SetSubPage(int n);
    int GetSubPage() const { return _subPage; }
    int GetNSubPages() const { return _nSubPages; }
    const std::string& GetName() const { return _name; }
    /// Two lines shown inverted in the left field for four seconds of this page's updates.
    void ShowScratchpadMessage(const std::string& line1, const std::string& line2);
    /// Decimal text of at most five characters.
    static std::string IntToString(int n);

    KLN89* _kln89;
    std::string _name;
    int _nSubPages = 1;
    int _subPage = 0;
    int _uLinePos = 0;
    int _maxULinePos = 0;
    bool _to = true;
    bool _entPending = false;
    std::string _id;
    bool _scratchpadMsg = false;
    double _scratchpadTimer = 0;
    std::string _scratchpadLine1, _scratchpadLine2;

private:
    void knob2(int step);
};
