// The end of the user's session as Windows announces it to the program's windows, through the
// toolkit's native event filters: only the end itself, once, runs the teardown; the question before
// it and an end that another program cancelled do not.
#include "runner/session_end_watch.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <windows.h>

#include <string>
#include <vector>

using tavonix::runner::SessionEndWatch;

namespace {

void deliver(UINT message, WPARAM wParam)
{
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = ENDSESSION_LOGOFF;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent(QByteArrayLiteral("windows_generic_MSG"), &msg, &result);
}

TEST(SessionEndWatch, OnlyTheSessionsEndRunsTheTeardownAndOnlyOnce)
{
    std::vector<std::string> reasons;
    SessionEndWatch watch([&reasons](const std::string& reason) { reasons.push_back(reason); });

    deliver(WM_QUERYENDSESSION, 0);
    deliver(WM_ENDSESSION, FALSE);  // another program cancelled the end
    EXPECT_TRUE(reasons.empty());

    deliver(WM_ENDSESSION, TRUE);
    deliver(WM_ENDSESSION, TRUE);  // each top-level window is told
    EXPECT_EQ(reasons, std::vector<std::string>{"会话结束"});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
