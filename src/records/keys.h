// The key state: LastKey, the last key read (between files, or by the
// selector), and the key bytes the program tells apart. An extended key
// arrives as 0 and then its scan code.
#pragma once

// "~" while the run goes on: the block loops run only then.
inline constexpr char kNoKey = '~';
inline constexpr char kEscKey = 27;
inline constexpr char kEnterKey = 13;
inline constexpr char kSpaceKey = 32;

// Scan codes, the second byte of an extended key. The selector reads byte by
// byte, so the letter of the same code (beside each) acts as that key too.
inline constexpr char kScanF10 = 68;   // "D"
inline constexpr char kScanHome = 71;  // "G"
inline constexpr char kScanUp = 72;    // "H"
inline constexpr char kScanPgUp = 73;  // "I"
inline constexpr char kScanEnd = 79;   // "O"
inline constexpr char kScanDown = 80;  // "P"
inline constexpr char kScanPgDn = 81;  // "Q"

inline char LastKey = 0;
