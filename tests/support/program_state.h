// Every record of the program back at its start value, as a fresh process
// finds them: one run's state never leaks into the next test.
#pragma once

void ResetProgramState();
