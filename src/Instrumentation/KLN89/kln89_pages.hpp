#pragma once
// The KLN89's pages: the eleven the outer knob selects (APT, VOR, NDB, INT, USR, ACT, NAV,
// FPL, CAL, SET, OTH) and the ALT, DIR and NRST pages its buttons open. Each page here has its
// name, its subpages and its cursor range; the direct-to page proposes an identifier and
// starts or cancels the direct-to on ENT. The contents the pages draw in the right-hand field
// come with the unit's display drawing.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"
#include "src/Instrumentation/KLN89/kln89_page_fpl.hpp"
#include "src/Instrumentation/KLN89/kln89_page_nav.hpp"

/// One page of a name, a number of subpages and a first identifier.
class KLN89NamedPage : public KLN89Page
{
public:
    KLN89NamedPage(KLN89* parent, const char* name, int subPages, const char* id = "");
};

class KLN89AptPage : public KLN89NamedPage
{
public:
    explicit KLN89AptPage(KLN89* parent) : KLN89NamedPage(parent, "APT", 8, "KHWD") {}
};

class KLN89VorPage : public KLN89NamedPage
{
public:
    explicit KLN89VorPage(KLN89* parent) : KLN89NamedPage(parent, "VOR", 2, "OSI") {}
};

class KLN89NDBPage : public KLN89NamedPage
{
public:
    explicit KLN89NDBPage(KLN89* parent) : KLN89NamedPage(parent, "NDB", 2, "SF") {}
};

class KLN89IntPage : public KLN89NamedPage
{
public:
    explicit KLN89IntPage(KLN89* parent) : KLN89NamedPage(parent, "INT", 2, "PORTE") {}
};

class KLN89UsrPage : public KLN89NamedPage
{
public:
    explicit KLN89UsrPage(KLN89* parent) : KLN89NamedPage(parent, "USR", 4) {}
};

class KLN89ActPage : public KLN89NamedPage
{
public:
    explicit KLN89ActPage(KLN89* parent) : KLN89NamedPage(parent, "ACT", 1) {}
};



class KLN89CalPage : public KLN89NamedPage
{
public:
    explicit KLN89CalPage(KLN89* parent) : KLN89NamedPage(parent, "CAL", 8) {}
};

class KLN89SetPage : public KLN89NamedPage
{
public:
    explicit KLN89SetPage(KLN89* parent) : KLN89NamedPage(parent, "SET", 11) {}
};

class KLN89OthPage : public KLN89NamedPage
{
public:
    explicit KLN89OthPage(KLN89* parent) : KLN89NamedPage(parent, "OTH", 12) {}
};

class KLN89AltPage : public KLN89NamedPage
{
public:
    explicit KLN89AltPage(KLN89* parent);
};

class KLN89NrstPage : public KLN89NamedPage
{
public:
    explicit KLN89NrstPage(KLN89* parent);
};

/// The direct-to page: the identifier proposed by the unit, blanked by CLR, flown by ENT.
class KLN89DirPage : public KLN89NamedPage
{
public:
    explicit KLN89DirPage(KLN89* parent);

    void CrsrPressed() override { _entryState = 2; }
    void ClrPressed() override;
    void EntPressed() override;
    void SetId(const std::string& id) override;

    int _entryState = 2; // 0 a whole identifier proposed, 1 being typed, 2 blank
    int _scanIndex = 0;
    int _savedCursorActive = 0;
};
