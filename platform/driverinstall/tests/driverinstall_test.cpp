/*
 * Exercises the SetupDi calls against a scripted device set, and with them the date formatting and
 * the install function names. Each test that needs drivers builds its own set with twoDrivers, so
 * a scripted error or a changed rank does not reach the next test. The calls report success as a
 * boolean and the reason through GetLastError, which is read straight after the failing call.
 */
#include <gtest/gtest.h>

#include <platform/driverinstall/DriverInstall.h>
#include <platform/driverinstall/ScriptedDeviceInfoSet.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace platform::driverinstall;

namespace {

// Sets LC_ALL for one block and puts the earlier state back at its end, so the locale cases do not
// affect each other or later tests. The environment belongs to the whole process, so no other
// thread should read it meanwhile.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* value) {
        // The text is copied because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("LC_ALL")) saved_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    ~ScopedLocale() {
        if (saved_)
            ::setenv("LC_ALL", saved_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    // Empty when LC_ALL was not set at all, which is restored by unsetting it, not by setting an
    // empty value.
    std::optional<std::string> saved_;
};

// The ranks 5, 7 and 1 all differ, so a test can tell which node answered.
ScriptedDeviceInfoSet twoDrivers() {
    ScriptedDeviceInfoSet set;
    set.compatibleDrivers = {{"Generic Audio", "Other", "Other Inc.", fileTimeFromDate(2020, 1, 2), 0x0001000200030004, 5, 0},
                             {"VARN Ex Audio Device", "VARN", "VARN", {}, 0, 7, 0}};
    set.classDrivers = {{"Class Driver", "Other", "", {}, 0, 1, 0}};
    set.driverPath = "/drivers/varn.inf";
    return set;
}

}  // namespace

TEST(DriverInstall, EnumeratesTheDevicesListOrTheClassListAndEndsWithNoMoreItems) {
    auto set = twoDrivers();
    SP_DEVINFO_DATA device;
    SP_DRVINFO_DATA_V2_A info;
    ASSERT_TRUE(SetupDiEnumDriverInfoA(&set, &device, SPDIT_COMPATDRIVER, 1, &info));
    EXPECT_STREQ(info.Description, "VARN Ex Audio Device");
    EXPECT_STREQ(info.MfgName, "VARN");
    // The list holds two drivers, so index 2 is the first one past its end.
    EXPECT_FALSE(SetupDiEnumDriverInfoA(&set, &device, SPDIT_COMPATDRIVER, 2, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(SetupDiEnumDriverInfoA(&set, nullptr, SPDIT_CLASSDRIVER, 0, &info));
    EXPECT_STREQ(info.Description, "Class Driver");

    // Parameters go to the node the record came from.
    ASSERT_TRUE(SetupDiEnumDriverInfoA(&set, &device, SPDIT_COMPATDRIVER, 0, &info));
    SP_DRVINSTALL_PARAMS params;
    ASSERT_TRUE(SetupDiGetDriverInstallParamsA(&set, &device, &info, &params));
    EXPECT_EQ(params.Rank, 5u);
    // Only the first node may take the new rank; the second must still hold 7.
    params.Rank = 0xFFFFFFFF;
    ASSERT_TRUE(SetupDiSetDriverInstallParamsA(&set, &device, &info, &params));
    EXPECT_EQ(set.compatibleDrivers[0].rank, 0xFFFFFFFFu);
    EXPECT_EQ(set.compatibleDrivers[1].rank, 7u);

    SP_DEVINSTALL_PARAMS_A deviceParams;
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(&set, &device, &deviceParams));
    EXPECT_STREQ(deviceParams.DriverPath, "/drivers/varn.inf");
}

TEST(DriverInstall, RefusesWrongRecordSizesAMissingSetAndScriptedFailures) {
    auto set = twoDrivers();
    SP_DRVINFO_DATA_V2_A info;
    info.cbSize = sizeof(info) - 4;  // a version-1 caller
    EXPECT_FALSE(SetupDiEnumDriverInfoA(&set, nullptr, SPDIT_CLASSDRIVER, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    // With the size right again, the null set is the only reason left to refuse.
    info.cbSize = sizeof(info);
    EXPECT_FALSE(SetupDiEnumDriverInfoA(nullptr, nullptr, SPDIT_CLASSDRIVER, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    set.compatibleDrivers[0].setParamsError = 5;  // access denied
    SP_DEVINFO_DATA device;
    ASSERT_TRUE(SetupDiEnumDriverInfoA(&set, &device, SPDIT_COMPATDRIVER, 0, &info));
    SP_DRVINSTALL_PARAMS params;
    params.Rank = 1;
    EXPECT_FALSE(SetupDiSetDriverInstallParamsA(&set, &device, &info, &params));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(set.compatibleDrivers[0].rank, 5u);
    // A refused write is not counted, and the rank above is still the scripted 5.
    EXPECT_EQ(set.writes, 0);
}

TEST(DriverInstall, DriverDatesReadInTheUsersLocale) {
    // The expected count is 155574 days of 86400 seconds, at 10,000,000 ticks a second.
    const FILETIME date = fileTimeFromDate(2026, 12, 13);
    // 2026-12-13 00:00 UTC in 100-ns ticks since 1601.
    EXPECT_EQ((uint64_t{date.dwHighDateTime} << 32) | date.dwLowDateTime, 134415936000000000ull);
    std::string day, time;
    {
        ScopedLocale english("en_US.UTF-8");
        ASSERT_TRUE(formatDriverDate(date, day, time));
        EXPECT_EQ(day, "December 13, 2026");
        // Midnight is 12 on the 12-hour clock. Comparing eight characters leaves out whatever
        // follows the seconds.
        EXPECT_EQ(time.substr(0, 8), "12:00:00");
    }
    {
        ScopedLocale japanese("ja_JP.UTF-8");
        ASSERT_TRUE(formatDriverDate(date, day, time));
        EXPECT_EQ(day, "2026年12月13日");
        EXPECT_EQ(time, "0:00:00");
    }
}

TEST(DriverInstall, NamesTheKnownInstallFunctions) {
    EXPECT_STREQ(installFunctionName(DIF_SELECTBESTCOMPATDRV), "DIF_SELECTBESTCOMPATDRV");
    EXPECT_STREQ(installFunctionName(DIF_INSTALLDEVICE), "DIF_INSTALLDEVICE");
    // A code without a known name gives a null pointer, which callers must test before printing.
    EXPECT_EQ(installFunctionName(0x0E), nullptr);
    EXPECT_EQ(installFunctionName(0x1234), nullptr);
}
