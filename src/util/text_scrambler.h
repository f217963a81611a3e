// Reversible scrambling of short texts (passwords in settings, key files).
//
// Scrambled texts are obfuscation, not encryption: anyone who knows the
// scramble secret, or the default one, can read them.
//
// Block of a text of n bytes (n + 9 bytes; nothing for an empty text):
//   offset 0  8 bytes  header: a fresh random 64-bit identifier, big-endian
//   offset 8  1 byte   a random byte, ignored when unscrambling
//   offset 9  n bytes  text byte i XOR key byte (i mod 8)
// The 8-byte key is the first half of MD5(MD5(secret) || header). Text form:
// "$1$" followed by the block's Base64 text without line breaks.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The secret of the key derivation when none is set. Texts scrambled under
// it stay readable by every installation that keeps the default.
extern const char kDefaultScrambleSecret[];

// Replaces the secret; null or empty restores the default. Set at start-up
// from the settings, before other threads scramble.
void SetScrambleSecret(const char* secret);

// The block of the text into block (emptied first). 0, 5 when memory runs
// out, or the error of the random source; block is empty on failure.
[[nodiscard]] int ScrambleText(const BmStr& text, BmStr* block);

// "$1$" and the block's Base64 text; "$1$" alone for an empty text; empty
// when scrambling fails.
BmStr ScrambleToText(const BmStr& text);

// The plain text of a text form. 13 when the text does not begin with "$1$"
// or its Base64 ends in a single character; otherwise as UnscrambleBlock.
[[nodiscard]] int UnscrambleText(const BmStr& text, BmStr* plain);

// The plain text of a block. An empty block gives an empty text and 0; a
// block of 1 to 9 bytes gives 3; 5 when memory runs out.
[[nodiscard]] int UnscrambleBlock(const void* block, uint64_t n, BmStr* plain);
