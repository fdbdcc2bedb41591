/*
 * Keeps TScopedHooks inside TImpl, which is complete here, where the destructor needs it.
 */
#include "fresh_core.h"

#include "app/process_state.h"

struct TFreshCore::TImpl {
    TScopedHooks hooks{TScopedHooks::FRESH};
};

TFreshCore::TFreshCore() : impl_(std::make_unique<TImpl>()) {}

TFreshCore::~TFreshCore() = default;
