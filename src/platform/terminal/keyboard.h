// The keyboard as the program sees it: bytes, an extended key arriving as 0
// and then its scan code. On a terminal the escape sequences are decoded; from
// a non-terminal standard input the bytes are the keys as they stand.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Whether a key is waiting (does not wait). Notices Ctrl-Break. Only a
// terminal (or a script) is asked: bytes from a pipe or a file are the
// selector's keys, and a key poll between files leaves them alone.
bool KeyPressed();
// Reads one key byte, waiting without spinning until one comes. Notices
// Ctrl-Break. Returns false when no key can ever come (end of a scripted
// input), true with the byte otherwise.
bool WaitKey(char& key);
// Reads one key byte; waits if none is waiting. At the end of a scripted input
// it gives 27 (Esc), so no caller waits forever.
char ReadKey();

// Test double: the keys come from this text and nothing else.
void ScriptKeys(std::string_view keys);
void ClearScriptedKeys();

// Used by the terminal start-up: where keys come from.
void KeyboardAttach(int fd, bool isTerminal);

// A thread that watches the keys' descriptor for KeyPressed (the
// presenter's), so that the poll between files costs no host call while no
// key comes: `wake` makes it look at WatchedKeysFd again (null: nobody
// watches). It polls that descriptor while it is not -1, says with
// KeysWaitedFor whether it sits in that poll now (only then may a poll
// between files trust it), and calls KeysCame when it is readable or hung up.
void WatchKeys(void (*wake)());
int WatchedKeysFd();
void KeysWaitedFor(bool waiting);
void KeysCame();

}  // namespace platform
