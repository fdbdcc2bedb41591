#pragma once
// Stands in for the window-operations interface of app/.
