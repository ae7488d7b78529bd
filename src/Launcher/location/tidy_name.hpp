#pragma once
// The navigation database keeps airport and navaid names in upper case with abbreviations;
// the launcher shows them tidied: words capitalised, the usual abbreviations spelt out, the
// navaid kinds kept in capitals and the heliport/seaplane/closed markers dropped.
// A pure function, callable from any thread.
#include <QString>

QString tidyNavaidName(const QString& name);
