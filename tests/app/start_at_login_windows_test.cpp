
// The Run value of the current user, in the private Wine prefix the Windows tests run in.
#include "app/desktop/start_at_login.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace tavonix::app {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring runValue()
{
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Tavonix", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<absent>";
    return buffer;
}

TEST(StartAtLoginTest, RunValueHoldsTheQuotedProgramPath)
{
    const StartAtLogin entry(QStringLiteral("C:/Program Files/Tavonix/tavonix.exe"));
    ASSERT_TRUE(entry.setRegistered(true));
    EXPECT_TRUE(entry.isRegistered());
    EXPECT_EQ(runValue(), L"\"C:\\Program Files\\Tavonix\\tavonix.exe\"");
    ASSERT_TRUE(entry.setRegistered(false));
    EXPECT_FALSE(entry.isRegistered());
    EXPECT_EQ(runValue(), L"<absent>");
    EXPECT_TRUE(entry.setRegistered(false)) << "already gone";
}

}  // namespace

}  // namespace tavonix::app
