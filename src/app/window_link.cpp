/*
 * Keeps a batching byte link installed for the object's lifetime; a null state_ marks a run that
 * installed nothing and has nothing to undo.
 */
#include "app/window_link.h"

#include "link/batch_link.h"
#include "link/byte_link.h"
#include "link/link_state.h"

struct TWindowLinkRun::TState {
    TBatchLink link;
};

TWindowLinkRun::TWindowLinkRun()
{
    if (UseUsbLink != 0 || LinkHooks.byteLink != nullptr) {
        return;
    }
    state_ = std::make_unique<TState>();
    state_->link.BatchWrites(true, false);
    InstallByteLink(&state_->link);
}

TWindowLinkRun::~TWindowLinkRun()
{
    if (state_ == nullptr) {
        return;
    }
    state_->link.FlushWrites();
    // Null is the earlier value, since the constructor installs only over a null byteLink.
    InstallByteLink(nullptr);
}
