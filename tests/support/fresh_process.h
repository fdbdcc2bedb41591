#pragma once
// A test fixture whose test starts from a program's start and leaves nothing
// behind: the core's process-wide state is reset before and after the test
// (app/process_state.h), and the hooks in place before it are restored. Tests
// install their own window, link or observer through hooks_.

#include <gtest/gtest.h>

#include "app/process_state.h"

class FreshProcessTest : public ::testing::Test {
protected:
    TScopedHooks hooks_{TScopedHooks::FRESH};
};
