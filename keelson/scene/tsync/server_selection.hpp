#pragma once
// Choosing a scenery server from the NAPTR answers of the scenery servers' domain (RFC
// 3403). Only answers of the lowest order count; of those, the first with a usable regexp
// and every later one of the same preference are the candidates, and one of them is drawn
// at random. A usable regexp has the form "!^.*$!" + base URL + "!", and the base URL must
// be an http or https address: whatever the DNS says, the worker fetches nothing else, and
// every file it fetches is still checked against the hash its index lists.
//
// Threads: any; the functions keep no state.

#include "keelson/io/dns_client.hpp"

#include <string>
#include <vector>

/// The base URL that a regexp of the supported form names, or empty (with a warning
/// logged) when the regexp is of another form or names no http or https address.
std::string ksServerUrlFromRegexp(const std::string& regexp);

/// The candidates among answers sorted by order, then preference (the DNS client's order).
std::vector<std::string> ksServerCandidates(const std::vector<KSSharedPtr<DNS::NAPTRRecord>>& answers);

/// Candidate `draw` × n (truncated; `draw` in [0, 1], 1 taken as the last), logged; empty
/// when there is no candidate.
std::string ksPickServer(const std::vector<std::string>& candidates, double draw);
