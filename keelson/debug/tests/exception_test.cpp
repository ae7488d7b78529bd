/*
 * Checks how exceptions store their texts and locations, and how the throw and error-report
 * callbacks are fed. The two callback tests install lambdas through free functions, and the
 * lambdas hold references to the test's own locals, so each test uninstalls its callback before
 * those locals go out of scope.
 */
#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Exception, TextsAreCutToTheBuffer)
{
    const std::string longText(2000, 'm');
    ks_exception e(longText, longText);
    // Of the 2000 characters given, the first 1023 are kept, in the message and the origin alike.
    EXPECT_EQ(std::string(e.what()), longText.substr(0, 1023));
    EXPECT_EQ(std::string(e.getOrigin()).size(), 1023u);
    // A null text must read back as an empty string, not as a null pointer.
    ks_format_exception f("bad number", nullptr, "reader");
    EXPECT_STREQ(f.getText(), "");
    EXPECT_STREQ(f.getOrigin(), "reader");
}

TEST(Exception, LocationFormats)
{
    // Parts that are not given leave no trace, separators included: a null path with line -1 and
    // column 3 gives just "column 3".
    struct Case
    {
        ks_location location;
        const char* text;
    } cases[] = {
        {ks_location(), ""},
        {ks_location("a.xml", 5), "a.xml,\nline 5"},
        {ks_location(static_cast<const char*>(nullptr), -1, 3), "column 3"},
        {ks_location("a.xml", 12, 3), "a.xml,\nline 12, column 3"},
        {ks_location("a.xml"), "a.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.location.asString(), c.text);

    EXPECT_EQ(ks_io_exception("no file").getFormattedMessage(), "no file");
    EXPECT_EQ(ks_io_exception("parse error", ks_location("a.xml", 12, 3)).getFormattedMessage(),
              "parse error\n at a.xml,\nline 12, column 3");
    EXPECT_EQ(ks_location("a.xml", 1, 2).getByte(), -1);
}

TEST(Exception, ThrowHookSeesEachConstructionButNotCopies)
{
    int calls = 0;
    std::string lastPath;
    ksSetThrowCallback([&](const char*, const char*, const ks_location& where) {
        ++calls;
        lastPath = where.getPath();
    });
    ks_io_exception e("failed", ks_location("f.xml", 1, 1), "origin");
    ks_io_exception copy = e;
    ks_range_exception r("out of range");
    ks_exception quiet; // default construction is not reported
    ksSetThrowCallback({});
    EXPECT_EQ(calls, 2);
    // The range exception has no location, so its report overwrote the earlier "f.xml" with an
    // empty path.
    EXPECT_EQ(lastPath, "");
    EXPECT_STREQ(copy.getLocation().getPath(), "f.xml");
}

TEST(Exception, ErrorReportsReachTheCallbackOnlyWhenInstalled)
{
    ksReportError("nobody listens"); // no callback: nothing happens
    std::vector<std::tuple<std::string, std::string, bool>> reports;
    ksSetErrorReportCallback([&](const std::string& m, const std::string& d, bool fatal) {
        reports.emplace_back(m, d, fatal);
    });
    ksReportError("soft", "detail");
    ksReportFatalError("hard");
    ksSetErrorReportCallback({});
    // Stops the test here on a wrong count, since the checks below index both reports.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::make_tuple(std::string("soft"), std::string("detail"), false));
    EXPECT_TRUE(std::get<2>(reports[1]));
}

} // namespace
