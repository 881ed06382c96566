#pragma once

// Shared set-up of the API client tests: the scripted server as the API host, a clean shared store,
// and the print output captured per call.
#include "app/settings/settings_store.h"
#include "await_task.h"
#include "scripted_http_server.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdio>

namespace tavonix::app {

namespace testsupport {

class ApiTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TAVONIX_API_BASE", server.baseUrl().toUtf8());
        store = awaitTask(SettingsStore::instance());
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        ::testing::internal::CaptureStdout();
    }

    // Tasks start running when they are created, before they are handed to run(); so the print output
    // is captured for the whole test, and run() takes what was printed up to the task's end.
    template <typename T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds limit = 30s)
    {
        struct TakeLog {
            std::string& log;
            ~TakeLog()
            {
                log = ::testing::internal::GetCapturedStdout();
                echo(log);
                ::testing::internal::CaptureStdout();
            }
        } takeLog{log};
        return awaitTask(std::move(task), limit);
    }

    void TearDown() override { echo(::testing::internal::GetCapturedStdout()); }

    // What was captured still belongs in the test's output (it also carries gtest's failure messages).
    static void echo(const std::string& text)
    {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }

    ScriptedHttpServer server;
    SettingsStore* store = nullptr;
    std::string log;
};

}  // namespace testsupport

}  // namespace tavonix::app
