/*
 * Implements the parts of the windowless control state that need a range check or a prepared
 * answer.
 */
#include "app/window_operations.h"

#include <algorithm>

#include "app/app_state.h"

void TWindowState::SetProgressPosition(int position)
{
    // Limits both ends: 1500 is stored as 1200, -5 as 0.
    progress = std::clamp(position, 0, PROGRESS_MAX);
}

std::string TWindowState::ComboBox1ItemText(int index) const
{
    // Index -1, meaning no selection, gives an empty text.
    if (index < 0 || static_cast<std::size_t>(index) >= comboItems.size()) {
        return {};
    }
    return comboItems[static_cast<std::size_t>(index)];
}

bool TWindowState::RunOpenDialog1(std::string* path)
{
    if (openDialogAnswer.empty()) {
        return false;
    }
    *path = openDialogAnswer;
    return true;
}

TWindowState* HeadlessWindow()
{
    return &AppState.headlessWindow;
}
