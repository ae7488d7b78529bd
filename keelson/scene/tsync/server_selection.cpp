/*
 * Turns NAPTR answers into one base URL in three steps: a regexp is cut down to its URL, the
 * answers are reduced to candidates through that same parser, and the caller's random draw becomes
 * an index into them. An empty string or list stands for "nothing usable" at each step, so a bad
 * answer is skipped and does not stop the choice.
 */
#include "keelson/scene/tsync/server_selection.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kRegexpHead = "!^.*$!";

std::string lowerScheme(const std::string& url)
{
    // Without "://" the scheme comes out empty, which fails the caller's http/https test.
    const size_t colon = url.find("://");
    std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

bool hasControlOrBlank(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

} // namespace

std::string ksServerUrlFromRegexp(const std::string& regexp)
{
    const std::string head = kRegexpHead;
    // The size test keeps the head's own last "!" from also passing as the closing one when
    // nothing follows it.
    if (regexp.compare(0, head.size(), head) != 0 || regexp.size() < head.size() + 1 || regexp.back() != '!') {
        KS_LOG(KS_TILEPULL, KS_WARN, "ignoring unsupported regexp: " << regexp);
        return {};
    }
    const std::string url = regexp.substr(head.size(), regexp.size() - head.size() - 1);
    const std::string scheme = lowerScheme(url);
    if ((scheme != "http" && scheme != "https") || url.size() <= scheme.size() + 3 || hasControlOrBlank(url)) {
        KS_LOG(KS_TILEPULL, KS_WARN, "ignoring server that is no http or https address: " << regexp);
        return {};
    }
    return url;
}

std::vector<std::string> ksServerCandidates(const std::vector<KSSharedPtr<DNS::NAPTRRecord>>& answers)
{
    std::vector<std::string> candidates;
    if (answers.empty())
        return candidates;
    const int order = answers.front()->order;
    int preference = 0;
    for (const auto& answer : answers) {
        if (answer->order != order)
            continue;
        const std::string url = ksServerUrlFromRegexp(answer->regexp);
        if (url.empty())
            continue;
        // The first usable answer sets the preference: with 10 (bad regexp), 20, 20, 30 the two at
        // 20 are kept.
        if (candidates.empty())
            preference = answer->preference;
        else if (answer->preference != preference)
            continue;
        KS_LOG(KS_TILEPULL, KS_DEBUG, "available server regexp: " << answer->regexp);
        candidates.push_back(url);
    }
    return candidates;
}

std::string ksPickServer(const std::vector<std::string>& candidates, double draw)
{
    if (candidates.empty())
        return {};
    const size_t n = candidates.size();
    // With n = 4 a draw of 0.5 gives index 2; 1.0 gives 4, held to 3.
    const size_t i = std::min(n - 1, size_t(std::max(0.0, draw) * double(n)));
    KS_LOG(KS_TILEPULL, KS_INFO, "picking entry # " << i << ", server is " << candidates[i]);
    return candidates[i];
}
