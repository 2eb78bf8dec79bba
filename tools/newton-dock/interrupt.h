// Ctrl-C (and the console's break on Windows): noted by a handler, acted on between two requests.
#pragma once

namespace dock {

void InstallInterruptHandler();
bool Interrupted();
void RequestInterrupt();  // as Ctrl-C does; also for tests
void ClearInterrupt();

// Throws the interrupted Failure (exit 130) when Ctrl-C was pressed.
void StopIfInterrupted();

}  // namespace dock
