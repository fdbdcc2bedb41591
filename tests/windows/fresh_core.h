#pragma once
// The core's process state reset for one test, for test files that include
// <windows.h> and so cannot include the link's headers (app/process_state.h
// brings the D2XX types, whose DWORD is not <windows.h>'s).

#include <memory>

#include <gtest/gtest.h>

// Resets the core's process-wide state when made and again when it goes,
// restoring the hooks in place before it (TScopedHooks::FRESH).
class TFreshCore {
public:
    TFreshCore();
    ~TFreshCore();
    TFreshCore(const TFreshCore&) = delete;
    TFreshCore& operator=(const TFreshCore&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

class FreshCoreTest : public ::testing::Test {
protected:
    TFreshCore fresh_;
};
