#pragma once
// The KLN89's pages: the eleven the outer knob selects (APT, VOR, NDB, INT, USR, ACT, NAV,
// FPL, CAL, SET, OTH) and the ALT, DIR and NRST pages its buttons open, one file pair each.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"
#include "src/Instrumentation/KLN89/kln89_page_act.hpp"
#include "src/Instrumentation/KLN89/kln89_page_alt.hpp"
#include "src/Instrumentation/KLN89/kln89_page_apt.hpp"
#include "src/Instrumentation/KLN89/kln89_page_cal.hpp"
#include "src/Instrumentation/KLN89/kln89_page_dir.hpp"
#include "src/Instrumentation/KLN89/kln89_page_fpl.hpp"
#include "src/Instrumentation/KLN89/kln89_page_int.hpp"
#include "src/Instrumentation/KLN89/kln89_page_nav.hpp"
#include "src/Instrumentation/KLN89/kln89_page_ndb.hpp"
#include "src/Instrumentation/KLN89/kln89_page_nrst.hpp"
#include "src/Instrumentation/KLN89/kln89_page_oth.hpp"
#include "src/Instrumentation/KLN89/kln89_page_set.hpp"
#include "src/Instrumentation/KLN89/kln89_page_usr.hpp"
#include "src/Instrumentation/KLN89/kln89_page_vor.hpp"
