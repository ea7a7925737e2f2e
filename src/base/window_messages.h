// The messages that threads post to the launcher window, in one place so that the window
// and the modules posting to it (progress, the update's end, the web news fetch) cannot
// pick the same number.
#pragma once
#include <windows.h>

constexpr UINT kMsgProgress = WM_APP + 1;           // the update's progress record changed
constexpr UINT kMsgUpdateDone = WM_APP + 2;         // the update run ended
constexpr UINT kWebNewsAnswerMessage = WM_APP + 3;  // a web news fetch answered
